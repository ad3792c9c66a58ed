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

# Keeping the index current.  At each prompt, without starting a process:
# when the shell has arrived in a directory under a scan root that was
# modified after the main treefile, or the treefile is older than
# KOXREFRESH (seconds, or with m, h or d; default 1d; 0: off), a background
# "kox --refresh" rescans.  test and path are builtins; the settings are
# worked out when the variables they come from change, not at each prompt.
set -q __kox_rf_next; or set -g __kox_rf_next 0

# Sets __kox_rf_age, __kox_rf_tree and __kox_rf_roots (kox's stored form of
# each scan root without the trailing slash, "" for /).
function __kox_rf_settings --on-variable KOXREFRESH --on-variable KOXHOME --on-variable HOME --on-variable KOXSCAN
    set -g __kox_rf_age 0
    set -g __kox_rf_tree
    set -g __kox_rf_held
    set -g __kox_rf_pwd # the directory the shell is in counts as arrived in
    set -g __kox_rf_roots
    set -l v "$KOXREFRESH"
    if test -z "$v"
        set __kox_rf_age 86400
    else if string match -qr '^[0-9]{1,9}[smhd]?$' -- $v
        set -l n (string replace -r '[smhd]$' '' -- $v | string replace -r '^0+(?=.)' '')
        switch (string sub -s -1 -- $v)
            case m
                set __kox_rf_age (math "$n * 60")
            case h
                set __kox_rf_age (math "$n * 3600")
            case d
                set __kox_rf_age (math "$n * 86400")
            case '*'
                set __kox_rf_age $n
        end
    else
        # Said once per value, by kox itself (in the user's language); no
        # refresh runs while the value is wrong.
        if test -x "$__kox_binary"
            $__kox_binary --refresh </dev/null >/dev/null
        else if command -q kox
            command kox --refresh </dev/null >/dev/null
        end
        return 0
    end
    test "$__kox_rf_age" -gt 0; or return 0
    set -l state
    if set -q KOXHOME
        set state "$KOXHOME"
    else
        set state "$HOME"
    end
    if not string match -q -- '/*' "$state"
        set __kox_rf_age 0
        return 0
    end
    set __kox_rf_tree "$state/treedata.kox"
    set -l fields
    test -n "$KOXSCAN"; and set fields (string split -- ';' "$KOXSCAN")
    set -l kept 0
    set -l roots
    for field in $fields
        test -n "$field"; and test (string length -- "$field") -le 1025; or continue
        set kept 1
        set -a roots $field
    end
    # No root given: kox scans the home directory.
    if test $kept = 0
        set roots "$HOME"
        test -n "$HOME"; or set roots /
    end
    for r in $roots
        set r (string replace -a '\\' / -- $r)
        string match -q -- '/*' $r; and not string match -q -- '//*' $r; or continue
        set r (string replace -ar '/+' / -- $r | string replace -ar '/(\./)+' / | string replace -r '/\.$' / | string replace -r '/+$' '')
        set -a __kox_rf_roots "$r"
        # A directory kox took the shell to is its physical path: the root
        # counts under that name too.
        set -l p (path resolve -- "$r/" | string replace -r '/+$' '')
        test "$p" = "$r"; or set -a __kox_rf_roots "$p"
    end
end
__kox_rf_settings

# An event handler leaves $status as it was.  One function, not two: a call
# is much of what a prompt pays in fish.
function __kox_rf_hook --on-event fish_prompt
    test "$__kox_rf_age" -gt 0; or return 0
    set -l age (path mtime -R -- "$__kox_rf_tree"); or return 0
    set -l due 0
    if test "$PWD" != "$__kox_rf_pwd"
        set -g __kox_rf_pwd $PWD
        if test "$PWD" -nt "$__kox_rf_tree"
            for r in $__kox_rf_roots
                if test "$PWD" = "$r"; or test (string sub -l (string length -- "$r/") -- "$PWD") = "$r/"
                    set due 1
                    break
                end
            end
        end
    end
    # The common case ends here: nothing new, and the treefile young.
    test $due = 1; or test $age -ge $__kox_rf_age; or return 0
    set -l m (path mtime -- "$__kox_rf_tree"); or return 0
    set -l now (math $m + $age)
    if test $now -lt $__kox_rf_next
        # Too soon after this shell's last start: the arrival counts later.
        test $due = 1; and set -g __kox_rf_pwd
        return 0
    end
    # A refresh that cannot make the treefile newer is not started again
    # at every prompt: the age counts from its start until the file changes.
    if test $due = 0; and test "$m" = "$__kox_rf_held"; and test (math $now - $__kox_rf_since) -lt $__kox_rf_age
        return 0
    end
    set -g __kox_rf_next (math $now + 60)
    set -g __kox_rf_held $m
    set -g __kox_rf_since $now
    # Disowned at once, so that no job is announced or waited for; fish
    # itself would complain of a kox it cannot find.
    if test -x "$__kox_binary"
        $__kox_binary --refresh </dev/null >/dev/null 2>&1 &
    else if command -q kox
        command kox --refresh </dev/null >/dev/null 2>&1 &
    else
        return 0
    end
    disown $last_pid 2>/dev/null
end
