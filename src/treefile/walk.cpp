// The walk on several threads.  Workers read directories, a directory's
// result being its listing and a task for each subdirectory; this thread
// writes the results in preorder as soon as everything before them is
// written, and reads a directory itself when no worker has taken it yet.
// Workers stop taking work while too many results wait to be written, so
// memory stays bounded whatever the size of the tree.
//
// A worker keeps the subdirectories it finds on a stack of its own and goes
// on depth first without a lock; it hands the far end of that stack over to
// the shared one only while another worker starves.  Anyone may claim a
// waiting directory (the writer too), so a task on a worker's stack never
// holds the writer up.  The writer sleeps only on the one result it needs
// next, and only the worker finishing that result wakes it.
//
// With an old cache, a directory whose stamp is the one recorded (and whose
// last change lies before the old scan began) is not read: its listing
// comes from the cache, and only its subdirectories are looked at.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "match/match.h"
#include "treefile/local.h"

namespace {

constexpr unsigned kRescanThreads = 4;

// Four bytes: waiting on it is a futex on the node itself.
enum class NodeState : uint32_t { Pending, Taken, Done };
enum class Outcome : uint8_t { Nothing, TooLong, TooLongCwd, Line };

struct Walk;
struct Node;
using NodePtr = std::shared_ptr<Node>;

struct Item {
    std::string name;
    CachedKind kind = CachedKind::Directory;
    bool linkToDir = false;
    NodePtr child;              // a subdirectory to walk, until it is written
    size_t record = kNoRecord;  // its record, once written
};

struct Node {
    explicit Node(Walk* w);
    ~Node();
    Walk* walk;
    NodePtr parent;
    std::shared_ptr<KoxScanDir> from;  // the parent, open; null for the root
    std::string name;
    size_t oldRecord = kNoRecord;
    KoxDirStamp oldBase;  // the parent's stamp as the old cache has it
    std::atomic<NodeState> state{NodeState::Pending};
    Outcome outcome = Outcome::Nothing;
    bool listed = false;  // items hold the whole listing: worth a record
    std::string path;
    KoxDirStamp stamp;
    std::vector<Item> items;
    size_t record = kNoRecord;
};

struct Walk {
    explicit Walk(const WalkOptions& options) : o(options) {}
    const WalkOptions& o;
    const CacheSection* old = nullptr;
    CacheWriter* out = nullptr;
    PrunedMounts prune;
    int64_t trustBefore = 0;
    bool threaded = false;
    std::mutex m;
    std::condition_variable work;
    std::vector<NodePtr> stack;  // shared tasks, the next on top
    std::atomic<long> live{0};
    std::atomic<unsigned long> reused{0};
    long window = 32768;
    std::atomic<int> hungry{0};           // workers waiting for a shared task
    std::atomic<bool> throttled{false};   // a worker waits for the writer
    std::atomic<Node*> awaited{nullptr};  // the result the writer sleeps on
    bool finished = false;
    bool full() const { return live.load(std::memory_order_relaxed) >= window; }
};

Node::Node(Walk* w) : walk(w) { w->live.fetch_add(1, std::memory_order_relaxed); }
Node::~Node() { walk->live.fetch_sub(1, std::memory_order_relaxed); }

NodePtr childOf(Walk& w, const NodePtr& parent, const std::shared_ptr<KoxScanDir>& from,
                std::string_view name, size_t oldRecord, const KoxDirStamp& oldBase) {
    auto c = std::make_shared<Node>(&w);
    c->parent = parent;
    c->from = from;
    c->name = name;
    c->oldRecord = oldRecord;
    c->oldBase = oldBase;
    return c;
}

// The subdirectory records of the old listing of a directory read again,
// found by name: mostly in the old order, so the next one is tried first.
class OldListing {
  public:
    OldListing(const Walk& w, const Node& n) {
        if (!w.old || n.oldRecord == kNoRecord) return;
        CachedDir d;
        if (!decodeCachedDir(*w.old, n.oldRecord, n.oldBase, &d)) return;
        base_ = d.stamp;
        CachedEntry e;
        while (nextCachedEntry(*w.old, &d, &e))
            if (e.kind == CachedKind::Directory && e.record != kNoRecord)
                dirs_.emplace_back(e.name, e.record);
        if (dirs_.size() > 32)
            for (size_t i = 0; i < dirs_.size(); ++i) index_.emplace(dirs_[i].first, i);
    }
    size_t find(std::string_view name) {
        if (next_ < dirs_.size() && dirs_[next_].first == name) return dirs_[next_++].second;
        if (!index_.empty()) {
            auto it = index_.find(name);
            if (it == index_.end()) return kNoRecord;
            next_ = it->second + 1;
            return dirs_[it->second].second;
        }
        for (size_t i = 0; i < dirs_.size(); ++i)
            if (dirs_[i].first == name) {
                next_ = i + 1;
                return dirs_[i].second;
            }
        return kNoRecord;
    }
    const KoxDirStamp& base() const { return base_; }

