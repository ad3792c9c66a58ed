#!/bin/sh
# The C++ sources are as clang-format leaves them (make format).
set -eu
src=${KOX_SOURCE_DIR:?}
cd "$src"
if ! command -v clang-format >/dev/null 2>&1; then
    echo "clang-format not found (scripts/install-deps installs it)" >&2
    exit 1
fi
files=$(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h' 'tools/*.cpp' 2>/dev/null ||
        find src tests bench tools -name '*.cpp' -o -name '*.h')
# shellcheck disable=SC2086  # one name a word
clang-format --dry-run --Werror $files
echo "formatted"
