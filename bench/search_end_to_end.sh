#!/bin/sh
# Times the real program over a generated million-line treefile:
#   bench/search_end_to_end.sh BUILD_DIR [ARGS...]
# BUILD_DIR holds kox and bench/search_bench.  Each ARGS is one quoted set of
# arguments (default: "src", "nosuchname", "-I zurich", "s?c"); for each it
# runs "kox -od ARGS" three times and prints the elapsed seconds and the peak
# resident memory of each run.
set -eu
set -f  # the arguments hold wildcards for kox, not for the shell
build=${1:?usage: $0 BUILD_DIR [NAME...]}
shift
[ $# -gt 0 ] || set -- src nosuchname "-I zurich" "s?c"
state=$(mktemp -d /tmp/kox-e2e-XXXXXX)
trap 'rm -rf "$state"' EXIT INT TERM
"$build/bench/search_bench" --generate "$state/treedata.kox" 1000000
printf 'treefile: %s lines, %s bytes\n' "$(wc -l < "$state/treedata.kox")" "$(wc -c < "$state/treedata.kox")"
for name in "$@"; do
    for run in 1 2 3; do
        KOXHOME=$state HOME=$state /usr/bin/time -f "$name run $run: %e s, %M KiB peak" \
            "$build/kox" -od $name > "$state/out.txt" 2> "$state/err.txt" || true
        tail -n 1 "$state/err.txt"
    done
    printf '%s: %s lines of output\n' "$name" "$(wc -l < "$state/out.txt")"
done