  private:
    std::vector<std::pair<std::string_view, size_t>> dirs_;
    std::unordered_map<std::string_view, size_t> index_;
    size_t next_ = 0;
    KoxDirStamp base_;
};

const char* nameOf(const Node& n) { return n.parent ? n.name.c_str() : "."; }

// The listing from the old cache, when the directory is as it was then.
bool reuse(Walk& w, const NodePtr& self) {
    Node& n = *self;
    if (!w.old || n.oldRecord == kNoRecord) return false;
    KoxScanKind kind;
    KoxDirStamp now;
    if (!kox_scanStat(n.from.get(), nameOf(n), &kind, &now) || kind != KoxScanKind::Directory) return false;
    CachedDir d;
    if (!decodeCachedDir(*w.old, n.oldRecord, n.oldBase, &d) || !(d.stamp == now) ||
        now.ctime >= w.trustBefore)
        return false;
    std::shared_ptr<KoxScanDir> dir;
    std::vector<Item> items;
    CachedEntry e;
    while (nextCachedEntry(*w.old, &d, &e)) {
        if (!dir) {
            KoxScanDir opened = kox_scanOpenKnown(n.from.get(), nameOf(n), now);
            if (!opened.valid()) return false;
            dir = std::make_shared<KoxScanDir>(std::move(opened));
        }
        Item it;
        it.name = e.name;
        it.kind = e.kind;
        if (e.kind == CachedKind::Link) {
            // What a link leads to may have changed without its directory.
            KoxScanKind k;
            KoxDirStamp ignored;
            if (!kox_scanStat(dir.get(), it.name.c_str(), &k, &ignored) || k != KoxScanKind::Link) continue;
            it.linkToDir = kox_scanLeadsToDir(*dir, it.name.c_str());
        } else if (!hasLineEnd(it.name)) {
            it.child = childOf(w, self, dir, it.name, e.record, d.stamp);
        }
        items.push_back(std::move(it));
    }
    if (d.count != 0) return false;  // a damaged record: read it instead
    n.items = std::move(items);
    n.stamp = now;
    n.outcome = Outcome::Line;
    n.listed = true;
    w.reused.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void readDir(Walk& w, const NodePtr& self) {
    Node& n = *self;
    KoxAccess access;
    KoxDirStamp stamp;
    KoxScanDir opened = kox_scanOpen(n.from.get(), nameOf(n), &access, &stamp);
    if (access == KoxAccess::Gone || access == KoxAccess::Closed) return;
    n.outcome = Outcome::Line;
    n.stamp = stamp;
    if (access != KoxAccess::Listable) return;
    std::vector<KoxScanEntry> entries;
    n.listed = kox_scanList(opened, &entries);
    if (entries.empty()) return;
    OldListing old(w, n);
    auto dir = std::make_shared<KoxScanDir>(std::move(opened));
    n.items.reserve(entries.size());
    for (KoxScanEntry& e : entries) {
        Item it;
        it.name = std::move(e.name);
        it.kind = e.kind == KoxScanKind::Link ? CachedKind::Link : CachedKind::Directory;
        it.linkToDir = e.linkToDir;
        if (it.kind == CachedKind::Directory && !hasLineEnd(it.name))
            it.child = childOf(w, self, dir, it.name, old.find(it.name), old.base());
        n.items.push_back(std::move(it));
    }
}

void process(Walk& w, const NodePtr& self) {
    Node& n = *self;
    if (n.parent) {
        // The parent's path and the name, as the single-threaded walk forms it.
        const std::string& pp = n.parent->path;
        const size_t p = pp.size(), len = n.name.size();
        const bool slash = p == 0 || pp[p - 1] != '/';
        const size_t total = p + slash + len;
        if (total > KOX_MAXPATH - 2) {
            // Reported only for a directory that could be entered.
            KoxAccess access;
            KoxDirStamp ignored;
            kox_scanOpen(n.from.get(), n.name.c_str(), &access, &ignored);
            if (access == KoxAccess::Enterable || access == KoxAccess::Listable)
                n.outcome = total > KOX_MAXPATH - 1 ? Outcome::TooLongCwd : Outcome::TooLong;
            n.from.reset();
            return;
        }
        if (w.prune.leftOut(pp, n.name)) {
            n.from.reset();
            return;
        }
        char buf[KOX_MAXPATH];
        std::memcpy(buf, pp.data(), p);
        if (slash) buf[p] = '/';
        std::memcpy(buf + p + slash, n.name.data(), len);
        buf[total] = '\0';
        kox_fixpath(buf, sizeof buf);
        n.path = buf;
        if (pathMatchesList(buf, w.o.excludes) >= 0) {
            n.from.reset();
            return;
        }
    }
    if (!reuse(w, self)) readDir(w, self);
    n.from.reset();
}

// Marks `n` done and wakes the writer when it sleeps on it.  Both sides
// store, then load the other's word in one total order: no wake-up is lost.
void finish(Walk& w, Node& n) {
    n.state.store(NodeState::Done, std::memory_order_seq_cst);
    if (w.awaited.load(std::memory_order_seq_cst) == &n) n.state.notify_one();
}

// Pushes the children of a finished node on `to`, the first on top.
void pushChildren(Node& n, std::vector<NodePtr>& to) {
    for (auto it = n.items.rbegin(); it != n.items.rend(); ++it)
        if (it->child) to.push_back(it->child);
}

// Moves the far half of a worker's own tasks (the later, larger subtrees)
// to the shared stack while another worker has nothing to do.
void share(Walk& w, std::vector<NodePtr>& own) {
    if (own.size() < 2 || w.hungry.load(std::memory_order_relaxed) == 0) return;
    const size_t k = own.size() / 2;
    int wake;
    {
        std::lock_guard<std::mutex> lock(w.m);
        // The stack's top stays the earliest of them in preorder.
        w.stack.insert(w.stack.end(), std::make_move_iterator(own.begin()),
                       std::make_move_iterator(own.begin() + static_cast<long>(k)));
        wake = w.hungry.load(std::memory_order_relaxed);
    }
    own.erase(own.begin(), own.begin() + static_cast<long>(k));
    for (size_t i = 0; i < k && static_cast<int>(i) < wake; ++i) w.work.notify_one();
}

// A task from the shared stack; false once the walk is over.  The timeouts
// catch a wake-up that freeing nodes without the lock can lose.
bool takeShared(Walk& w, NodePtr* n) {
    std::unique_lock<std::mutex> lock(w.m);
    w.hungry.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        if (w.finished) break;
        const bool full = w.full();
        if (!w.stack.empty() && !full) break;
        if (full) w.throttled.store(true, std::memory_order_relaxed);
        w.work.wait_for(lock, std::chrono::milliseconds(2));
    }
    w.hungry.fetch_sub(1, std::memory_order_relaxed);
    if (w.finished) return false;
    *n = std::move(w.stack.back());
    w.stack.pop_back();
    return true;
}

// Waits while too many results wait to be written; false once the walk is
// over.
bool waitForRoom(Walk& w) {
    std::unique_lock<std::mutex> lock(w.m);
    while (!w.finished && w.full()) {
        w.throttled.store(true, std::memory_order_relaxed);
        w.work.wait_for(lock, std::chrono::milliseconds(2));
    }
    return !w.finished;
}

void worker(Walk& w) {
    std::vector<NodePtr> own;  // this worker's tasks, the next on top
    for (;;) {
        if (w.full() && !waitForRoom(w)) return;
        NodePtr n;
        if (!own.empty()) {
            n = std::move(own.back());
            own.pop_back();
        } else if (!takeShared(w, &n)) {
            return;
        }
        // Held by a stack alone: its subtree was given up.
        if (n.use_count() == 1) continue;
        NodeState expected = NodeState::Pending;
        if (!n->state.compare_exchange_strong(expected, NodeState::Taken)) continue;
        process(w, n);
        // Its listing is the writer's once it is done: copy the tasks first.
        pushChildren(*n, own);
        finish(w, *n);
        share(w, own);
    }
}

// Makes sure `n` is done: reads it here when nobody has taken it.
void settle(Walk& w, const NodePtr& n) {
    NodeState expected = NodeState::Pending;
    if (n->state.compare_exchange_strong(expected, NodeState::Taken)) {
        process(w, n);
        n->state.store(NodeState::Done, std::memory_order_release);
        if (w.threaded) {
            std::vector<NodePtr> children;
            pushChildren(*n, children);
            if (children.empty()) return;
            int wake;
            {
                std::lock_guard<std::mutex> lock(w.m);
                w.stack.insert(w.stack.end(), std::make_move_iterator(children.begin()),
                               std::make_move_iterator(children.end()));
                wake = w.hungry.load(std::memory_order_relaxed);
            }
            for (size_t i = 0; i < children.size() && static_cast<int>(i) < wake; ++i) w.work.notify_one();
        }
        return;
    }
    if (n->state.load(std::memory_order_acquire) == NodeState::Done) return;
    w.awaited.store(n.get(), std::memory_order_seq_cst);
    for (NodeState s; (s = n->state.load(std::memory_order_seq_cst)) != NodeState::Done;) n->state.wait(s);
    w.awaited.store(nullptr, std::memory_order_relaxed);
}

// Wakes the throttled workers once a quarter of the window is free again,
// not for every result written.
void makeRoom(Walk& w) {
    if (!w.threaded || !w.throttled.load(std::memory_order_relaxed) ||
        w.live.load(std::memory_order_relaxed) > w.window - w.window / 4)
        return;
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.throttled.store(false, std::memory_order_relaxed);
    }
    w.work.notify_all();
}

