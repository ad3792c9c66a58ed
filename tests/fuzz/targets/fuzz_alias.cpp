// The alias parser: lookupAlias and listAliases over an arbitrary alias
// file.  Input: a name to look up, a NUL, then the file's bytes.
#include <string>

#include "fuzz_util.h"
#include "stack/stack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const void* nul = std::memchr(data, 0, size);
    if (!nul) return 0;
    const size_t nameLen = static_cast<size_t>(static_cast<const uint8_t*>(nul) - data);
    std::string pattern(reinterpret_cast<const char*>(data), nameLen);
    const std::string& path = fuzz::scratchPath("alias");
    fuzz::writeFile(path, data + nameLen + 1, size - nameLen - 1);
    std::string file;  // as the line reader sees it: without carriage returns
    for (char c : fuzz::readFile(path))
        if (c != '\r') file += c;

    for (int wildOnly = 0; wildOnly < 2; ++wildOnly) {
        Nameset* perfect = namesetNew();
        Nameset* wild = namesetNew();
        lookupAlias(pattern.c_str(), path.c_str(), perfect, wild, wildOnly);
        Nameset* got = wildOnly ? wild : perfect;
        FUZZ_CHECK((wildOnly ? perfect : wild)->size == 0);
        for (uint64_t i = 0; i < got->size; ++i) {
            const char* dir = got->array[i];
            FUZZ_CHECK(dir != nullptr && dir[0] != '\0' && dir[0] != ' ');
            FUZZ_CHECK(std::strlen(dir) <= KOX_MAXPATH - 1);
            FUZZ_CHECK(std::strpbrk(dir, "\r\n") == nullptr);
            // Every directory found stands in the file after the name and a space.
            FUZZ_CHECK(file.find(dir) != std::string::npos);
            FUZZ_CHECK(!pattern.empty());
        }
        freeNameset(perfect, 1);
        freeNameset(wild, 1);
    }
    listAliases(path.c_str());
    std::fflush(stdout);
    return 0;
}
