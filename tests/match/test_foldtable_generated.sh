#!/bin/sh
# The committed fold table is what tools/foldgen makes from the Unicode data
# of the libunistring in use; after that data changes, regenerate it with
#   BUILD/foldgen > src/match/foldtable.inc
set -eu
build=${KOX_BUILD_DIR:?}
src=${KOX_SOURCE_DIR:?}
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$build/foldgen" > "$out"
if ! cmp -s "$out" "$src/src/match/foldtable.inc"; then
    diff -u "$src/src/match/foldtable.inc" "$out" | head -n 40 >&2
    echo "src/match/foldtable.inc is not what $build/foldgen writes" >&2
    exit 1
fi
echo "generated table up to date"
