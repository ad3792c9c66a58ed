// The three line readers, read_treefile_line and readTreefile over arbitrary
// bytes in each encoding, and a rewrite of what was read.  Input: one byte
// choosing the mark put in front (none, UTF-8, UTF-16LE, UTF-16BE) and a
// buffer size for the raw readers, then the file's bytes.
#include <unistr.h>
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "platform/platform.h"
#include "treefile/treefile.h"

namespace {

const std::string kMarks[] = {"", "\xEF\xBB\xBF", "\xFF\xFE", "\xFE\xFF"};

std::vector<std::string> entries(const Nameset* list) {
    std::vector<std::string> out;
    for (uint64_t i = 0; i < list->size; ++i) out.emplace_back(list->array[i]);
    return out;
}

// Every raw reader over the whole file from its first byte, with a buffer
// of `size` bytes or units: bounded, terminated, and always advancing.
void rawReaders(const std::string& path, int size) {
    std::vector<char> buf(static_cast<size_t>(size) + 8, 'Z');
    std::vector<uint16_t> buf16(static_cast<size_t>(size) + 8, 0x5A5A);
    uint32_t line = 1;
    for (int which = 0; which < 3; ++which) {
        FILE* f = std::fopen(path.c_str(), "rb");
        FUZZ_CHECK(f != nullptr);
        int guard = 0;
        while (!std::feof(f) && !std::ferror(f)) {
            FUZZ_CHECK(++guard < 1 << 20);
            int n;
            if (which == 0) {
                n = kox_getline(buf.data(), size, f, path.c_str(), &line);
                FUZZ_CHECK(n >= 0 && n <= size - 1 && buf[n] == '\0');
                FUZZ_CHECK(std::memchr(buf.data(), '\r', n) == nullptr);
                FUZZ_CHECK(std::memchr(buf.data(), '\n', n) == nullptr);
                FUZZ_CHECK(buf[size] == 'Z');
            } else {
                n = which == 1 ? kox_wgetline(buf16.data(), size, f, path.c_str(), &line)
                               : kox_wgetline_be(buf16.data(), size, f, path.c_str(), &line);
                FUZZ_CHECK(n >= 0 && n <= size - 1 && buf16[n] == 0);
                for (int i = 0; i < n; ++i) FUZZ_CHECK(buf16[i] != 0x0A && buf16[i] != 0x0D);
                FUZZ_CHECK(buf16[size] == 0x5A5A);
            }
            ++line;
        }
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int mark = data[0] & 3;
    const int rawSize = (data[0] & 4) ? KOX_MAXPATH : 2 + (data[0] >> 3);
    std::string content = kMarks[mark];
    content.append(reinterpret_cast<const char*>(data + 1), size - 1);
    const std::string& path = fuzz::scratchPath("readers");
    fuzz::writeFile(path, reinterpret_cast<const uint8_t*>(content.data()), content.size());

    rawReaders(path, rawSize);

    // Line by line as the search reads a treefile.
    int kind = -1;
    FILE* f = kox_fopen_bom(path.c_str(), "rb", 0, &kind);
    FUZZ_CHECK(f != nullptr);
    FUZZ_CHECK(kind >= BOM_NONE && kind <= BOM_UTF8);
    if (mark != 0) FUZZ_CHECK(kind == (mark == 1 ? BOM_UTF8 : mark == 2 ? BOM_UTF16LE : BOM_UTF16BE));
    char line[KOX_MAXPATH + 8];
    std::memset(line, 'Z', sizeof line);
    uint32_t number = 1;
    while (!std::feof(f) && !std::ferror(f)) {
        int n = read_treefile_line(line, f, path.c_str(), &number, kind);
        ++number;
        FUZZ_CHECK(n >= 0 && n <= KOX_MAXPATH - 1);
        FUZZ_CHECK(std::strlen(line) <= KOX_MAXPATH - 1);
        FUZZ_CHECK(line[KOX_MAXPATH] == 'Z');
        // A UTF-16 line always comes out as well-formed UTF-8, unpaired
        // surrogates included.
        if (kind == BOM_UTF16LE || kind == BOM_UTF16BE)
            FUZZ_CHECK(u8_check(reinterpret_cast<const uint8_t*>(line), std::strlen(line)) == nullptr);
    }
    kox_fclose(f, path.c_str(), "rb");

    // The whole file into a list, and the list written back and read again:
    // a rewrite loses and changes nothing.
    Nameset* list = namesetNew();
    int whole = readTreefile(path.c_str(), list, 0);
    FUZZ_CHECK(whole == kind);
    for (uint64_t i = 0; i < list->size; ++i) {
        const char* e = list->array[i];
        FUZZ_CHECK(e != nullptr && e[0] != '\0' && std::strlen(e) <= KOX_MAXPATH - 1);
        FUZZ_CHECK(std::strpbrk(e, "\r\n") == nullptr);
    }
    const std::string& out = fuzz::scratchPath2("readers");
    FUZZ_CHECK(writeTreefile(out.c_str(), list) == 0);
    std::string written = fuzz::readFile(out);
    FUZZ_CHECK(written.compare(0, 3, "\xEF\xBB\xBF") == 0);
    Nameset* back = namesetNew();
    FUZZ_CHECK(readTreefile(out.c_str(), back, 0) == BOM_UTF8);
    FUZZ_CHECK(entries(list) == entries(back));
    freeNameset(back, 1);
    freeNameset(list, 1);
    return 0;
}
