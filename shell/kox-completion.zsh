# Tab completion for kox in zsh; kox.zsh loads it when completion is on.
# Directory names come from the treefiles through kox itself (-GN -od: no
# go-script, no stack change, no directory change).
_kox() {
    local bin=kox
    [[ -x ${_kox_binary-} ]] && bin=$_kox_binary
    case ${words[CURRENT-1]} in
        -A|-E|-S|+S|-n|+n|-G|-x|-m|-M|-r|-rmtree) _files -/; return ;;
        -f|+f|-xf) _files; return ;;
        -u|+u) _users; return ;;
        -l|-z|-d) return 1 ;;
    esac
    if [[ $PREFIX == [-+]* ]]; then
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
    local -a paths
    paths=(${(f)"$("$bin" -GN -q -od "$PREFIX*" 2>/dev/null)"})
    (( ${#paths} )) || return 1
    compadd -Q -- ${(qu)paths:t}
}
(( $+functions[compdef] )) && compdef _kox kox
