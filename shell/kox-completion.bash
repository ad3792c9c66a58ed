# Tab completion for kox in bash; kox.bash loads it.  Directory names come
# from the treefiles through kox itself (-GN -od: no go-script, no stack
# change, no directory change).
_kox_options='-a -aa -A -b -c -d -e -ee -E -f +f -g -gd -G -GN -h -i +i -I +I -j -k -K -l -ls -L
-m -M -n +n -N -o -od -q -r -rmtree -s -S +S -T -Ta -TC -Tc -Td -u +u -v -V -w -x -xf -y -z =
--direct-cd --no-go-script --help --ignore-case --no-ignore-case --ignore-diacritics
--no-ignore-diacritics --just-go --keep-paths --color --license --numbers --to-stdout --quiet
--ascii-tree --alt-tree-nav --center-tree --compact-tree --cjk-width --verbose --version
--wild-match-only --assume-yes'

_kox_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        -A | -E | -S | +S | -n | +n | -G | -x | -m | -M | -r | -rmtree)
            mapfile -t COMPREPLY < <(compgen -d -- "$cur"); return ;;
        -f | +f | -xf) mapfile -t COMPREPLY < <(compgen -f -- "$cur"); return ;;
        -u | +u) mapfile -t COMPREPLY < <(compgen -u -- "$cur"); return ;;
        -l | -z | -d) return ;;
    esac
    if [[ $cur == [-+]* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_kox_options" -- "$cur")
        return
    fi
    local bin=kox
    [[ -x ${_kox_binary-} ]] && bin=$_kox_binary
    mapfile -t COMPREPLY < <("$bin" -GN -q -od "$cur*" 2>/dev/null | sed 's#.*/##' | LC_ALL=C sort -u)
}
complete -F _kox_complete kox