std::string_view entryOf(const Walk& w, const Node& n) {
    return n.path.size() > w.o.prefixLength ? std::string_view(n.path).substr(w.o.prefixLength)
                                            : std::string_view();
}

void writeRecord(Walk& w, Node& n) {
    if (!w.out || !n.listed) return;
    std::vector<std::pair<CachedEntry, bool>> entries;
    entries.reserve(n.items.size());
    for (const Item& it : n.items) {
        CachedEntry e;
        e.name = it.name;
        e.kind = it.kind;
        if (it.kind == CachedKind::Directory) e.record = it.record;
        entries.emplace_back(e, false);
    }
    n.record = w.out->record(n.stamp, n.parent ? n.parent->stamp : KoxDirStamp{}, entries);
}

// The single writer: every line in preorder, messages where the walk meets
// them.
void emit(Walk& w, const NodePtr& root, const ScanSink& sink) {
    struct Frame {
        NodePtr node;
        size_t next;
        Item* slot;  // the node's place in its parent's listing
    };
    std::vector<Frame> frames;
    // A written subtree is let go at once, not with its parent: the window
    // counts what still waits, however wide a directory is.
    auto enter = [&](const NodePtr& n, Item* slot) {
        settle(w, n);
        if (slot) slot->child.reset();
        switch (n->outcome) {
            case Outcome::Nothing:
                return;
            case Outcome::TooLongCwd:
                kox_reportCwdError(ERANGE);
                [[fallthrough]];
            case Outcome::TooLong:
                reportPathTooLong(n->name.c_str());
                return;
            case Outcome::Line:
                break;
        }
        if (!sink(entryOf(w, *n))) {
            n->items.clear();
            n->listed = false;
            return;
        }
        frames.push_back({n, 0, slot});
    };
    enter(root, nullptr);
    while (!frames.empty()) {
        Frame& f = frames.back();
        Node& n = *f.node;
        if (f.next == n.items.size()) {
            writeRecord(w, n);
            n.items.clear();
            n.items.shrink_to_fit();
            if (f.slot) f.slot->record = n.record;
            frames.pop_back();
            makeRoom(w);
            continue;
        }
        Item& it = n.items[f.next++];
        if (it.kind == CachedKind::Link && !it.linkToDir) continue;
        if (hasLineEnd(it.name)) {
            std::string full(n.path);
            if (full.back() != '/') full += '/';
            reportLeftOut(full + it.name);
            continue;
        }
        if (it.kind == CachedKind::Link) {
            // A link stands for its target's place in the tree but is never
            // entered: that keeps loops out of the walk.
            std::string line(entryOf(w, n));
            if (!line.empty() && line.back() != '/') line += '/';
            line += it.name;
            if (line.size() <= KOX_MAXPATH - 2) sink(line);
            continue;
        }
        NodePtr child = it.child;
        enter(child, &it);
    }
}

}  // namespace

