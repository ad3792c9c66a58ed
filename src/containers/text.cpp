// Owned texts, the module-owned repeat buffers, and the one fatal exit.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "containers/containers.h"

namespace {

// Measures the parts first, then copies them into one exactly sized block. A null part counts as
// empty, so "ab" and null give "ab" in 3 bytes, and all nulls give an owned "", not null. The name
// only labels the out-of-memory message.
text joined(const char* name, std::initializer_list<const char*> parts) {
    size_t length = 0;
    for (const char* p : parts) length += p ? strlen(p) : 0;
    text t = static_cast<text>(malloc(length + 1));
    if (t == nullptr) memoryError(name);
    char* end = t;
    // end stays on the next free byte, so no pass rescans the text already joined.
    for (const char* p : parts) {
        if (p == nullptr) continue;
        size_t n = strlen(p);
        memcpy(end, p, n);
        end += n;
    }
    *end = '\0';
    return t;
}

}  // namespace

text textNewSize(uint64_t size) {
    if (size == 0) return nullptr;
    text t = static_cast<text>(malloc(size));
    if (t == nullptr) memoryError("textNewSize(size)");
    return t;
}

text textNew(const char* t) {
    if (t == nullptr) return nullptr;
    // The terminator makes n at least 1, so an empty text still gets a real block and textNewSize
    // cannot return null here.
    size_t n = strlen(t) + 1;
    text copy = textNewSize(n);
    memcpy(copy, t, n);
    return copy;
}

void textFree(void* p) {
    if (p != nullptr) free(p);
}

bool textEqual(const char* a, const char* b) { return a != nullptr && b != nullptr && strcmp(a, b) == 0; }

text concat(const char* a, const char* b) { return joined("concat()", {a, b}); }
text concat3(const char* a, const char* b, const char* c) { return joined("concat3()", {a, b, c}); }
text concat4(const char* a, const char* b, const char* c, const char* d) {
    return joined("concat4()", {a, b, c, d});
}

// Each slot keeps one buffer that is resized on every call, so t must not point into that slot's
// own buffer. repeatText, spaces and indent all share slot 0: a spaces() call ends the life of an
// earlier indent() result.
const char* repeatOnBuffer(const char* t, int count, int slot) {
    static Nameset* buffers = nullptr;
    if (buffers == nullptr) buffers = namesetNew();
    if (t == nullptr) t = "";
    if (count < 0) count = 0;
    size_t length = strlen(t) * static_cast<size_t>(count);
    text buffer = elementAtNamesetArray(static_cast<uint64_t>(slot), buffers);
    if (buffer != nullptr) {
        buffer = static_cast<text>(realloc(buffer, length + 1));
        if (buffer == nullptr) memoryError("repeatOnBuffer()");
    } else {
        buffer = textNewSize(length + 1);
    }
    // realloc may have moved the block, so the slot must take the new pointer or it would keep a
    // freed one.
    putElementAtNamesetArray(buffer, static_cast<uint64_t>(slot), buffers);
    size_t n = strlen(t);
    // For indent(2), n is 3 and length 6: copies land at offsets 0 and 3, and the terminator at 6.
    for (int i = 0; i < count; i++) memcpy(buffer + n * static_cast<size_t>(i), t, n);
    buffer[length] = '\0';
    return buffer;
}

const char* repeatText(const char* t, int count) { return repeatOnBuffer(t, count, 0); }
const char* spacesOnBuffer(int count, int slot) { return repeatOnBuffer(" ", count, slot); }
const char* spaces(int count) { return repeatOnBuffer(" ", count, 0); }
const char* indentOnBuffer(int level, int slot) { return repeatOnBuffer("   ", level, slot); }
const char* indent(int level) { return repeatOnBuffer("   ", level, 0); }

text intToText(int32_t v) {
    char buffer[112];
    snprintf(buffer, sizeof buffer, "%d", v);
    return textNew(buffer);
}

// %g keeps six significant digits, so 1234567 becomes "1.23457e+06".
text doubleToText(double v) {
    char buffer[112];
    snprintf(buffer, sizeof buffer, "%g", v);
    return textNew(buffer);
}

// A count of zero or less writes no bell but still flushes stderr.
void ringBell(int count) {
    for (int i = 0; i < count; i++) fputc('\a', stderr);
    fflush(stderr);
}

void memoryError(const char* operation) {
    ringBell(1);
    // Straight to stderr: print_error might itself need memory.
    fputs(_("Kox: error: "), stderr);
    fprintf(stderr, _("in '%s', insufficient memory for allocation\n"), operation);
    exit(1);
}
