// Building the tree from paths, sorting it, and the two path queries.
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "display/display.h"
#include "platform/platform.h"
#include "tree/local.h"
#include "tree/tree.h"
#include "treefile/treefile.h"

namespace {

class Components {
  public:
    // network false: a leading "//" is no server name (the rest of a path).
    explicit Components(std::string_view p, bool network = true) : rest_(p) {
        if (network && p.size() >= 2 && p[0] == '/' && p[1] == '/') {
            size_t s = p.find_first_not_of('/');
            if (s == std::string_view::npos) {
                rest_ = {};
                return;
            }
            size_t e = p.find('/', s);
            if (e == std::string_view::npos) e = p.size();
            // "//" and the name are contiguous only without extra slashes.
            network_.assign("//");
            network_.append(p.substr(s, e - s));
            rest_ = p.substr(e);
            pendingNetwork_ = true;
        }
    }
    // Next component, or false at the end.
    bool next(std::string_view& out) {
        if (pendingNetwork_) {
            pendingNetwork_ = false;
            out = network_;
            return true;
        }
        // Components are short: plain loops beat a library call per one.
        size_t n = rest_.size(), s = 0;
        while (s < n && rest_[s] == '/') s++;
        if (s == n) return false;
        size_t e = s + 1;
        while (e < n && rest_[e] != '/') e++;
        out = rest_.substr(s, e - s);
        rest_ = rest_.substr(e);
        return true;
    }

  private:
    std::string_view rest_;
    std::string network_;
    bool pendingNetwork_ = false;
};

// Order of UTF-16 code units, computed from the UTF-8 bytes: code points
// below U+D800 first, then everything beyond the BMP (surrogates), then
// U+E000..U+FFFF.  Ill-formed bytes count as U+FFFD, as the conversion does.
uint32_t nextUnitKey(const unsigned char*& p) {
    unsigned c = *p;
    uint32_t cp;
    int extra;
    if (c < 0x80) {
        p++;
        return c;
    } else if (c >= 0xC2 && c <= 0xDF) {
        cp = c & 0x1F;
        extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
        cp = c & 0x0F;
        extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
        cp = c & 0x07;
        extra = 3;
    } else {
        p++;
        return 0xFFFD + 0x110000;
    }
    const unsigned char* q = p + 1;
    for (int i = 0; i < extra; i++, q++) {
        if ((*q & 0xC0) != 0x80) {
            p++;
            return 0xFFFD + 0x110000;
        }
        cp = (cp << 6) | (*q & 0x3F);
    }
    bool overlong = (extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF));
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF)) {
        p++;
        return 0xFFFD + 0x110000;
    }
    p = q;
    if (cp < 0xD800) return cp;
    if (cp >= 0x10000) return 0xD800 + (cp - 0x10000);
    return cp + 0x110000;  // U+E000..U+FFFF sort after the surrogates
}

}  // namespace

bool treeNameBefore(const char* a, const char* b) {
    const auto* p = reinterpret_cast<const unsigned char*>(a);
    const auto* q = reinterpret_cast<const unsigned char*>(b);
    while (*p != 0 && *q != 0) {
        if (*p == *q && *p < 0x80) {
            p++;
            q++;
            continue;
        }
        uint32_t ka = nextUnitKey(p), kb = nextUnitKey(q);
        if (ka != kb) return ka < kb;
    }
    return *p == 0 && *q != 0;
}

namespace {

bool orderedBefore(const Dirnode* a, const Dirnode* b) {
    return treeNameBefore(dirnodeName(a) ? dirnodeName(a) : "", dirnodeName(b) ? dirnodeName(b) : "");
}

void relinkSubdirs(Dirnode* d) {
    for (uint64_t i = 0; i < d->size; i++) {
        d->subdirs[i]->up = i == 0 ? nullptr : d->subdirs[i - 1];
        d->subdirs[i]->down = i + 1 == d->size ? nullptr : d->subdirs[i + 1];
    }
}

}  // namespace

