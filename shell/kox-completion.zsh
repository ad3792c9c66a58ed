# Tab completion for kox in zsh; kox.zsh loads it.  It takes effect once
# compinit has run, before or after this file.
#
# Directory names come from the treefiles through kox itself: -GN -od prints
# the matches and changes nothing (no go-script, no stack change, no change
# of directory).  The treefile options already on the line (-f, +f, -n, +n,
# -u, +u) are passed on, so the names come from the treefiles the command
# will search.  Nothing is asked of kox while the main treefile is missing,
# because kox would then scan the whole disk to build it.
_kox() {
    # (No emulate -L zsh: it would undo the options the completion system
    # sets for its functions, and _files would find nothing.)
    #
    # compadd quotes each name with backslashes.  With multibyte characters
    # it would take a lead byte and the special byte after it (0xA5 and
    # a backquote in Big5) as one character and leave the special byte bare;
    # byte by byte it escapes every special byte, and zsh reads its input
    # byte by byte, so no double-byte locale can join the two again.
    setopt localoptions nomultibyte
    local bin=kox
    [[ -x ${_kox_binary-} ]] && bin=$_kox_binary
    case ${words[CURRENT-1]} in
        -A|-E|-S|+S|-n|+n|-G|-x|-m|-M|-r|-rmtree) _files -/; return ;;
        -f|+f|-xf) _files; return ;;
        -u|+u) _users; return ;;
        -l|-z|-d) return 1 ;;
    esac
    local cur=${(Q)PREFIX}
    if [[ $cur == [-+]* ]]; then
        local -a opts
        opts=(-a -aa -A -b -c -d -e -ee -E -f +f -g -gd -G -GN -h -i +i -I +I -j -k -K -l -ls
              -L -m -M -n +n -N -o -od -q -r -rmtree -s -S +S -T -Ta -TC -Tc -Td -u +u -v -V
              -w -x -xf -y -z --direct-cd --no-go-script --help --ignore-case
              --no-ignore-case --ignore-diacritics --no-ignore-diacritics --just-go
              --keep-paths --color --license --numbers --to-stdout --quiet --ascii-tree
              --alt-tree-nav --center-tree --compact-tree --cjk-width --verbose --version
              --wild-match-only --assume-yes)
        compadd -- $opts
        return
    fi
    [[ $cur == '='* ]] && return 1  # a stack command, not a name
    # A path: kox goes to an existing directory that it names.
    if [[ $cur == */* ]]; then
        _files -/
        return
    fi
    # (An empty word would list every directory of the database.)
    [[ -n $cur ]] || return 1
    local -a pass paths
    local i own=
    for (( i = 2; i < CURRENT; i++ )); do
        case ${words[i]} in
            -f|-n|-u|+f|+n|+u)
                [[ ${words[i]} == -* ]] && own=1
                pass+=(${words[i]} ${(Q)words[i+1]})
                (( i++ )) ;;
        esac
    done
    [[ -n $own || -f ${KOXHOME-${HOME-}}/treedata.kox ]] || return 1
    paths=(${(f)"$("$bin" -GN -q $pass -od "$cur*" </dev/null 2>/dev/null)"})
    paths=(${(M)paths:#/*})
    (( ${#paths} )) || return 1
    # A backslash before kox's wildcard characters makes each completed
    # word a pattern that matches just its name.
    local -a names
    names=(${(u)paths:t})
    names=(${names//\\/\\\\})
    names=(${names//\*/\\*})
    names=(${names//\?/\\?})
    names=(${names//\[/\\[})
    # kox ignores case, so the names may differ in case from the word.
    compadd -M 'm:{a-zA-Z}={A-Za-z}' -- $names
}

if (( $+functions[compdef] )); then
    compdef _kox kox
else
    # compinit may come later in the start-up file: register at the first
    # prompt, when it has run.
    _kox_compdef() {
        add-zsh-hook -d precmd _kox_compdef
        (( $+functions[compdef] )) && compdef _kox kox
        return 0
    }
    autoload -Uz add-zsh-hook
    add-zsh-hook precmd _kox_compdef
fi
