// Pseudo file systems: /proc holds a directory per process that is gone by
// the next search, /sys and the cgroup trees thousands more that nobody
// goes to by name.  A scan leaves their mount points out.
#include <cstdlib>
#include <string>

#include "treefile/local.h"

namespace {

constexpr std::string_view kPseudoTypes[] = {
    "proc",        "sysfs",    "cgroup", "cgroup2",    "devpts",  "debugfs",   "tracefs",
    "securityfs",  "pstore",   "bpf",    "configfs",   "fusectl", "mqueue",    "hugetlbfs",
    "binfmt_misc", "efivarfs", "autofs", "rpc_pipefs", "nfsd",    "selinuxfs", "nsfs",
};

bool inList(std::string_view list, std::string_view type) {
    size_t i = 0;
    while (i <= list.size()) {
        size_t end = list.find_first_of(",;", i);
        if (end == std::string_view::npos) end = list.size();
        std::string_view field = list.substr(i, end - i);
        while (!field.empty() && field.front() == ' ') field.remove_prefix(1);
        while (!field.empty() && field.back() == ' ') field.remove_suffix(1);
        if (!field.empty() && field == type) return true;
        i = end + 1;
    }
    return false;
}

// True when `path` is `point` or lies below it.
bool below(std::string_view path, std::string_view point) {
    if (point == "/") return true;
    return path.substr(0, point.size()) == point &&
           (path.size() == point.size() || path[point.size()] == '/');
}

}  // namespace

bool isPseudoFileSystem(std::string_view type) {
    if (const char* v = std::getenv("KOXPSEUDOFS")) return inList(v, type);
    for (std::string_view t : kPseudoTypes)
        if (t == type) return true;
    return false;
}

PrunedMounts PrunedMounts::forRoot(std::string_view root, const char* mountinfo) {
    PrunedMounts pruned;
    std::vector<std::pair<std::string, std::string>> mounts;
    if (!readMountTypes(mountinfo, &mounts)) return pruned;
    // The file system the root lies on is the last mount at or above it.
    std::string_view rootType;
    for (const auto& [point, type] : mounts)
        if (below(root, point)) rootType = type;
    if (isPseudoFileSystem(rootType)) return pruned;
    for (const auto& [point, type] : mounts) {
        if (!isPseudoFileSystem(type) || point == "/" || point.empty() || point[0] != '/') continue;
        const size_t slash = point.rfind('/');
        std::string parent = slash == 0 ? "/" : point.substr(0, slash);
        auto it = pruned.byParent_.begin();
        while (it != pruned.byParent_.end() && it->first != parent) ++it;
        if (it == pruned.byParent_.end()) it = pruned.byParent_.insert(it, {parent, {}});
        it->second.push_back(point.substr(slash + 1));
    }
    return pruned;
}

const std::vector<std::string>* PrunedMounts::inside(std::string_view parent) const {
    // A handful of parents: a look at each costs less than hashing the path.
    for (const auto& [p, names] : byParent_)
        if (p == parent) return &names;
    return nullptr;
}

bool PrunedMounts::leftOut(std::string_view parent, std::string_view name) const {
    const std::vector<std::string>* names = inside(parent);
    if (!names) return false;
    for (const std::string& n : *names)
        if (n == name) return true;
    return false;
}