void parallelFinddirs(const char* dir, const ScanSink& sink, const WalkOptions& options) {
    if (!dir || kox_chdir(dir, options.quiet) != 0) return;
    char path[KOX_MAXPATH];
    if (!keepEnteredDir(dir, path, kox_getcwd(path, sizeof path) != nullptr, options.excludes)) return;
    Walk w(options);
    w.prune = PrunedMounts::forRoot(path);
    if (options.cache) {
        if (const ScanCache* old = options.cache->old()) w.old = old->section(path);
        w.out = options.cache->writer();
    }
    const int64_t scanStart = kox_nowNs();
    if (w.old) w.trustBefore = w.old->scanStart - kScanTickNs;
    // Taking a listing from the cache costs one status query: beyond a few
    // threads they only wait for each other.
    const unsigned count = w.old && options.threads > kRescanThreads ? kRescanThreads : options.threads;
    const unsigned workers = count > 1 ? count - 1 : 0;
    w.threaded = workers > 0;
    if (w.threaded) kox_raiseOpenLimit();
    auto root = std::make_shared<Node>(&w);
    root->path = path;
    if (w.old) root->oldRecord = w.old->rootRecord;
    std::vector<std::thread> threads;
    for (unsigned i = 0; i < workers; ++i) threads.push_back(kox_startThread(worker, std::ref(w)));
    emit(w, root, sink);
    {
        std::lock_guard<std::mutex> lock(w.m);
        w.finished = true;
        w.stack.clear();
    }
    w.work.notify_all();
    for (std::thread& t : threads) t.join();
    if (options.cache) options.cache->setRoot(path, scanStart, root->record);
    if (w.old && scanIsVerbose()) {
        const unsigned long n = w.reused.load();
        print_info(
            ngettext("Scan cache: %lu directory unchanged.\n", "Scan cache: %lu directories unchanged.\n", n),
            n);
    }
    root.reset();
    kox_chdir("..", 1);
}
