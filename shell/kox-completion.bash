# Tab completion for kox in bash; kox.bash loads it.
#
# Directory names come from the treefiles through kox itself: -GN -od prints
# the matches and changes nothing (no go-script, no stack change, no change
# of directory).  The treefile options already on the line (-f, +f, -n, +n,
# -u, +u) are passed on, so the names come from the treefiles the command
# will search.  Nothing is asked of kox while the main treefile is missing,
# because kox would then scan the whole disk to build it.
_kox_options='-a -aa -A -b -c -d -e -ee -E -f +f -g -gd -G -GN -h -i +i -I +I -j -k -K -l -ls -L
-m -M -n +n -N -o -od -q -r -rmtree -s -S +S -T -Ta -TC -Tc -Td -u +u -v -V -w -x -xf -y -z =
--direct-cd --no-go-script --help --ignore-case --no-ignore-case --ignore-diacritics
--no-ignore-diacritics --just-go --keep-paths --color --license --numbers --to-stdout --quiet
--ascii-tree --alt-tree-nav --center-tree --compact-tree --cjk-width --verbose --version
--wild-match-only --assume-yes'

# Prints the names of the treefile directories that match $1*, one a line.
_kox_complete_names() {
    local cur=$1 i w own=
    local -a pass=()
    for ((i = 1; i < COMP_CWORD; i++)); do
        w=${COMP_WORDS[i]}
        case $w in
            -f | -n | -u | +f | +n | +u)
                [[ $w == -* ]] && own=1
                pass+=("$w" "${COMP_WORDS[i+1]-}")
                ((i++)) ;;
        esac
    done
    [[ -n $own || -f ${KOXHOME-${HOME-}}/treedata.kox ]] || return 0
    local bin=kox
    [[ -x ${_kox_binary-} ]] && bin=$_kox_binary
    local path name
    "$bin" -GN -q "${pass[@]}" -od "$cur*" </dev/null 2>/dev/null | while IFS= read -r path; do
        [[ $path == /* ]] || continue
        name=${path##*/}
        # kox ignores case; an alias's directory may have any other name.
        # shellcheck disable=SC2053  # $cur is a pattern, as for kox
        [[ ${name,,} == ${cur,,}* ]] && printf '%s\n' "$name"
    done | LC_ALL=C sort -u
}

_kox_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    case $prev in
        -A | -E | -S | +S | -n | +n | -G | -x | -m | -M | -r | -rmtree)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -d -- "$cur")
            return ;;
        -f | +f | -xf)
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
            return ;;
        -u | +u) mapfile -t COMPREPLY < <(compgen -u -- "$cur"); return ;;
        -l | -z | -d) return ;;
    esac
    if [[ $cur == [-+]* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_kox_options" -- "$cur")
        return
    fi
    [[ $cur == =* ]] && return  # a stack command, not a name
    compopt -o filenames 2>/dev/null
    if [[ $cur == */* ]]; then
        # A path: kox goes to an existing directory that it names.
        mapfile -t COMPREPLY < <(compgen -d -- "$cur")
    elif [[ -n $cur ]]; then
        # (An empty word would list every directory of the database.)
        mapfile -t COMPREPLY < <(_kox_complete_names "$cur")
    fi
}
complete -F _kox_complete kox
