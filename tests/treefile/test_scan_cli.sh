#!/bin/sh
# The scan options through the real program, on a real tree in a private
# HOME: the files written, their marks, preorder, exclusions, and the fallback
# to TEMP when the main treefile cannot be written.
set -u
KOX=${KOX_BIN:?KOX_BIN not set}
T=$(mktemp -d /tmp/kox-scan-cli-XXXXXX)
trap 'chmod -R u+rwx "$T" 2>/dev/null; rm -rf "$T"' EXIT
failed=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failed=1; }
must_equal() { # what expected actual
    if [ "$2" != "$3" ]; then
        fail "$1"
        printf '  expected: %s\n  actual:   %s\n' "$2" "$3" >&2
    fi
}
BOM=$(printf '\357\273\277')

H=$T/home
D=$H/data
mkdir -p "$D/a/x" "$D/ab" "$D/b/node_modules/m" "$D/b/c" "$D/other/node_modules" "$H/extra/e1"
ln -s "$D/a" "$D/b/toa"
unset KOXSCAN KOXEXCLUDE TEMP TMP TMPDIR
export HOME="$H" KOXHOME="$T/state"
S=$T/state
run() { "$KOX" "$@" >"$T/out" 2>"$T/err" </dev/null; }
# The treefile with its mark shown as "<BOM>" and lines sorted after the first.
show() { sed "1s/^$BOM/<BOM>/" "$1"; }
sorted_body() { sed "1s/^$BOM//" "$1" | sort; }

# -S replaces the main treefile; -x before it cuts a/ (not ab) and every
# node_modules; links get a line and are not entered.
run -x "$D/a" -x '*/node_modules' -S "$D"
must_equal "-S first line" "<BOM>$D" "$(show "$S/treedata.kox" | head -n 1)"
must_equal "-S lines" "$(printf '%s\n' "$D" "$D/ab" "$D/b" "$D/b/c" "$D/b/toa" "$D/other" | sort)" \
    "$(sorted_body "$S/treedata.kox")"
must_equal "-S stderr" "" "$(cat "$T/err")"

