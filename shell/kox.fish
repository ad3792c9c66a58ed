# kox for fish.  Fish loads the copy in its vendor_functions.d by itself;
# installed elsewhere, add to ~/.config/fish/config.fish:
#     source @KOX_SHELLDIR@/kox.fish
#
# The kox program cannot change the directory of the shell that runs it; it
# writes a go-script holding a "cd" line, and this function sources it.  Each
# shell process gets a go-script of its own (a private directory passed with
# -G), so shells running kox at the same moment never take each other's
# destination; a -G given on the command line still wins.  The go-script is
# removed before every run, so one left from an earlier run is never followed.

set -g __kox_binary '@KOX_BINARY@' # set at installation; else kox is taken from PATH

# Sets __kox_godir to this shell's private directory, making it when needed.
# Fails when no safe directory can be had.
function __kox_private_dir
    if set -q __kox_godir[1]; and test "$__kox_gopid" = "$fish_pid"
        and test -d "$__kox_godir"; and not test -L "$__kox_godir"; and test -O "$__kox_godir"
        return 0
    end
    set -e __kox_godir
    set -l base
    for b in $XDG_RUNTIME_DIR $TMPDIR /tmp
        if string match -q -- '/*' $b; and test -d $b; and test -w $b
            set base $b
            break
        end
    end
    set -q base[1]; or return 1
    set -l d $base/kox-(id -u)-$fish_pid
    # A directory of that name that someone else made (or a link) is never
    # used: whoever can write it could put commands into the go-script.
    if command mkdir -m 700 -- $d 2>/dev/null
        set -g __kox_godir $d
    else if test -d $d; and not test -L $d; and test -O $d; and command chmod 700 -- $d
        set -g __kox_godir $d
    else
        set -l t (command mktemp -d $base/kox-$fish_pid.XXXXXX 2>/dev/null); or return 1
        set -g __kox_godir $t
    end
    set -g __kox_gopid $fish_pid
    return 0
end

function __kox_cleanup --on-event fish_exit
    set -q __kox_godir[1]; or return 0
    command rm -f -- $__kox_godir/kox.go
    command rmdir -- $__kox_godir 2>/dev/null
    set -e __kox_godir
end

function kox --description 'Go to a directory by naming it'
    set -l prev ''
    set -l usergo
    set -l nogo 0
    set -l pre
    set -l script
    for arg in $argv
        if test "$prev" = -G; and not string match -qr -- '^[-+=]' $arg
            set usergo $arg
        end
        if string match -q -- '-GN*' $arg; or test "$arg" = --no-go-script
            set nogo 1
        end
        set prev $arg
    end
    if test $nogo = 1
        # kox writes no go-script, so there is nothing to follow
    else if set -q usergo[1]
        set script $usergo/kox.go
    else if __kox_private_dir
        set pre -G $__kox_godir
        set script $__kox_godir/kox.go
    else if set -q KOXHOME
        set script $KOXHOME/kox.go
    else if set -q HOME
        set script $HOME/kox.go
    end
    set -q script[1]; and command rm -f -- $script
    if test -x "$__kox_binary"
        $__kox_binary $pre $argv
    else
        command kox $pre $argv
    end
    set -l kox_status $status
    if set -q script[1]; and test -f $script
        source $script
    end
    return $kox_status
end
