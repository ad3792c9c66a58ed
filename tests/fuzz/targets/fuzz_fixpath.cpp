// kox_fixpath over arbitrary bytes and buffer sizes.  Properties: the result
// fits the buffer, is in the stored form, keeps the path's components in
// order, and a second pass changes nothing.  Input: one size byte, then the
// path (cut at a NUL).
#include <string>
#include <vector>

#include "fuzz_util.h"
#include "platform/platform.h"

namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The non-empty components other than "." in order.
std::vector<std::string> components(const std::string& p) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (!c.empty() && c != ".") out.push_back(c);
        i = j + 1;
    }
    return out;
}

std::string fixed(const std::string& path, size_t cap) {
    std::vector<char> buf(cap);
    std::memcpy(buf.data(), path.c_str(), path.size() + 1);
    kox_fixpath(buf.data(), cap);
    return buf.data();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    // Mostly the program's buffer size; sometimes a tight one, as callers
    // that pass a copy's exact length do.
    size_t cap = data[0] < 0xC0 ? KOX_MAXPATH : 1 + (data[0] & 0x3F);
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    input = input.substr(0, input.find('\0'));
    if (input.size() > cap - 1) input.resize(cap - 1);

    // The form with room to spare, and the form in the buffer given.
    const std::string full = fixed(input, 2 * KOX_MAXPATH);
    std::vector<char> buf(cap + 16, 'Z');
    std::memcpy(buf.data(), input.c_str(), input.size() + 1);
    kox_fixpath(buf.data(), cap);
    const std::string once(buf.data());
    FUZZ_CHECK(once.size() <= cap - 1);
    for (size_t i = cap; i < buf.size(); ++i) FUZZ_CHECK(buf[i] == 'Z');
    // Cut only where the whole form does not fit, and then a part of it.
    if (full.size() <= cap - 1)
        FUZZ_CHECK(once == full);
    else
        FUZZ_CHECK(full.compare(0, once.size(), once) == 0);

    // Idempotence, in either buffer.
    FUZZ_CHECK(fixed(once, cap) == once);
    FUZZ_CHECK(fixed(full, 2 * KOX_MAXPATH) == full);

    // "." and a drive-relative "X:." are left exactly as given.
    const bool drive = input.size() >= 2 && isLetter(input[0]) && input[1] == ':';
    const std::string afterDrive = drive ? input.substr(2) : input;
    if (afterDrive == ".") {
        FUZZ_CHECK(full == input);
        return 0;
    }
    if (drive) FUZZ_CHECK(full.size() >= 3 && full[1] == ':' && !(full[0] >= 'A' && full[0] <= 'Z'));
    // The stored form.
    const std::string body = full.substr(drive ? 2 : 0);
    FUZZ_CHECK(!body.empty());
    // No doubled separator after the opening pair.
    const size_t from = body.compare(0, 2, "//") == 0 ? 2 : 0;
    FUZZ_CHECK(body.find("//", from) == std::string::npos);
    FUZZ_CHECK(from == 0 || body.size() == 2 || body[2] != '/');
    // No trailing separator except in a root (or a bare "./").
    if (body.back() == '/') FUZZ_CHECK(body == "/" || body == "//" || body == "./");
    // No "." component except a leading "./".
    const std::string rest = body.compare(0, 2, "./") == 0 ? body.substr(2) : body;
    FUZZ_CHECK(rest != "." && rest.compare(0, 2, "./") != 0);
    FUZZ_CHECK(rest.find("/./") == std::string::npos);
    FUZZ_CHECK(rest.size() < 2 || rest.compare(rest.size() - 2, 2, "/.") != 0);
    // The same components in the same order.
    FUZZ_CHECK(components(body) == components(afterDrive));
    return 0;
}