# An exclusion given after the scan has no effect on it.
run -S "$D" -x "$D/a"
grep -qx "$D/a/x" "$S/treedata.kox" || fail "exclusion after -S applied to it"
# Preorder: every line's parent comes before it.
prev_ok=$(sed "1s/^$BOM//" "$S/treedata.kox" | awk '
    { seen[$0] = 1; p = $0; sub("/[^/]*$", "", p)
      if (NR > 1 && !(p in seen)) { print "orphan " $0; exit } }')
must_equal "preorder" "" "$prev_ok"

# -A appends without a mark; -E appends to the extra treefile.
run -S "$D/a"
run -A "$H/extra"
must_equal "-A" "$(printf '%s\n' "<BOM>$D/a" "$D/a/x" "$H/extra" "$H/extra/e1")" "$(show "$S/treedata.kox")"
run -E "$H/extra"
must_equal "-E" "$(printf '%s\n' "$H/extra" "$H/extra/e1")" "$(show "$S/extra.kox")"

# -s scans every KOXSCAN root, the first replacing, the others appending.
KOXSCAN="$D/b/c;$H/extra" run -s
must_equal "-s" "$(printf '%s\n' "<BOM>$D/b/c" "$H/extra" "$H/extra/e1")" "$(show "$S/treedata.kox")"

# A search without a main treefile builds it the same way first, then reads it.
rm -f "$S/treedata.kox"
KOXSCAN="$D/b/c;$H/extra" run -od e1
must_equal "automatic scan" "$(printf '%s\n' "<BOM>$D/b/c" "$H/extra" "$H/extra/e1")" "$(show "$S/treedata.kox")"
must_equal "search after the automatic scan" "$H/extra/e1" "$(grep -v '^Kox: ' "$T/out")"

# -xf reads an exclude file in the treefile format.
printf '\377\376' >"$T/ex.txt"
printf '*/node_modules\n%s\n' "$D/b" | iconv -f UTF-8 -t UTF-16LE >>"$T/ex.txt"
run -xf "$T/ex.txt" -S "$D"
must_equal "-xf" "$(printf '%s\n' "$D" "$D/a" "$D/a/x" "$D/ab" "$D/other" | sort)" "$(sorted_body "$S/treedata.kox")"

# +S writes rtdata.kox in the scanned directory: an empty line for the root.
run +S "$D/b"
must_equal "+S first line" "<BOM>" "$(show "$D/b/rtdata.kox" | head -n 1)"
must_equal "+S lines" "$(printf '%s\n' "" "c" "node_modules" "node_modules/m" "toa" | sort)" \
    "$(sorted_body "$D/b/rtdata.kox")"

# A main treefile that cannot be written: the scan goes to TEMP, says so, and
# the search of the same run reads that file.
mkdir -p "$T/tmp"
rm -f "$S/treedata.kox"
mkdir "$S/treedata.kox"   # in the way even for root
TEMP="$T/tmp" run -S "$D" -od ab
# In a private directory made there: a fixed name in TEMP could be anyone's.
fallback=$(echo "$T"/tmp/kox-*/treedata.kox)
[ -f "$fallback" ] || fail "fallback file in a private directory: $(ls -la "$T/tmp")"
grep -qF "Kox: Writing file \"$fallback\"" "$T/out" || fail "fallback message: $(cat "$T/out")"
must_equal "fallback file" "<BOM>$D" "$(show "$fallback" | head -n 1)"
grep -qx "$D/ab" "$T/out" || fail "search after fallback did not read the TEMP file: $(cat "$T/out")"
rmdir "$S/treedata.kox"

# The same with a read-only treefile, for a user whom permissions bind.
if [ "$(id -u)" = 0 ] && command -v setpriv >/dev/null; then
    cp -r "$H" "$T/nhome" 2>/dev/null
    mkdir -p "$T/nstate" "$T/ntmp"
    printf '%s/old\n' "$T" >"$T/nstate/treedata.kox"
    chmod 444 "$T/nstate/treedata.kox"
    chown -R 65534:65534 "$T"
    chmod 755 "$T"
    before=$(cat "$T/nstate/treedata.kox")
    HOME="$T/nhome" KOXHOME="$T/nstate" TEMP="$T/ntmp" \
        setpriv --reuid=65534 --regid=65534 --clear-groups "$KOX" -S "$T/nhome/data" -od ab \
        >"$T/out" 2>"$T/err" </dev/null
    must_equal "read-only treefile kept" "$before" "$(cat "$T/nstate/treedata.kox")"
    grep -qx "$T/nhome/data/ab" "$T/out" || fail "read-only fallback search: $(cat "$T/out" "$T/err")"
fi

# A directory whose name holds a line feed is left out with its subtree;
# -v names it.
NL=$(printf 'bad\nname')
mkdir -p "$D/ab/$NL/below"
run -S "$D/ab"
must_equal "line-feed name left out" "<BOM>$D/ab" "$(show "$S/treedata.kox")"
must_equal "line-feed name silent" "" "$(grep 'Leaving out' "$T/out")"
run -v -S "$D/ab"
grep -qF "Kox: Leaving out $D/ab/bad\\nname: its name contains a line break." "$T/out" ||
    fail "-v does not name the left-out directory: $(cat "$T/out")"
rm -rf "$D/ab/$NL"

# A root that is not a directory leaves the treefile alone.
run -S "$D/a"
cp "$S/treedata.kox" "$T/before"
run -S "$T/nonexistent"
cmp -s "$S/treedata.kox" "$T/before" || fail "non-directory root touched the treefile"
grep -q "is not a directory" "$T/out" || fail "non-directory root message: $(cat "$T/out")"

exit $failed
