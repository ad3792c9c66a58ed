#!/bin/sh
# Builds the libFuzzer targets with clang (ASan + UBSan) and runs each one for
# a bounded time, all at once, starting from the seed corpus.  Fails when any
# target finds a crash, a leak, a timeout or a broken property; the input
# that did it is left in $BUILD/artifacts/.
#
#   tests/fuzz/run.sh            fuzz every target for FUZZ_SECONDS (25)
#   tests/fuzz/run.sh --replay   only run the seed corpus through each target
#   tests/fuzz/run.sh fuzz_stack ...   just these targets
#
# Environment: FUZZ_SECONDS, KOX_FUZZ_BUILD (default build-fuzz in the tree),
# FUZZ_CXX (default clang++).  The targets run side by side.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
build=${KOX_FUZZ_BUILD:-$root/build-fuzz}
seconds=${FUZZ_SECONDS:-25}
replay=0
if [ "${1:-}" = "--replay" ]; then
    replay=1
    shift
fi

cxx=${FUZZ_CXX:-clang++}
if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "fuzz: $cxx not found (scripts/install-deps installs clang)" >&2
    exit 1
fi
cmake -S "$here" -B "$build" -DCMAKE_CXX_COMPILER="$cxx" >"$build.configure.log" 2>&1 ||
    { cat "$build.configure.log" >&2; exit 1; }
cmake --build "$build" -j"$(nproc 2>/dev/null || echo 2)" >"$build/build.log" 2>&1 ||
    { tail -40 "$build/build.log" >&2; exit 1; }

if [ $# -gt 0 ]; then
    targets="$*"
else
    targets=$(cd "$here/targets" && ls fuzz_*.cpp | sed 's/\.cpp$//')
fi
mkdir -p "$build/artifacts" "$build/logs"
# The file readers' targets write a scratch file per input: keep it in
# memory where possible, in a directory of this run's own.
shm=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=/dev/shm
TMPDIR=$(mktemp -d "$shm/kox-fuzz.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT

run_one() {
    t=$1
    seeds="$here/corpus/$t"
    work="$build/corpus/$t"
    mkdir -p "$work" "$seeds"
    # Standard output and error of the code under test are closed (-close_fd_mask):
    # the readers report every overlong line.  libFuzzer's own report stays.
    # A run that exceeds its time per input is a finding too.
    set -- -close_fd_mask=3 -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
        -artifact_prefix="$build/artifacts/$t-" -print_final_stats=1
    if [ "$replay" = 1 ]; then
        "$build/$t" "$@" -runs=0 "$seeds" >"$build/logs/$t.log" 2>&1
    else
        "$build/$t" "$@" -max_total_time="$seconds" "$work" "$seeds" >"$build/logs/$t.log" 2>&1
    fi
}

pids=""
for t in $targets; do
    run_one "$t" &
    pids="$pids $!:$t"
done
failed=0
passed=0
for entry in $pids; do
    pid=${entry%%:*}
    t=${entry#*:}
    if wait "$pid"; then
        runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$build/logs/$t.log" | tail -1)
        echo "fuzz: $t ok (${runs:-?} inputs)"
        passed=$((passed + 1))
    else
        echo "fuzz: $t FAILED; log $build/logs/$t.log" >&2
        grep -E 'ERROR|fuzz property|Test unit written|SUMMARY|runtime error' "$build/logs/$t.log" | head -20 >&2
        failed=$((failed + 1))
    fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
