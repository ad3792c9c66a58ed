# kox for POSIX shells (dash, ksh, busybox sh, bash --posix).
# Add to the shell's start-up file (~/.profile, or the file ENV names):
#     . @KOX_SHELLDIR@/kox.sh
#
# The kox program cannot change the directory of the shell that runs it; it
# writes a go-script holding a "cd" line, and this function sources it.  Each
# shell process gets a go-script of its own (a private directory passed with
# -G), so shells running kox at the same moment never take each other's
# destination; a -G given on the command line still wins.  The go-script is
# removed before every run, so one left from an earlier run is never followed.
#
# No "local" here: ksh does not know it in POSIX-style functions.  All names
# start with _kox_.

unalias kox 2>/dev/null || true

_kox_binary='@KOX_BINARY@'  # set at installation; else kox is taken from PATH
_kox_godir=${_kox_godir-}
_kox_gopid=${_kox_gopid-}
_kox_old_exit=${_kox_old_exit-}
_kox_trap_set=${_kox_trap_set-}

# Sets _kox_godir to this shell's private directory, making it when needed.
# Fails when no safe directory can be had.
_kox_private_dir() {
    if [ -n "$_kox_godir" ] && [ "$_kox_gopid" = "$$" ] && [ -d "$_kox_godir" ] &&
        [ ! -L "$_kox_godir" ] && [ -O "$_kox_godir" ]; then
        return 0
    fi
    _kox_godir=
    _kox_base=
    for _kox_b in "${XDG_RUNTIME_DIR-}" "${TMPDIR-}" /tmp; do
        case $_kox_b in /*) ;; *) continue ;; esac
        if [ -d "$_kox_b" ] && [ -w "$_kox_b" ]; then
            _kox_base=$_kox_b
            break
        fi
    done
    [ -n "$_kox_base" ] || return 1
    _kox_d=$_kox_base/kox-$(id -u)-$$
    # A directory of that name that someone else made (or a link) is never
    # used: whoever can write it could put commands into the go-script.
    if mkdir -m 700 -- "$_kox_d" 2>/dev/null ||
        { [ -d "$_kox_d" ] && [ ! -L "$_kox_d" ] && [ -O "$_kox_d" ] && chmod 700 -- "$_kox_d"; }; then
        _kox_godir=$_kox_d
    else
        _kox_godir=$(mktemp -d "$_kox_base/kox-$$.XXXXXX" 2>/dev/null) || _kox_godir=
        [ -n "$_kox_godir" ] || return 1
    fi
    _kox_gopid=$$
    _kox_keep_exit_trap
    return 0
}

_kox_cleanup() {
    [ -n "$_kox_godir" ] || return 0
    command rm -f -- "$_kox_godir/kox.go"
    command rmdir -- "$_kox_godir" 2>/dev/null
    _kox_godir=
}

# Removes the private directory at exit, keeping an EXIT trap the user has
# set.  A trap that cannot be read back whole is left as it is (and the
# directory stays behind) rather than being replaced.
_kox_keep_exit_trap() {
    [ -z "$_kox_trap_set" ] || return 0
    _kox_trap_set=1
    trap > "$_kox_godir/traps" || return 0
    _kox_unknown=
    while IFS= read -r _kox_line; do
        case $_kox_line in
            "trap -- '"*"' EXIT")
                _kox_line=${_kox_line#trap -- }
                eval "_kox_old_exit=${_kox_line% EXIT}" ;;
            *EXIT) _kox_unknown=1 ;;
        esac
    done < "$_kox_godir/traps"
    command rm -f -- "$_kox_godir/traps"
    [ -z "$_kox_unknown" ] || return 0
    # shellcheck disable=SC2154  # _kox_s is set when the trap runs
    trap '_kox_s=$?; _kox_cleanup; (exit $_kox_s); eval "$_kox_old_exit"' EXIT
}

kox() {
    _kox_prev=
    _kox_usergo=
    _kox_hasgo=
    _kox_nogo=
    for _kox_arg do
        if [ "$_kox_prev" = -G ]; then
            case $_kox_arg in -* | +* | '='*) ;; *) _kox_usergo=$_kox_arg _kox_hasgo=1 ;; esac
        fi
        case $_kox_arg in -GN* | --no-go-script) _kox_nogo=1 ;; esac
        _kox_prev=$_kox_arg
    done
    _kox_script=
    if [ -n "$_kox_nogo" ]; then
        :  # kox writes no go-script, so there is nothing to follow
    elif [ -n "$_kox_hasgo" ]; then
        _kox_script=$_kox_usergo/kox.go
    elif _kox_private_dir; then
        set -- -G "$_kox_godir" "$@"
        _kox_script=$_kox_godir/kox.go
    elif [ -n "${KOXHOME-${HOME-}}" ]; then
        _kox_script=${KOXHOME-$HOME}/kox.go
    fi
    [ -z "$_kox_script" ] || command rm -f -- "$_kox_script"
    if [ -x "$_kox_binary" ]; then
        "$_kox_binary" "$@"
    else
        command kox "$@"
    fi
    _kox_status=$?
    if [ -n "$_kox_script" ] && [ -f "$_kox_script" ]; then
        . "$_kox_script"
    fi
    return $_kox_status
}
