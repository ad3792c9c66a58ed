#!/bin/sh
# The wildcard matchers run for every line of every treefile, so they must
# stay a plain scan: their object file may not call anything that allocates
# (the C allocator, operator new, the program's text and list makers, the
# normaliser).  Checked on the object that went into the program.
set -u
BUILD=${KOX_BUILD_DIR:?KOX_BUILD_DIR not set}
obj=$(find "$BUILD" -path '*koxcore.dir/src/match/wildcard.cpp.o' | head -n 1)
if [ -z "$obj" ]; then
    echo "FAIL: no wildcard.cpp.o under $BUILD" >&2
    exit 1
fi
symbols=$(nm -uC "$obj" | sed 's/^ *U //') || { echo "FAIL: nm failed" >&2; exit 1; }
bad=$(printf '%s\n' "$symbols" | grep -E \
    '^(malloc|calloc|realloc|free|strdup|strndup|posix_memalign|aligned_alloc|memalign|valloc)$|operator new|operator delete|textNew|concat|namesetNew|intsetNew|NormalForm|normalize|basic_string|vector')
if [ -n "$bad" ]; then
    echo "FAIL: the matchers reach allocating calls:" >&2
    printf '  %s\n' "$bad" >&2
    exit 1
fi
# The object is the real one: it calls the case mapping it needs.
printf '%s\n' "$symbols" | grep -qx 'uc_tolower' || {
    echo "FAIL: unexpected object (no uc_tolower): $obj" >&2
    exit 1
}
exit 0
