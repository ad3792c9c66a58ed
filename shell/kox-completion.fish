# Tab completion for kox in fish.  Fish loads the copy in its
# vendor_completions.d by itself; installed elsewhere, add to
# ~/.config/fish/config.fish:
#     source @KOX_SHELLDIR@/kox-completion.fish
#
# Directory names come from the treefiles through kox itself: -GN -od prints
# the matches and changes nothing (no go-script, no stack change, no change
# of directory).  The treefile options already on the line (-f, +f, -n, +n,
# -u, +u) are passed on, so the names come from the treefiles the command
# will search.  Nothing is asked of kox while the main treefile is missing,
# because kox would then scan the whole disk to build it.  Fish quotes what
# it inserts itself, so nothing in a name is expanded.

set -g __kox_complete_binary '@KOX_BINARY@' # set at installation; else kox is taken from PATH

set -g __kox_options -a -aa -A -b -c -d -e -ee -E -f +f -g -gd -G -GN -h -i +i -I +I -j -k -K \
    -l -ls -L -m -M -n +n -N -o -od -q -r -rmtree -s -S +S -T -Ta -TC -Tc -Td -u +u -v -V -w \
    -x -xf -y -z --direct-cd --no-go-script --help --ignore-case --no-ignore-case \
    --ignore-diacritics --no-ignore-diacritics --just-go --keep-paths --color --license \
    --numbers --to-stdout --quiet --ascii-tree --alt-tree-nav --center-tree --compact-tree \
    --cjk-width --verbose --version --wild-match-only --assume-yes

# Prints the names of the treefile directories that match the word $argv[1]
# (its value, quoting removed), each with a backslash before kox's wildcard
# characters \ * ? [, so that the completed word, as a pattern, matches just
# that name.
function __kox_complete_names
    set -l cur $argv[1]
    set -l words (commandline -opc)
    set -l pass
    set -l own
    set -l i 2
    while test $i -le (count $words)
        switch $words[$i]
            case -f -n -u +f +n +u
                string match -q -- '-*' $words[$i]; and set own 1
                set -a pass $words[$i]
                set i (math $i + 1)
                test $i -le (count $words); and set -a pass $words[$i]
        end
        set i (math $i + 1)
    end
    set -l state $HOME
    set -q KOXHOME; and set state $KOXHOME
    set -q own[1]; or test -f "$state/treedata.kox"; or return 0
    set -l bin kox
    if set -q __kox_binary; and test -x "$__kox_binary"
        set bin $__kox_binary
    else if test -x "$__kox_complete_binary"
        set bin $__kox_complete_binary
    end
    for path in (command $bin -GN -q $pass -od "$cur*" </dev/null 2>/dev/null)
        string match -q -- '/*' $path; or continue
        set -l name (string replace -r -- '.*/' '' $path)
        # kox ignores case; an alias's directory may have any other name.
        string match -qi -- "$cur*" $name; or continue
        string replace -ra -- '([\\\\*?[])' '\\\\$1' $name
    end | sort -u
end

function __kox_complete
    set -l words (commandline -opc)
    set -l cur (commandline -ct | string unescape)
    switch "$words[-1]"
        case -A -E -S +S -n +n -G -x -m -M -r -rmtree
            __fish_complete_directories "$cur"
            return
        case -f +f -xf
            __fish_complete_path "$cur"
            return
        case -u +u
            __fish_complete_users
            return
        case -l -z -d
            return
    end
    switch "$cur"
        case '-*' '+*'
            printf '%s\n' $__kox_options
        case '=*' ''
            # A stack command, not a name; an empty word would list every
            # directory of the database.
        case '*/*'
            # A path: kox goes to an existing directory that it names.
            __fish_complete_directories "$cur"
        case '*'
            __kox_complete_names "$cur"
    end
end

complete -c kox -e
complete -c kox -f -a '(__kox_complete)'
