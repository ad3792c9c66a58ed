#!/bin/sh
# Writes the message template of domain "kox" from the sources (src/**/*.cpp, *.h).
#     make-pot.sh SOURCE_DIR OUTPUT
# The build target "pot" and the catalogue test both run this script, so the
# committed template and the test's fresh one are made the same way.
set -eu
src=$1
out=$2
case $out in /*) ;; *) out=$PWD/$out ;; esac
cd "$src"
# Sorted file list and sorted output: the template does not change when
# files or messages merely move.
find src \( -name '*.cpp' -o -name '*.h' \) | LC_ALL=C sort | xargs xgettext \
    --language=C++ --from-code=UTF-8 --keyword=_ --keyword=N_ --keyword=ngettext:1,2 \
    --add-comments=TRANSLATORS: --package-name=kox \
    --msgid-bugs-address=kox-developers --no-location --sort-output \
    --omit-header -o "$out.tmp"
# A fixed header (no creation date), so regenerating an unchanged set of
# messages leaves the file byte for byte as it was.
{
    printf '%s\n' '# Message template of kox.  Regenerate with: cmake --build BUILD --target pot' \
        'msgid ""' 'msgstr ""' \
        '"Project-Id-Version: kox\n"' \
        '"Report-Msgid-Bugs-To: kox-developers\n"' \
        '"Language: \n"' \
        '"MIME-Version: 1.0\n"' \
        '"Content-Type: text/plain; charset=UTF-8\n"' \
        '"Content-Transfer-Encoding: 8bit\n"' ''
    cat "$out.tmp"
} > "$out.new"
rm -f "$out.tmp"
mv "$out.new" "$out"