Dirnode* createTreeRoot() { return dirnodeNewTreeRoot("/"); }

namespace {

// The nodes of the previous path added by one build, below its root.  A
// treefile lists a directory's subdirectories right after it, so most of a
// path repeats the one before.  While the build adds paths and nothing else
// changes the tree, a node of the chain is the child a lookup would find:
// its name equals the component, it was the first child of that name when
// found, and adding paths only ever appends children of new names.
using PathChain = std::vector<Dirnode*>;

// The end of the component at p (after its slashes) when it is n's name;
// null when it is not.  One pass compares and finds the end.
const char* followName(const Dirnode* n, const char* p) {
    while (*p == '/') p++;
    const char* q = dirnodeName(n);
    if (q == nullptr || *q == '\0') return nullptr;
    while (*q != '\0' && *q == *p) {
        q++;
        p++;
    }
    return *q == '\0' && (*p == '/' || *p == '\0') ? p : nullptr;
}

void addPath(char* path, Dirnode* root, PathChain* chain) {
    if (path == nullptr || root == nullptr) return;
    // A server name ("//server") takes the long way and leaves the chain.
    if (path[0] == '/' && path[1] == '/') chain = nullptr;
    Dirnode* current = root;
    size_t depth = 0;
    const char* rest = path;
    if (chain != nullptr) {
        for (; depth < chain->size(); depth++) {
            const char* end = followName((*chain)[depth], rest);
            if (end == nullptr) break;
            current = (*chain)[depth];
            rest = end;
        }
    }
    Components parts(rest, rest == path);
    std::string_view c;
    while (parts.next(c)) {
        Dirnode* child = findChildOfDirnode(current, c);
        if (child == nullptr) {
            child = dirnodeNewChild(current, c);
            if (current->size > 0) {
                Dirnode* last = current->subdirs[current->size - 1];
                if (last != nullptr) {
                    last->down = child;
                    child->up = last;
                }
            }
            addToDirnode(child, current);
        }
        current = child;
        if (chain != nullptr) {
            chain->resize(depth);
            chain->push_back(child);
            depth++;
        }
    }
}

}  // namespace

void addPathToTree(char* path, Dirnode* root) { addPath(path, root, nullptr); }

void buildTreeFromFile(const char* name, Dirnode* root, int quiet) {
    if (name == nullptr || root == nullptr) return;
    int kind = BOM_NONE;
    FILE* f = kox_fopen_bom(name, "rb", quiet, &kind);
    if (f == nullptr) return;
    char buf[KOX_MAXPATH], path[KOX_MAXPATH];
    PathChain chain;
    uint32_t linenumber = 1;
    {
        // Lines in blocks; anything unusual goes through the line reader,
        // which reports long lines, NUL bytes and read errors.
        TreefileLines lines(f, name, kind);
        char* line = nullptr;
        size_t n = 0;
        while (lines.next(buf, &linenumber, &line, &n)) {
            linenumber++;
            if (n == 0 || line[0] == '\0') continue;
            // kox_fixpath may lengthen a path: never in place inside the block.
            memcpy(path, line, n + 1);
            kox_fixpath(path, KOX_MAXPATH);
            addPath(path, root, &chain);
        }
    }
    kox_fclose(f, name, "rb");
}

void buildTreeFromNameset(Nameset* list, Dirnode* root) {
    if (list == nullptr || root == nullptr) return;
    sortNameset(list);
    PathChain chain;
    for (uint64_t i = 0; i < list->size; i++) addPath(list->array[i], root, &chain);
}

