// Message prefixes and console output.  The terminal takes UTF-8 directly,
// so console text is formatted and written as bytes; names that are not
// valid UTF-8 are still written as they are (they are real file names).

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/platform.h"

namespace {

constexpr size_t kConsoleBuffer = KOX_MAXPATH;  // 1027 bytes of text at most

// Lists write thousands of lines: the standard streams are asked once
// whether they are a terminal, not once per line.
bool onTerminal(FILE* stream) {
    static int known[3] = {-1, -1, -1};
    const int fd = fileno(stream);
    if (fd < 0 || fd > 2) return kox_isatty(stream) != 0;
    if (known[fd] < 0) known[fd] = kox_isatty(stream) != 0 ? 1 : 0;
    return known[fd] == 1;
}

// The length of the UTF-8 sequence that starts at p (at most n bytes), or 0
// when none does; *cp gets its code point.
size_t utf8Sequence(const unsigned char* p, size_t n, uint32_t* cp) {
    size_t len;
    uint32_t v;
    if (p[0] >= 0xC2 && p[0] <= 0xDF) {
        len = 2;
        v = p[0] & 0x1F;
    } else if (p[0] >= 0xE0 && p[0] <= 0xEF) {
        len = 3;
        v = p[0] & 0x0F;
    } else if (p[0] >= 0xF0 && p[0] <= 0xF4) {
        len = 4;
        v = p[0] & 0x07;
    } else
        return 0;
    if (len > n) return 0;
    for (size_t k = 1; k < len; k++) {
        if ((p[k] & 0xC0) != 0x80) return 0;
        v = (v << 6) | (p[k] & 0x3F);
    }
    *cp = v;
    return len;
}

// Writes len bytes; on a terminal through kox_terminalSafe first.
int writeShown(FILE* stream, char* buf, size_t len) {
    if (onTerminal(stream)) kox_terminalSafe(buf, len);
    size_t written = fwrite(buf, 1, len, stream);
    return written == len ? static_cast<int>(written) : -1;
}

int consoleWrite(FILE* stream, const char* format, va_list args) {
    char buf[kConsoleBuffer];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(buf, sizeof buf, format, args);
    if (n < 0) {
        va_end(again);
        return -1;
    }
    size_t len = static_cast<size_t>(n) < sizeof buf ? static_cast<size_t>(n) : sizeof buf - 1;
    // A cut text keeps its line end: else the next line (the next path of
    // a list on stdout) would run into this one.
    if (len < static_cast<size_t>(n)) {
        std::string whole(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(whole.data(), whole.size(), format, again);
        if (whole[static_cast<size_t>(n) - 1] == '\n') buf[len - 1] = '\n';
    }
    va_end(again);
    return writeShown(stream, buf, len);
}

// A message whole (no cut), shown like console text.
void messageWrite(FILE* stream, const char* format, va_list args) {
    char small[kConsoleBuffer];
    va_list again;
    va_copy(again, args);
    int n = vsnprintf(small, sizeof small, format, args);
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        writeShown(stream, small, static_cast<size_t>(n));
    } else if (n >= 0) {
        std::string whole(static_cast<size_t>(n) + 1, '\0');
        vsnprintf(whole.data(), whole.size(), format, again);
        writeShown(stream, whole.data(), static_cast<size_t>(n));
    }
    va_end(again);
}

struct CodePage {
    std::string_view codeset;
    unsigned number;
};

// Codeset names as glibc's nl_langinfo(CODESET) spells them, with the
// Windows code page numbers that name the same encodings.
// clang-format off
constexpr CodePage kCodePages[] = {
    {"UTF-8", 65001},       {"ANSI_X3.4-1968", 20127}, {"ASCII", 20127},
    {"ISO-8859-1", 28591},
    {"ISO-8859-2", 28592},  {"ISO-8859-3", 28593},     {"ISO-8859-4", 28594},
    {"ISO-8859-5", 28595},  {"ISO-8859-6", 28596},     {"ISO-8859-7", 28597},
    {"ISO-8859-8", 28598},  {"ISO-8859-9", 28599},     {"ISO-8859-13", 28603},
    {"ISO-8859-15", 28605}, {"KOI8-R", 20866},         {"KOI8-U", 21866},
    {"CP1250", 1250},       {"CP1251", 1251},          {"CP1252", 1252},
    {"CP1253", 1253},       {"CP1254", 1254},          {"CP1255", 1255},
    {"CP1256", 1256},       {"CP1257", 1257},          {"CP1258", 1258},
    {"EUC-JP", 20932},      {"SHIFT_JIS", 932},        {"GB2312", 936},
    {"GBK", 936},           {"GB18030", 54936},        {"BIG5", 950},
    {"BIG5-HKSCS", 950},    {"EUC-KR", 949},           {"EUC-TW", 51950},
    {"TIS-620", 874},       {"CP874", 874},
};
// clang-format on

// Codeset names compare without case and punctuation: "utf8" is "UTF-8".
std::string squeezed(std::string_view name) {
    std::string out;
    for (char c : name) {
        if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            out += c;
    }
    return out;
}

unsigned codePageOf(const char* codeset) {
    if (!codeset) return 0;
    std::string want = squeezed(codeset);
    for (const CodePage& page : kCodePages) {
        if (squeezed(page.codeset) == want) return page.number;
    }
    return 0;
}

}  // namespace

