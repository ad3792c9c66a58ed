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

# Keeping the index current.  At each prompt, without starting a process in
# the common case: when the shell has arrived in a directory under a scan
# root that was modified after the main treefile, or the treefile is older
# than KOXREFRESH (seconds, or with m, h or d; default 1d; 0: off), a
# background "kox --refresh" rescans.  The settings are worked out again
# only when the variables they come from change; the treefile's time is
# learned again (two short processes) only when the file has changed.
_kox_rf_key=${_kox_rf_key-}
_kox_rf_age=${_kox_rf_age-0}
_kox_rf_tree=${_kox_rf_tree-}
_kox_rf_pwd=${_kox_rf_pwd-}
_kox_rf_next=${_kox_rf_next-0}
_kox_rf_mtime=${_kox_rf_mtime-}
_kox_rf_roots=("${_kox_rf_roots[@]}")

# The run of the binary that the hook starts: the function's own binary,
# detached in a subshell so that no job is announced or waited for.
_kox_rf_start() {
    if [[ -x $_kox_binary ]]; then
        ("$_kox_binary" --refresh </dev/null >/dev/null 2>&1 &)
    else
        (command kox --refresh </dev/null >/dev/null 2>&1 &)
    fi
}

# Sets _kox_rf_r to the scan root $1 in kox's stored form without the
# trailing slash ("" for /); fails for a root the hook cannot place
# (relative, or a server name).
_kox_rf_root() {
    _kox_rf_r=${1//\\//}
    [[ $_kox_rf_r == /* && $_kox_rf_r != //* ]] || return 1
    while [[ $_kox_rf_r == *//* ]]; do _kox_rf_r=${_kox_rf_r//\/\//\/}; done
    while [[ $_kox_rf_r == */./* ]]; do _kox_rf_r=${_kox_rf_r//\/.\//\/}; done
    [[ $_kox_rf_r == */. ]] && _kox_rf_r=${_kox_rf_r%.}
    while [[ $_kox_rf_r == */ ]]; do _kox_rf_r=${_kox_rf_r%/}; done
    return 0
}

_kox_rf_settings() {
    _kox_rf_key=$1
    _kox_rf_age=0
    _kox_rf_tree=
    _kox_rf_mtime=
    _kox_rf_pwd=  # the directory the shell is in counts as arrived in
    _kox_rf_roots=()
    local v=${KOXREFRESH-} n unit
    n=${v%[smhd]}
    unit=${v#"$n"}
    if [[ -z $v ]]; then
        _kox_rf_age=86400
    elif [[ -n $n && $n != *[!0-9]* && ${#n} -le 9 ]]; then
        case $unit in
            m) _kox_rf_age=$((10#$n * 60)) ;;
            h) _kox_rf_age=$((10#$n * 3600)) ;;
            d) _kox_rf_age=$((10#$n * 86400)) ;;
            *) _kox_rf_age=$((10#$n)) ;;
        esac
    else
        # Said once per value, by kox itself (in the user's language); no
        # refresh runs while the value is wrong.
        if [[ -x $_kox_binary ]]; then
            "$_kox_binary" --refresh </dev/null >/dev/null
        else
            command kox --refresh </dev/null >/dev/null
        fi
        return 0
    fi
    ((_kox_rf_age > 0)) || return 0
    local state=${KOXHOME-${HOME-}}
    [[ $state == /* ]] || { _kox_rf_age=0; return 0; }
    _kox_rf_tree=$state/treedata.kox
    local field r p
    local -a fields=()
    if [[ -n ${KOXSCAN-} ]]; then
        local IFS=';'
        read -r -d '' -a fields <<<"$KOXSCAN"
        ((${#fields[@]} == 0)) || fields[${#fields[@]} - 1]=${fields[${#fields[@]} - 1]%$'\n'}
        IFS=$' \t\n'
    fi
    local kept=0
    for field in "${fields[@]}"; do
        [[ -n $field && ${#field} -le 1025 ]] || continue
        kept=1
        _kox_rf_root "$field" && _kox_rf_roots+=("$_kox_rf_r")
    done
    # No root given: kox scans the home directory.
    if ((kept == 0)) && _kox_rf_root "${HOME:-/}"; then
        _kox_rf_roots+=("$_kox_rf_r")
    fi
    # A directory kox took the shell to is its physical path: each root
    # counts under that name too.
    for r in "${_kox_rf_roots[@]}"; do
        p=$(builtin cd -P -- "${r:-/}" 2>/dev/null && builtin pwd -P) || continue
        [[ $p == / ]] && p=
        [[ $p == "$r" ]] || _kox_rf_roots+=("$p")
    done
}

# The treefile's modification time, learned again when the file is no
# longer the one last seen (the private directory keeps a file with its
# time); "x" when it cannot be learned, so that no prompt tries again.
_kox_rf_learn() {
    local seen=$_kox_godir/treefile-time
    [[ -n $_kox_rf_mtime && -n $_kox_godir && -e $seen && ! $_kox_rf_tree -nt $seen &&
        ! $_kox_rf_tree -ot $seen ]] && return
    [[ $_kox_rf_mtime != x ]] || [[ -n $_kox_godir && -e $seen ]] || return
    _kox_private_dir || { _kox_rf_mtime=x; return; }
    seen=$_kox_godir/treefile-time
    _kox_rf_mtime=$(command touch -r "$_kox_rf_tree" -- "$seen" 2>/dev/null &&
        command stat -c %Y -- "$seen" 2>/dev/null)
    [[ -n $_kox_rf_mtime && $_kox_rf_mtime != *[!0-9]* ]] || _kox_rf_mtime=x
}

_kox_rf_under() {
    local r
    for r in "${_kox_rf_roots[@]}"; do
        [[ $PWD == "$r" || $PWD == "$r"/* ]] && return 0
    done
    return 1
}

_kox_rf_check() {
    # Lengths make the key unambiguous; set -u is no reason to fail.
    local a=${KOXREFRESH-} b=${KOXHOME-} c=${HOME-} d=${KOXSCAN-}
    local key="${#a}:$a:${KOXHOME+1}${#b}:$b:${#c}:$c:${KOXSCAN+1}${#d}:$d"
    [[ $key == "$_kox_rf_key" ]] || _kox_rf_settings "$key"
    ((_kox_rf_age > 0)) && [[ -f $_kox_rf_tree ]] || return 0
    local now=${EPOCHSECONDS-} due=
    [[ -n $now ]] || printf -v now '%(%s)T' -1
    ((now >= _kox_rf_next)) || return 0
    if [[ $PWD != "$_kox_rf_pwd" ]]; then
        _kox_rf_pwd=$PWD
        [[ $PWD -nt $_kox_rf_tree ]] && _kox_rf_under && due=1
    fi
    if [[ -z $due ]]; then
        _kox_rf_learn
        [[ $_kox_rf_mtime != x ]] && ((now - _kox_rf_mtime >= _kox_rf_age)) && due=1
    fi
    [[ -n $due ]] || return 0
    # A refresh that cannot make the treefile newer is not started again
    # at every prompt: the age counts from this start until the file changes.
    _kox_rf_next=$((now + 60))
    [[ $_kox_rf_mtime == x ]] || _kox_rf_mtime=$now
    _kox_rf_start
}

# Runs first in PROMPT_COMMAND and gives back the status it found, so that
# the user's own prompt commands see the status of the last command line.
_kox_rf_hook() {
    local s=$?
    _kox_rf_check
    return $s
}

if [[ " ${PROMPT_COMMAND[*]-} " != *_kox_rf_hook* ]]; then
    if ((BASH_VERSINFO[0] > 5 || (BASH_VERSINFO[0] == 5 && BASH_VERSINFO[1] >= 1))); then
        PROMPT_COMMAND=(_kox_rf_hook "${PROMPT_COMMAND[@]}")
    else
        PROMPT_COMMAND=_kox_rf_hook$'\n'${PROMPT_COMMAND-}
    fi
fi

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
