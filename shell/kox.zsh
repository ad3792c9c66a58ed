# kox for zsh.  Add to ~/.zshrc:
#     . @KOX_SHELLDIR@/kox.zsh
#
# The kox program cannot change the directory of the shell that runs it; it
# writes a go-script holding a "cd" line, and this function sources it.  Each
# shell process gets a go-script of its own (a private directory passed with
# -G), so shells running kox at the same moment never take each other's
# destination; a -G given on the command line still wins.  The go-script is
# removed before every run, so one left from an earlier run is never followed.

typeset -g _kox_binary='@KOX_BINARY@'  # set at installation; else kox is taken from PATH
typeset -g _kox_godir=${_kox_godir-}
typeset -g _kox_gopid=${_kox_gopid-}

# Sets _kox_godir to this shell's private directory, making it when needed.
# Fails when no safe directory can be had.
_kox_private_dir() {
    emulate -L zsh
    if [[ -n $_kox_godir && $_kox_gopid == $$ && -d $_kox_godir && ! -L $_kox_godir &&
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
    if command mkdir -m 700 -- $d 2>/dev/null ||
        { [[ -d $d && ! -L $d && -O $d ]] && command chmod 700 -- $d; }; then
        _kox_godir=$d
    else
        _kox_godir=$(command mktemp -d "$base/kox-$$.XXXXXX" 2>/dev/null) || _kox_godir=
        [[ -n $_kox_godir ]] || return 1
    fi
    _kox_gopid=$$
    return 0
}

# zshexit runs in the main shell only, never in a subshell.
_kox_cleanup() {
    emulate -L zsh
    [[ -n $_kox_godir ]] || return 0
    command rm -f -- $_kox_godir/kox.go
    command rmdir -- $_kox_godir 2>/dev/null
    _kox_godir=
}
autoload -Uz add-zsh-hook
add-zsh-hook zshexit _kox_cleanup

function kox {
    local arg prev='' usergo='' hasgo='' nogo='' script='' kox_status
    local -a pre
    pre=()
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
    kox_status=$?
    if [[ -n $script && -f $script ]]; then
        . "$script"
    fi
    return $kox_status
}

# Keeping the index current.  At each prompt, without starting a process:
# when the shell has arrived in a directory under a scan root that was
# modified after the main treefile, or the treefile is older than
# KOXREFRESH (seconds, or with m, h or d; default 1d; 0: off), a background
# "kox --refresh" rescans.  zstat and EPOCHSECONDS are builtins of two
# modules, loaded alone (zsh/stat's "stat" builtin stays off); the settings
# are worked out again only when the variables they come from change.
zmodload -F zsh/stat b:zstat 2>/dev/null
zmodload -F zsh/datetime p:EPOCHSECONDS 2>/dev/null
typeset -g _kox_rf_key=${_kox_rf_key-} _kox_rf_tree=${_kox_rf_tree-} _kox_rf_pwd=${_kox_rf_pwd-}
typeset -gi _kox_rf_age=${_kox_rf_age:-0} _kox_rf_next=${_kox_rf_next:-0}
typeset -g _kox_rf_held=${_kox_rf_held-} _kox_rf_since=${_kox_rf_since-}
typeset -ga _kox_rf_roots

# The run of the binary that the hook starts, detached in a subshell so that
# no job is announced or waited for.
_kox_rf_start() {
    if [[ -x $_kox_binary ]]; then
        ("$_kox_binary" --refresh </dev/null >/dev/null 2>&1 &)
    else
        (command kox --refresh </dev/null >/dev/null 2>&1 &)
    fi
}

# Sets REPLY to the scan root $1 in kox's stored form without the trailing
# slash ("" for /); fails for a root the hook cannot place (relative, or a
# server name).
_kox_rf_root() {
    emulate -L zsh
    REPLY=${1//\\//}
    [[ $REPLY == /* && $REPLY != //* ]] || return 1
    while [[ $REPLY == *//* ]]; do REPLY=${REPLY//\/\//\/}; done
    while [[ $REPLY == */./* ]]; do REPLY=${REPLY//\/.\//\/}; done
    [[ $REPLY == */. ]] && REPLY=${REPLY%.}
    while [[ $REPLY == */ ]]; do REPLY=${REPLY%/}; done
    return 0
}

_kox_rf_settings() {
    emulate -L zsh
    _kox_rf_key=$1
    _kox_rf_age=0
    _kox_rf_tree=
    _kox_rf_held=
    _kox_rf_pwd=  # the directory the shell is in counts as arrived in
    _kox_rf_roots=()
    local v=${KOXREFRESH-} n unit REPLY
    n=${v%[smhd]}
    unit=${v#$n}
    if [[ -z $v ]]; then
        _kox_rf_age=86400
    elif [[ -n $n && $n != *[^0-9]* && ${#n} -le 9 ]]; then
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
    if [[ $state != /* ]]; then
        _kox_rf_age=0
        return 0
    fi
    _kox_rf_tree=$state/treedata.kox
    local field r p kept=0
    local -a fields
    fields=()
    [[ -n ${KOXSCAN-} ]] && fields=("${(@s:;:)KOXSCAN}")
    for field in "${fields[@]}"; do
        [[ -n $field && ${#field} -le 1025 ]] || continue
        kept=1
        _kox_rf_root "$field" && _kox_rf_roots+=("$REPLY")
    done
    # No root given: kox scans the home directory.
    if ((kept == 0)) && _kox_rf_root "${HOME:-/}"; then
        _kox_rf_roots+=("$REPLY")
    fi
    # A directory kox took the shell to is its physical path: each root
    # counts under that name too.
    for r in "${_kox_rf_roots[@]}"; do
        p=${${r:-/}:A}
        [[ $p == / ]] && p=
        [[ $p == "$r" ]] || _kox_rf_roots+=("$p")
    done
}

_kox_rf_check() {
    emulate -L zsh
    local key="${#KOXREFRESH}:${KOXREFRESH-}:${+KOXHOME}${#KOXHOME}:${KOXHOME-}:${#HOME}:${HOME-}:${+KOXSCAN}${#KOXSCAN}:${KOXSCAN-}"
    [[ $key == "$_kox_rf_key" ]] || _kox_rf_settings "$key"
    ((_kox_rf_age > 0)) && [[ -f $_kox_rf_tree ]] && ((${+EPOCHSECONDS})) || return 0
    local -i now=$EPOCHSECONDS
    local due= r
    local -a m
    ((now >= _kox_rf_next)) || return 0
    if [[ $PWD != "$_kox_rf_pwd" ]]; then
        _kox_rf_pwd=$PWD
        if [[ $PWD -nt $_kox_rf_tree ]]; then
            for r in "${_kox_rf_roots[@]}"; do
                [[ $PWD == "$r" || $PWD == "$r"/* ]] && due=1 && break
            done
        fi
    fi
    # No redirection here: at every prompt it would cost three system calls.
    zstat -A m +mtime -- "$_kox_rf_tree" || return 0
    if [[ -z $due ]]; then
        # A refresh that cannot make the treefile newer is not started again
        # at every prompt: the age counts from its start until the file changes.
        [[ $m[1] == "$_kox_rf_held" ]] && m[1]=$_kox_rf_since
        ((now - m[1] >= _kox_rf_age)) && due=1
    fi
    [[ -n $due ]] || return 0
    _kox_rf_next=$((now + 60))
    _kox_rf_held=$m[1]
    _kox_rf_since=$now
    _kox_rf_start
}

# Gives back the status it found, for the prompt and the precmd functions
# after it.
_kox_rf_hook() {
    local s=$?
    _kox_rf_check
    return $s
}
add-zsh-hook precmd _kox_rf_hook

# Tab completion, from the file installed beside this one (%x: this file).
if [[ -r ${${(%):-%x}:h}/kox-completion.zsh ]]; then
    . "${${(%):-%x}:h}/kox-completion.zsh"
fi
