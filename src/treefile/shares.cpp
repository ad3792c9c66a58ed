// A bare server name as scan root.  Linux has no service that lists a
// server's shares, so the shares are those of that server mounted on this
// machine: the mount table names their sources and where they are mounted.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "treefile/local.h"
#include "treefile/treefile.h"

namespace {

constexpr const char* kMountTable = "/proc/self/mountinfo";

// The mount table escapes blanks, tabs, line feeds and backslashes in its
// fields as three octal digits.
std::string unescapeField(std::string_view f) {
    std::string out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] == '\\' && i + 3 < f.size() && f[i + 1] >= '0' && f[i + 1] <= '3' && f[i + 2] >= '0' &&
            f[i + 2] <= '7' && f[i + 3] >= '0' && f[i + 3] <= '7') {
            out += static_cast<char>((f[i + 1] - '0') * 64 + (f[i + 2] - '0') * 8 + (f[i + 3] - '0'));
            i += 3;
        } else {
            out += f[i];
        }
    }
    return out;
}

std::vector<std::string_view> splitFields(std::string_view line) {
    std::vector<std::string_view> fields;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ') ++i;
        if (i > start) fields.push_back(line.substr(start, i - start));
    }
    return fields;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isSmbType(std::string_view t) { return t == "cifs" || t == "smb3" || t == "smbfs"; }
bool isNfsType(std::string_view t) { return t == "nfs" || t == "nfs4"; }

// The server and the remote name of a mount source, or false when the source
// is not a share of a network server.
bool parseSource(std::string_view type, const std::string& source, std::string* server, std::string* remote) {
    if (isSmbType(type)) {
        // //server/share, either slash kind in the source.
        std::string s = source;
        for (char& c : s)
            if (c == '\\') c = '/';
        if (s.size() < 3 || s[0] != '/' || s[1] != '/' || s[2] == '/') return false;
        size_t end = s.find('/', 2);
        if (end == std::string::npos || end + 1 >= s.size()) return false;
        *server = s.substr(2, end - 2);
        char buf[KOX_MAXPATH];
        kox_strncpy(buf, s.c_str(), sizeof buf);
        kox_fixpath(buf, sizeof buf);
        *remote = buf;
        return true;
    }
    if (isNfsType(type)) {
        // server:/path, with a bracketed IPv6 address as server.
        size_t colon;
        if (!source.empty() && source[0] == '[') {
            size_t close = source.find(']');
            if (close == std::string::npos || close + 1 >= source.size() || source[close + 1] != ':')
                return false;
            *server = source.substr(1, close - 1);
            colon = close + 1;
        } else {
            colon = source.find(':');
            if (colon == std::string::npos || colon == 0) return false;
            *server = source.substr(0, colon);
        }
        if (colon + 1 >= source.size() || source[colon + 1] != '/') return false;
        *remote = source;
        return true;
    }
    return false;
}

// Calls use(fields, dash) for each mount of the table `mountinfo` ("id
// parent dev root mountpoint options [optional...] - type source
// superoptions"), dash being the index of the "-" (a type follows it);
// false when the table cannot be read.
template <typename Use>
bool forEachMount(const char* mountinfo, Use&& use) {
    FILE* f = std::fopen(mountinfo, "r");
    if (!f) return false;
    std::string line;
    int c;
    bool more = true;
    while (more) {
        line.clear();
        while ((c = std::getc(f)) != EOF && c != '\n') line += static_cast<char>(c);
        more = c != EOF;
        std::vector<std::string_view> fields = splitFields(line);
        size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-") ++dash;
        if (fields.size() < 5 || dash + 1 >= fields.size()) continue;
        use(fields, dash);
    }
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    return !failed;
}

}  // namespace

int readServerMounts(const char* mountinfo, const char* server, Nameset* mounts, Nameset* remotes) {
    if (!mountinfo || !server || !mounts) return -1;
    std::string_view wanted(server);
    while (!wanted.empty() && wanted.front() == '/') wanted.remove_prefix(1);
    while (!wanted.empty() && wanted.back() == '/') wanted.remove_suffix(1);
    bool read = forEachMount(mountinfo, [&](const std::vector<std::string_view>& fields, size_t dash) {
        if (dash + 2 >= fields.size()) return;
        std::string type = unescapeField(fields[dash + 1]);
        std::string source = unescapeField(fields[dash + 2]);
        std::string host, remote;
        if (!parseSource(type, source, &host, &remote)) return;
        if (!equalsIgnoringAsciiCase(host, wanted)) return;
        std::string point = unescapeField(fields[4]);
        char buf[KOX_MAXPATH];
        if (point.size() > KOX_MAXPATH - 1) return;
        kox_strncpy(buf, point.c_str(), sizeof buf);
        kox_fixpath(buf, sizeof buf);
        addToNamesetArray(textNew(buf), mounts);
        if (remotes) addToNamesetArray(textNew(remote.c_str()), remotes);
    });
    return read ? 0 : -1;
}

void listServerSharesFrom(const char* mountinfo, char* server, Nameset* list) {
    if (!server || !list) return;
    if (isServerName(server)) {
        print_info("%s", "");
        kox_printf(_("Searching for shared directories on server %s\n"), server);
        Nameset* remotes = namesetNew();
        Nameset* found = namesetNew();
        if (readServerMounts(mountinfo, server, found, remotes) != 0) reportReadError(mountinfo);
        for (uint64_t i = 0; i < found->size; ++i) {
            print_info("%s", "");
            kox_printf("%s\n", remotes->array[i]);
        }
        addListToNamesetArray(found, list);
        freeNameset(found, 0);
        freeNameset(remotes, 1);
    }
    print_info("%s", "");
    kox_printf(_("Found %lu shared directories on server %s\n"), static_cast<unsigned long>(list->size),
               server);
}

void listServerShares(char* server, Nameset* list) { listServerSharesFrom(kMountTable, server, list); }

void scanServerFrom(const char* mountinfo, char* server, char* treefile, int appendBase,
                    const Nameset* excludes) {
    Nameset* list = namesetNew();
    listServerSharesFrom(mountinfo, server, list);
    for (uint64_t i = 0; i < list->size; ++i) {
        // scanDisk normalises its root in place, so it gets a full buffer.
        char root[KOX_MAXPATH];
        kox_strncpy(root, list->array[i], sizeof root);
        scanDisk(root, treefile, 0, appendBase + static_cast<int>(i), excludes);
    }
    freeNameset(list, 1);
}

void scanServer(char* server, char* treefile, int appendBase, const Nameset* excludes) {
    scanServerFrom(kMountTable, server, treefile, appendBase, excludes);
}

bool readMountTypes(const char* mountinfo, std::vector<std::pair<std::string, std::string>>* mounts) {
    return forEachMount(mountinfo, [&](const std::vector<std::string_view>& fields, size_t dash) {
        mounts->emplace_back(unescapeField(fields[4]), unescapeField(fields[dash + 1]));
    });
}
