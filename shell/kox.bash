# kox for bash.  Add to ~/.bashrc:
#     . @KOX_SHELLDIR@/kox.bash
#
# The kox program cannot change the directory of the shell that runs it; it
# writes a go-script holding a "cd" line, and this function sources it.  Each
# shell process gets a go-script of its own (a private directory passed with
# -G), so shells running kox at the same moment never take each other's
# destination; a -G given on the command line still wins.  The go-script is
# removed before every run, so one left from an earlier run is never followed.

_kox_binary='@KOX_BINARY@'  # set at installation; else kox is taken from PATH
_kox_godir=${_kox_godir-}
_kox_gopid=${_kox_gopid-}
_kox_old_exit=${_kox_old_exit-}
_kox_trap_set=${_kox_trap_set-}

# Sets _kox_godir to this shell's private directory, making it when needed.
# Fails when no safe directory can be had.
_kox_private_dir() {
    if [[ -n $_kox_godir && $_kox_gopid == "$$" && -d $_kox_godir && ! -L $_kox_godir &&
          -O $_kox_godir ]]; then
        return 0
    fi
    _kox_godir=
    local b base=
    for b in "${XDG_RUNTIME_DIR-}" "${TMPDIR-}" /tmp; do
        if [[ $b == /* && -d $b && -w $b ]]; then
            base=$b
            break
        fi
    done
    [[ -n $base ]] || return 1
    local d=$base/kox-$EUID-$$
    # A directory of that name that someone else made (or a link) is never
    # used: whoever can write it could put commands into the go-script.
    if command mkdir -m 700 -- "$d" 2>/dev/null ||
        { [[ -d $d && ! -L $d && -O $d ]] && command chmod 700 -- "$d"; }; then
        _kox_godir=$d
    else
        _kox_godir=$(command mktemp -d "$base/kox-$$.XXXXXX" 2>/dev/null) || _kox_godir=
        [[ -n $_kox_godir ]] || return 1
    fi
    _kox_gopid=$$
    _kox_keep_exit_trap
    return 0
}

_kox_cleanup() {
    [[ -n $_kox_godir && $_kox_gopid == "$BASHPID" ]] || return 0
    command rm -f -- "$_kox_godir/kox.go"
    command rmdir -- "$_kox_godir" 2>/dev/null
    _kox_godir=
}

# Removes the private directory at exit, keeping an EXIT trap the user has
# set (bash has only one).
_kox_keep_exit_trap() {
    [[ -z $_kox_trap_set ]] || return 0
    _kox_trap_set=1
    local old
    old=$(trap -p EXIT)
    if [[ -n $old ]]; then
        old=${old#trap -- }
        eval "_kox_old_exit=${old% EXIT}"
    fi
    # shellcheck disable=SC2154  # _kox_s is set when the trap runs
    trap '_kox_s=$?; _kox_cleanup; (exit $_kox_s); eval "$_kox_old_exit"' EXIT
}

function kox {
    local arg prev='' usergo='' hasgo='' nogo='' script='' status
    local -a pre=()
    for arg in "$@"; do
        if [[ $prev == -G && $arg != [-+=]* ]]; then
            usergo=$arg
            hasgo=1
        fi
        [[ $arg == -GN* || $arg == --no-go-script ]] && nogo=1
        prev=$arg
    done
    if [[ -n $nogo ]]; then
        :  # kox writes no go-script, so there is nothing to follow
    elif [[ -n $hasgo ]]; then
        script=$usergo/kox.go
    elif _kox_private_dir; then
        pre=(-G "$_kox_godir")
        script=$_kox_godir/kox.go
    elif [[ -n ${KOXHOME-${HOME-}} ]]; then
        script=${KOXHOME-$HOME}/kox.go
    fi
    [[ -z $script ]] || command rm -f -- "$script"
    if [[ -x $_kox_binary ]]; then
        "$_kox_binary" "${pre[@]}" "$@"
    else
        command kox "${pre[@]}" "$@"
    fi
    status=$?
    if [[ -n $script && -f $script ]]; then
        . "$script"
    fi
    return $status
}

# Tab completion, from the file installed beside this one.
if [[ ${BASH_SOURCE[0]} == */* ]]; then
    _kox_here=${BASH_SOURCE[0]%/*}
else
    _kox_here=.
fi
if [[ -r $_kox_here/kox-completion.bash ]]; then
    . "$_kox_here/kox-completion.bash"
fi
unset _kox_here