namespace {

void sortSubdirs(Dirnode* node) {
    prefetchSubdirs(node);
    // Names under one parent are distinct, so any correct sort gives the
    // one order; std::sort avoids the quadratic cases of a plain quicksort.
    std::sort(node->subdirs, node->subdirs + node->size, orderedBefore);
    relinkSubdirs(node);
}

void sortSubtree(Dirnode* node) {
    if (node->size == 0) return;
    sortSubdirs(node);
    for (uint64_t i = 0; i < node->size; i++)
        if (node->subdirs[i] != nullptr) sortSubtree(node->subdirs[i]);
}

// Below this many nodes threads cost more than they save.
constexpr uint64_t kParallelSortNodes = 1 << 16;

}  // namespace

void sortDirTree(Dirnode* node) {
    if (node == nullptr || node->size == 0) return;
    unsigned threads = kox_threadCount();
    if (threads <= 1 || dirnodePoolNodes(node) < kParallelSortNodes) {
        sortSubtree(node);
        return;
    }
    // Subtrees are sorted apart from each other: the top levels here, until
    // there are enough subtrees for the threads to share out unevenly.
    std::vector<Dirnode*> open{node};
    for (int level = 0; level < 8 && !open.empty() && open.size() < 64 * size_t{threads}; level++) {
        std::vector<Dirnode*> below;
        for (Dirnode* n : open) {
            sortSubdirs(n);
            for (uint64_t i = 0; i < n->size; i++)
                if (n->subdirs[i] != nullptr && n->subdirs[i]->size > 0) below.push_back(n->subdirs[i]);
        }
        open.swap(below);
    }
    std::atomic<size_t> next{0};
    auto work = [&open, &next] {
        for (size_t i; (i = next.fetch_add(1)) < open.size();) sortSubtree(open[i]);
    };
    kox_shareWork(static_cast<unsigned>(std::min<size_t>(threads, open.size())), work);
}

namespace {

// The first subdir of a tree view's node named name, as a scan from slot 0
// finds it.
Dirnode* viewChild(const Dirnode* d, std::string_view name) {
    for (Dirnode* c = nFirstKid(d); c != nullptr; c = nDown(c)) {
        const char* cn = dirnodeName(c);
        if (strncmp(cn, name.data(), name.size()) == 0 && cn[name.size()] == '\0') return c;
    }
    return nullptr;
}

}  // namespace

Dirnode* findNodeForPath(const char* path, Dirnode* node, int startHere) {
    if (node == nullptr) return nullptr;
    Dirnode* current = startHere ? node : rootOfDirnode(node);
    if (path == nullptr) return current;
    Components parts(path);
    std::string_view c;
    while (parts.next(c)) {
        if (!nHasKids(current)) return current;
        Dirnode* child = inView(current) ? viewChild(current, c) : findChildOfDirnode(current, c);
        if (child == nullptr) return current;
        current = child;
    }
    return current;
}

const char* getNodeFullPath(const Dirnode* node) {
    static char buffer[KOX_MAXPATH + 1];
    buffer[0] = '\0';
    if (node == nullptr) return buffer;
    if (nParent(node) == nullptr) {
        buffer[0] = '/';
        buffer[1] = '\0';
        return buffer;
    }
    // Measure first, then fill from the end: no chain array needed.
    size_t total = 0;
    for (const Dirnode* n = node; nParent(n) != nullptr; n = nParent(n))
        total += 1 + (dirnodeName(n) ? strlen(dirnodeName(n)) : 0);
    const size_t cap = sizeof buffer - 1;
    // A path longer than the buffer keeps its beginning.
    size_t end = total;
    for (const Dirnode* n = node; nParent(n) != nullptr; n = nParent(n)) {
        size_t len = dirnodeName(n) ? strlen(dirnodeName(n)) : 0;
        size_t start = end - len - 1;
        for (size_t i = 0; i <= len; i++) {
            size_t at = start + i;
            if (at < cap) buffer[at] = i == 0 ? '/' : dirnodeName(n)[i - 1];
        }
        end = start;
    }
    buffer[std::min(total, cap)] = '\0';
    return buffer;
}
