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

# The word under the cursor, read from the command line as bash reads it:
# _kox_value is its value with the quoting removed; _kox_quote is the
# quote left open at its end (' or ", else empty); _kox_kept is the value
# of the part readline keeps when it inserts a candidate (the part before
# that open quote, or up to a word-breaking character such as ":" or "=").
_kox_word() {
    local line=${COMP_LINE:0:COMP_POINT} c q= v= kept= broken= i=0 n
    n=${#line}
    while ((i < n)); do
        c=${line:i:1}
        ((i++))
        if [[ $q == "'" ]]; then
            if [[ $c == "'" ]]; then q=; else v+=$c; fi
        elif [[ $q == '"' ]]; then
            if [[ $c == '"' ]]; then
                q=
            elif [[ $c == '\' && ${line:i:1} == [\$\`\"\\] ]]; then
                v+=${line:i:1}
                ((i++))
            else
                v+=$c
            fi
        else
            case $c in
                [$' \t\n']) v= broken= ;;
                [\'\"]) kept=$v q=$c ;;
                \\) v+=${line:i:1}; ((i++)) ;;
                *) v+=$c
                   [[ $COMP_WORDBREAKS == *"$c"* ]] && broken=$v ;;
            esac
        fi
    done
    # A quote that was closed again takes no part: readline then replaces
    # the word from its start or from the last breaking character.
    [[ -n $q ]] || kept=$broken
    _kox_value=$v _kox_quote=$q _kox_kept=$kept
}

# Writes each line of its input as the text that completes the word, in the
# go-script's quoting: letters, digits and . _ - + , / stay as they are up to
# the first other byte; from there each run of bytes other than the
# apostrophe and the backslash goes between single quotes, and those two go
# behind a backslash outside them.  Nothing in a name is then expanded, and
# no backslash follows a byte that a double-byte locale (Big5, GBK, GB18030,
# Shift_JIS) would take as the lead of a character, so the locale cannot
# swallow it as printf %q's backslashes can be.  Done byte by byte (C
# locale) in a subshell, away from the shell's own locale.
#   $1: the quote left open before the text (' or "), or empty
#   $2: 1 to keep a leading ~ or ~user bare (tilde expansion)
#   $3: 1 to put a backslash before kox's wildcard characters \ * ? [, so
#       that the word, as a pattern, matches just the name
_kox_quote_lines() (
    LC_ALL=C
    local s out run
    while IFS= read -r s; do
        out=
        if [[ $3 == 1 ]]; then
            s=${s//\\/\\\\}
            s=${s//\*/\\*}
            s=${s//\?/\\?}
            s=${s//\[/\\[}
        fi
        if [[ -z $1 ]]; then
            if [[ $2 == 1 && $s == '~'* ]]; then
                out=${s%%[!A-Za-z0-9._~-]*}
                [[ ${s:${#out}:1} == / || ${#out} -eq ${#s} ]] || out=
                s=${s:${#out}}
            fi
            run=${s%%[!A-Za-z0-9._+,/-]*}
            out+=$run
            s=${s:${#run}}
        fi
        while [[ -n $s ]]; do
            run=${s%%[\'\\]*}
            if [[ -n $run ]]; then
                out+="'$run'"
                s=${s:${#run}}
            fi
            if [[ -n $s ]]; then
                out+="\\${s:0:1}"
                s=${s:1}
            fi
        done
        # Inside an open quote the text must start with it (readline then
        # drops the one typed) and end with it (else readline adds one).
        case $1 in
            "'") [[ $out == "'"* ]] || out="''$out"
                 [[ $out == *"'" ]] || out+="''" ;;
            '"') out="\"\"$out\"\"" ;;
        esac
        [[ -n $out ]] || out="''"
        printf '%s\n' "$out"
    done
)

# Prints the candidates for the word: each name from $@ that begins with
# the kept part, as the text that replaces the rest of the word.  $1 and
# $2: tilde and pattern, as $2 and $3 of _kox_quote_lines.
_kox_candidates() {
    local tilde=$1 pattern=$2 name
    shift 2
    for name; do
        [[ $name == "$_kox_kept"* ]] || continue
        printf '%s\n' "${name:${#_kox_kept}}"
    done | LC_ALL=C sort -u | _kox_quote_lines "$_kox_quote" "$tilde" "$pattern"
}

# Sets COMPREPLY to the directories (and with $1 = -f, files) that the
# value names, quoted; a single directory gets its slash and no space.
_kox_complete_paths() {
    local -a found=()
    local p tilde=0
    mapfile -t found < <(compgen "$1" -- "$_kox_value")
    for p in "${!found[@]}"; do
        [[ -d ${found[p]/#\~/$HOME} ]] && found[p]+=/
    done
    [[ -z $_kox_kept && $_kox_value == '~'* ]] && tilde=1
    mapfile -t COMPREPLY < <(_kox_candidates "$tilde" 0 "${found[@]}")
    [[ ${#found[@]} -eq 1 && ${found[0]} == */ ]] && compopt -o nospace 2>/dev/null
}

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
    done
}

_kox_complete() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD-1]}
    COMPREPLY=()
    local _kox_value _kox_quote _kox_kept
    _kox_word
    # Names are quoted here, never by readline: its file-name quoting (-o
    # filenames) puts backslashes where a double-byte locale can swallow
    # them, and quotes nothing that is not a file under this directory.
    case $prev in
        -A | -E | -S | +S | -n | +n | -G | -x | -m | -M | -r | -rmtree)
            _kox_complete_paths -d
            return ;;
        -f | +f | -xf)
            _kox_complete_paths -f
            return ;;
        -u | +u) mapfile -t COMPREPLY < <(compgen -u -- "$cur"); return ;;
        -l | -z | -d) return ;;
    esac
    if [[ $cur == [-+]* ]]; then
        mapfile -t COMPREPLY < <(compgen -W "$_kox_options" -- "$cur")
        return
    fi
    [[ $cur == =* ]] && return  # a stack command, not a name
    if [[ $_kox_value == */* ]]; then
        # A path: kox goes to an existing directory that it names.
        _kox_complete_paths -d
    elif [[ -n $_kox_value ]]; then
        # (An empty word would list every directory of the database.)
        local -a names=()
        mapfile -t names < <(_kox_complete_names "$_kox_value")
        mapfile -t COMPREPLY < <(_kox_candidates 0 1 "${names[@]}")
    fi
}
complete -F _kox_complete kox