bool kox_isTerminalControl(uint32_t cp) {
    return (cp < 0x20 && cp != '\n' && cp != '\t') || (cp >= 0x7F && cp <= 0x9F) ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

void kox_terminalSafe(char* bytes, size_t n) {
    auto* p = reinterpret_cast<unsigned char*>(bytes);
    for (size_t i = 0; i < n;) {
        uint32_t cp = p[i];
        size_t len = cp < 0x80 ? 1 : utf8Sequence(p + i, n - i, &cp);
        if (len == 0) {
            // A byte outside any UTF-8 sequence: a Latin-1 letter is kept,
            // but 0x80-0x9F is a C1 control to an 8-bit terminal.
            if (p[i] <= 0x9F) p[i] = '?';
            i++;
            continue;
        }
        if (kox_isTerminalControl(cp)) std::memset(p + i, '?', len);
        i += len;
    }
}

namespace {
void (*messageHook)() = nullptr;
}  // namespace

void kox_setMessageHook(void (*hook)()) { messageHook = hook; }

void kox_beforeMessage() {
    if (messageHook) messageHook();
}

void print_info(const char* format, ...) {
    kox_beforeMessage();
    fputs("Kox: ", stdout);
    va_list args;
    va_start(args, format);
    messageWrite(stdout, format, args);
    va_end(args);
}

void print_error(const char* format, ...) {
    kox_beforeMessage();
    fflush(stdout);
    fputs(_("Kox: error: "), stderr);
    va_list args;
    va_start(args, format);
    messageWrite(stderr, format, args);
    va_end(args);
}

int kox_fprintf(FILE* stream, const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n;
    const char* line = nullptr;
    // One text and a line end is how every list file is written, a line per
    // entry: that needs no formatter.
    if (format && std::strcmp(format, "%s\n") == 0 && (line = va_arg(args, const char*)) != nullptr) {
        size_t len = strlen(line);
        bool ok = fwrite(line, 1, len, stream) == len && putc('\n', stream) != EOF;
        n = ok ? static_cast<int>(len + 1) : -1;
    } else {
        va_end(args);
        va_start(args, format);
        n = vfprintf(stream, format, args);
    }
    va_end(args);
    if (n < 0) {
        int err = errno;
        kox_noteFailure();
        print_error("%s\n", strerror(err));
    }
    return n;
}

int kox_printf(const char* format, ...) {
    kox_beforeMessage();
    va_list args;
    va_start(args, format);
    int n = consoleWrite(stdout, format, args);
    va_end(args);
    return n;
}

namespace {

// All n bytes to fd, as far as the system takes them.
bool writeWhole(int fd, const char* bytes, size_t n) {
    while (n > 0) {
        const ssize_t done = write(fd, bytes, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        bytes += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

}  // namespace

int kox_printLines(const char* const* paths, size_t count) {
    kox_beforeMessage();
    fflush(stdout);  // what stdio holds goes first
    const int fd = fileno(stdout);
    if (fd < 0) return -1;
    const bool terminal = onTerminal(stdout);
    constexpr size_t kBlock = size_t{256} << 10;
    std::unique_ptr<char[]> block(new char[kBlock]);
    size_t used = 0;
    for (size_t i = 0; i < count; i++) {
        if (used + kConsoleBuffer > kBlock) {
            if (!writeWhole(fd, block.get(), used)) return -1;
            used = 0;
        }
        if (i + 8 < count) __builtin_prefetch(paths[i + 8]);           // paths lie all over the heap
        const char* path = paths[i] != nullptr ? paths[i] : "(null)";  // as printf shows it
        // kox_printf's cut: 1027 bytes at most, the line feed kept.
        const size_t len = strnlen(path, kConsoleBuffer - 2);
        char* line = block.get() + used;
        std::memcpy(line, path, len);
        line[len] = '\n';
        if (terminal) kox_terminalSafe(line, len + 1);
        used += len + 1;
    }
    return writeWhole(fd, block.get(), used) ? 0 : -1;
}

int kox_vconsole(FILE* stream, const char* format, va_list args) {
    return consoleWrite(stream, format, args);
}

int kox_eprintf(const char* format, ...) {
    kox_beforeMessage();
    va_list args;
    va_start(args, format);
    int n = consoleWrite(stderr, format, args);
    va_end(args);
    return n;
}

unsigned getAnsiCodePage() {
    // Ask about the user's locale without touching the program's own one,
    // which stays "C" for byte-wise character handling.
    unsigned number = 0;
    if (locale_t user = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        // Asked of this thread's locale: in a statically linked program
        // nl_langinfo_l answers for the global "C" whatever locale it is given.
        locale_t own = uselocale(user);
        number = codePageOf(nl_langinfo(CODESET));
        uselocale(own);
        freelocale(user);
        return number;
    }
    // The named locale is not installed: its name still tells the codeset
    // ("en_US.UTF-8@euro").
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = getenv(var);
        if (!value || !*value) continue;
        std::string_view name(value);
        size_t dot = name.find('.');
        if (dot == std::string_view::npos) return codePageOf(nl_langinfo(CODESET));
        std::string_view codeset = name.substr(dot + 1);
        return codePageOf(std::string(codeset.substr(0, codeset.find('@'))).c_str());
    }
    return codePageOf(nl_langinfo(CODESET));
}

void printSystemError(int code) {
    fflush(stdout);
    fprintf(stderr, "%s\n", strerror(code));
}
