// The scan cache: the stamps and listings of the last full scan, so that the
// next scan of the same root reads only the directories that changed.  It
// is a hint and never needed: anything that does not fit is ignored.
#include <cstdlib>
#include <cstring>

#include "treefile/local.h"

namespace {

// The file is this mark, then each root's records followed by its footer, then a table of footer
// offsets, then a trailer of fixed size at the very end.
constexpr char kMagic[8] = {'K', 'O', 'X', 'S', 'C', 'A', 'N', '\0'};
constexpr char kEndMagic[8] = {'K', 'O', 'X', 'S', 'C', 'E', 'N', 'D'};
// readTrailer() refuses any other number, so a change to the layout of records, footers or trailer
// needs a new one here; the next scan then simply starts without a cache.
constexpr uint32_t kVersion = 1;
// Four 8-byte fields' worth of stamp, 16 bytes of table offset, count and user id, the version, a
// zero word and the 8-byte end mark: 32 + 16 + 4 + 4 + 8 = 64.
constexpr size_t kTrailer = 64;

// Only the exact value "0" turns the cache off; unset, empty or any other text leaves it on.
bool cacheEnabled() {
    const char* v = std::getenv("KOXSCANCACHE");
    return !(v && std::strcmp(v, "0") == 0);
}

// Folds the sign into the lowest bit so that small differences of either sign give short varints:
// 0, -1, 1, -2 become 0, 1, 2, 3.
uint64_t zigzag(int64_t v) { return (static_cast<uint64_t>(v) << 1) ^ static_cast<uint64_t>(v >> 63); }
int64_t unzigzag(uint64_t v) { return static_cast<int64_t>(v >> 1) ^ -static_cast<int64_t>(v & 1); }

// Seven bits a byte, lowest first, the top bit meaning that more follow: AC 02 reads as 0x2C + (2
// << 7) = 300. False when the bytes run out or a tenth byte still asks for more; *v is then
// untouched, though p has moved.
bool readVarint(const unsigned char*& p, const unsigned char* end, uint64_t* v) {
    uint64_t r = 0;
    for (int shift = 0; shift < 64 && p < end; shift += 7) {
        const unsigned char b = *p++;
        r |= static_cast<uint64_t>(b & 0x7F) << shift;
        if (!(b & 0x80)) {
            *v = r;
            return true;
        }
    }
    return false;
}

void putVarint(std::string* out, uint64_t v) {
    while (v >= 0x80) {
        out->push_back(static_cast<char>(v | 0x80));
        v >>= 7;
    }
    out->push_back(static_cast<char>(v));
}

template <class T>
T load(const unsigned char* p) {
    // Footers follow records of varying length and so may lie at any address; copying avoids a
    // misaligned read. Numbers are in the machine's own byte order, as put() writes them.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

template <class T>
void put(std::string* out, T v) {
    out->append(reinterpret_cast<const char*>(&v), sizeof v);
}

// A name that stays inside its directory: a damaged record must not lead
// the walk anywhere else.
bool plainName(std::string_view n) {
    return !n.empty() && n != "." && n != ".." && n.find('/') == std::string_view::npos &&
           n.find('\0') == std::string_view::npos;
}

// The decoded form only: readTrailer() fills it by fixed offsets, so the order and padding of
// these fields need not match the file.
struct Trailer {
    uint64_t table;
    uint32_t count;
    uint32_t euid;
    KoxFileStamp treefile;
    uint32_t version;
};

bool readTrailer(const KoxMappedFile& f, Trailer* t) {
    if (f.size() < sizeof kMagic + kTrailer || std::memcmp(f.data(), kMagic, sizeof kMagic) != 0)
        return false;
    const unsigned char* p = f.data() + f.size() - kTrailer;
    if (std::memcmp(p + 56, kEndMagic, 8) != 0) return false;
    t->table = load<uint64_t>(p);
    t->count = load<uint32_t>(p + 8);
    t->euid = load<uint32_t>(p + 12);
    t->treefile.dev = load<uint64_t>(p + 16);
    t->treefile.ino = load<uint64_t>(p + 24);
    t->treefile.size = load<int64_t>(p + 32);
    t->treefile.mtime = load<int64_t>(p + 40);
    t->version = load<uint32_t>(p + 48);
    // The table must fill the space between its start and the trailer exactly, 8 bytes for each
    // footer; this also bounds count before anyone loops over it.
    const size_t tableEnd = f.size() - kTrailer;
    return t->version == kVersion && t->table >= sizeof kMagic && t->table <= tableEnd &&
           (tableEnd - t->table) / 8 == t->count && (tableEnd - t->table) % 8 == 0;
}

// Fits: this version, this user, and the treefile as the cache last saw it.
bool fits(const char* treefile, const Trailer& t) {
    KoxFileStamp now;
    return t.euid == kox_euid() && kox_fileStamp(treefile, &now) && now == t.treefile;
}

}  // namespace

std::string scanCachePath(const char* treefile) {
    // Built by appending: GCC 12 warns falsely about insert() here.
    const std::string_view path(treefile);
    // For "/a/tree" the result is "/a/.tree.kox-scan": a hidden file in the same directory. The 10
    // bytes reserved are the dot and the suffix.
    const size_t slash = path.rfind('/');
    const size_t base = slash == std::string_view::npos ? 0 : slash + 1;
    std::string out;
    out.reserve(path.size() + 10);
    out.append(path.substr(0, base)).append(".").append(path.substr(base)).append(".kox-scan");
    return out;
}

bool scanCacheUsable(const char* treefile) {
    if (treefile == nullptr || !cacheEnabled()) return false;
    // Runs all the checks a scan would make and drops the opened cache again, so a true answer
    // costs a full open.
    return ScanCache::open(treefile) != nullptr;
}

// The reverse of State::record(). Stamps are stored as differences, so `parent` must be the same
// stamp that was given when the record was written; any other yields wrong values without an
// error. On false, dir may be partly filled.
bool decodeCachedDir(const CacheSection& s, size_t offset, const KoxDirStamp& parent, CachedDir* dir) {
    if (offset >= s.size) return false;
    const unsigned char* p = s.body + offset;
    const unsigned char* end = s.body + s.size;
    uint64_t flags, v;
    if (!readVarint(p, end, &flags)) return false;
    dir->stamp.dev = parent.dev;
    if (!(flags & 1) && !readVarint(p, end, &dir->stamp.dev)) return false;
    if (!readVarint(p, end, &v)) return false;
    dir->stamp.ino = parent.ino + static_cast<uint64_t>(unzigzag(v));
    if (!readVarint(p, end, &v)) return false;
    // Added as unsigned, where wrapping is defined; a damaged difference could otherwise overflow
    // a signed sum.
    dir->stamp.ctime =
        static_cast<int64_t>(static_cast<uint64_t>(parent.ctime) + static_cast<uint64_t>(unzigzag(v)));
    dir->stamp.mtime = dir->stamp.ctime;
    if (!(flags & 2)) {
        if (!readVarint(p, end, &v)) return false;
        dir->stamp.mtime = static_cast<int64_t>(static_cast<uint64_t>(dir->stamp.ctime) +
                                                static_cast<uint64_t>(unzigzag(v)));
    }
    // The count is taken as read; nextCachedEntry() finds out when the section holds fewer
    // entries.
    if (!readVarint(p, end, &dir->count)) return false;
    dir->next = p;
    return true;
}

// False means either the end or damage. Since dir moves on only after a good entry, count is 0 at
// a proper end and still above 0 after damage. The name points into the section's bytes and lives
// no longer than they do.
bool nextCachedEntry(const CacheSection& s, CachedDir* dir, CachedEntry* entry) {
    if (dir->count == 0) return false;
    const unsigned char* p = dir->next;
    const unsigned char* end = s.body + s.size;
    // The entry's own start, before its head is read: record() measures the distance to a child's
    // record from the same spot.
    const size_t at = static_cast<size_t>(p - s.body);
    uint64_t head, back;
    if (!readVarint(p, end, &head)) return false;
    // The head holds the name's length above two bits of kind: 13 is a 3-byte name of kind 1, a
    // directory with a record. Kind 0 is a directory without one, kind 2 a link.
    const uint64_t length = head >> 2, kind = head & 3;
    if (kind > 2 || length > static_cast<uint64_t>(end - p)) return false;
    entry->name = std::string_view(reinterpret_cast<const char*>(p), length);
    p += length;
    entry->kind = kind == 2 ? CachedKind::Link : CachedKind::Directory;
    entry->record = kNoRecord;
    if (kind == 1) {
        // Children come before their parent: an offset forward is damage.
        if (!readVarint(p, end, &back) || back == 0 || back > at) return false;
        // An entry at 120 with a distance of 30 names the record at 90. The test above keeps this
        // from going below 0, and refusing 0 keeps every step backwards.
        entry->record = at - back;
    }
    if (!plainName(entry->name)) return false;
    dir->next = p;
    --dir->count;
    return true;
}

// Null for anything that does not fit. Only the trailer and footers are checked here; records are
// checked as they are decoded.
std::unique_ptr<ScanCache> ScanCache::open(const char* treefile) {
    const std::string path = scanCachePath(treefile);
    // The same test as for every state file: nothing another user planted.
    if (!kox_exists(path.c_str()) || !kox_stateFileTrusted(path.c_str())) return nullptr;
    std::unique_ptr<ScanCache> cache(new ScanCache);
    cache->file_ = KoxMappedFile(path.c_str());
    Trailer t;
    if (!readTrailer(cache->file_, &t) || !fits(treefile, t)) return nullptr;
    const unsigned char* data = cache->file_.data();
    for (uint32_t i = 0; i < t.count; ++i) {
        const uint64_t footer = load<uint64_t>(data + t.table + 8 * i);
        // A footer has 28 fixed bytes (body start, root record, scan start, root length) followed
        // by the root's path.
        if (footer + 28 > t.table) return nullptr;
        const unsigned char* f = data + footer;
        const uint64_t bodyStart = load<uint64_t>(f), rootRecord = load<uint64_t>(f + 8);
        const int64_t scanStart = load<int64_t>(f + 16);
        const uint32_t rootLength = load<uint32_t>(f + 24);
        if (bodyStart < sizeof kMagic || bodyStart > footer || footer + 28 + rootLength > t.table)
            return nullptr;
        // The body ends where its footer begins, so its size needs no field of its own.
        CacheSection s{data + bodyStart, footer - bodyStart, rootRecord, scanStart};
        // Costs this root its section, while the others stay usable; a footer out of bounds above
        // rejects the whole cache.
        if (rootRecord >= s.size) continue;
        cache->sections_.emplace_back(std::string_view(reinterpret_cast<const char*>(f + 28), rootLength), s);
    }
    return cache;
}

const CacheSection* ScanCache::section(std::string_view root) const {
    for (const auto& [name, s] : sections_)
        if (name == root) return &s;
    return nullptr;
}

// One scanDisk run's cache.  The first root of a rescan starts a session;
// the roots appended after it in the same run (KOXSCAN, a server's shares)
// continue it as long as nobody else touched the treefile between, and each
// commit holds all the sections so far.
struct ScanCacheRun::State : CacheWriter {
    // A null file means there is nothing to write or discard: no temporary could be made, or
    // finish() has closed it.
    std::unique_ptr<ScanCache> oldCache;  // only for the first root's check
    const ScanCache* old = nullptr;
    FILE* file = nullptr;
    char temp[KOX_MAXPATH + 64] = "";
    std::string path;
    std::string buffer;  // records not yet written
    // Bytes already taken out of the buffer; written + buffer.size() is the file position of the
    // next byte.
    uint64_t written = 0;
    uint64_t bodyStart = 0;
    // Absolute file positions, covering the sections copied from the previous commit as well as
    // this one.
    std::vector<uint64_t> footers;
    bool failed = false;
    bool haveRoot = false;
    std::string root;
    int64_t scanStart = 0;
    size_t rootRecord = 0;

    // Returns the record's offset within the section, which the caller puts into the parent's
    // entry; children must therefore be recorded before their parent. Nothing here locks the
    // buffer, so calls must not overlap.
    size_t record(const KoxDirStamp& stamp, const KoxDirStamp& parent,
                  const std::vector<std::pair<CachedEntry, bool>>& entries) override {
        const size_t at = static_cast<size_t>(written + buffer.size() - bodyStart);
        const bool sameDev = stamp.dev == parent.dev, sameTime = stamp.mtime == stamp.ctime;
        putVarint(&buffer, (sameDev ? 1u : 0u) | (sameTime ? 2u : 0u));
        if (!sameDev) putVarint(&buffer, stamp.dev);
        // The subtraction is unsigned and may wrap; decodeCachedDir() adds it back the same way.
        putVarint(&buffer, zigzag(static_cast<int64_t>(stamp.ino - parent.ino)));
        putVarint(&buffer, zigzag(static_cast<int64_t>(static_cast<uint64_t>(stamp.ctime) -
                                                       static_cast<uint64_t>(parent.ctime))));
        if (!sameTime)
            putVarint(&buffer, zigzag(static_cast<int64_t>(static_cast<uint64_t>(stamp.mtime) -
                                                           static_cast<uint64_t>(stamp.ctime))));
        putVarint(&buffer, entries.size());
        for (const auto& [e, _] : entries) {
            const uint64_t kind = e.kind == CachedKind::Link ? 2 : e.record != kNoRecord ? 1 : 0;
            const size_t here = static_cast<size_t>(written + buffer.size() - bodyStart);
            putVarint(&buffer, (static_cast<uint64_t>(e.name.size()) << 2) | kind);
            buffer.append(e.name);
            if (kind == 1) putVarint(&buffer, here - e.record);
        }
        if (buffer.size() >= 1 << 16) flush();
        return at;
    }
    void flush() {
        if (file && !failed && !buffer.empty() &&
            std::fwrite(buffer.data(), 1, buffer.size(), file) != buffer.size())
            failed = true;
        // Counted even after a failed write, so offsets stay consistent; `failed` then keeps the
        // file from being committed.
        written += buffer.size();
        buffer.clear();
    }
};

namespace {

// The session of this run: the treefile it belongs to, what the treefile
// was after its last commit, and the old cache the later roots read.
struct Session {
    std::string treefile;
    KoxFileStamp stamp;
    std::unique_ptr<ScanCache> old;
    bool active = false;
};
Session session;

}  // namespace

ScanCacheRun::ScanCacheRun(const char* treefile, bool append) {
    if (!cacheEnabled()) return;
    auto s = std::make_unique<State>();
    s->path = scanCachePath(treefile);
    std::string previous;  // the committed cache whose sections go first
    if (!append) {
        // This frees the old cache of the session before, to which an earlier run's old() still
        // points: such a run must be done by now.
        session = Session{};
        session.treefile = treefile;
        // Must happen before the scan replaces the treefile, since fits() compares the cache with
        // the treefile now on disk.
        session.old = ScanCache::open(treefile);
        session.active = true;
    } else {
        KoxFileStamp now;
        if (!session.active || session.treefile != treefile || !kox_fileStamp(treefile, &now) ||
            !(now == session.stamp)) {
            session.active = false;
            return;  // an append of its own (-A, -E): the cache no longer fits
        }
        previous = s->path;
    }
    s->old = session.old.get();
    s->file = kox_tempfile_beside(s->path.c_str(), s->temp, sizeof s->temp);
    if (!s->file) {
        session.active = false;
        // The state is kept without a file: old() still serves this scan, while writer() returns
        // null.
        s_ = std::move(s);
        return;
    }
    if (previous.empty()) {
        s->buffer.append(kMagic, sizeof kMagic);
    } else {
        // The sections this run wrote for the roots before.
        KoxMappedFile f(previous.c_str());
        Trailer t;
        if (!readTrailer(f, &t) || !(t.treefile == session.stamp)) {
            s->failed = true;
        } else {
            // Everything before the table is copied to the same positions, so the absolute offsets
            // in the old footers stay valid; the old table and trailer are dropped and written
            // anew by finish().
            s->buffer.assign(reinterpret_cast<const char*>(f.data()), t.table);
            for (uint32_t i = 0; i < t.count; ++i)
                s->footers.push_back(load<uint64_t>(f.data() + t.table + 8 * i));
        }
    }
    s->flush();
    s->bodyStart = s->written;
    s_ = std::move(s);
}

ScanCacheRun::~ScanCacheRun() {
    if (s_ && s_->file) {
        std::fclose(s_->file);
        kox_tempfile_discard(s_->temp);
    }
}

const ScanCache* ScanCacheRun::old() const { return s_ ? s_->old : nullptr; }

CacheWriter* ScanCacheRun::writer() { return s_ && s_->file && !s_->failed ? s_.get() : nullptr; }

// With kNoRecord the root gets no footer, so a later scan finds no section for it; sections of
// earlier roots are still committed.
void ScanCacheRun::setRoot(std::string_view root, int64_t scanStart, size_t rootRecord) {
    if (!s_) return;
    s_->haveRoot = rootRecord != kNoRecord;
    s_->root = root;
    s_->scanStart = scanStart;
    s_->rootRecord = rootRecord;
}

// To be called once the treefile is closed and in place, because the stamp taken here is what the
// next open() compares. A treefile moved to the fallback has another cache path and ends the
// session.
void ScanCacheRun::finish(const char* treefile, bool ok) {
    if (!s_ || !s_->file) return;
    State& s = *s_;
    KoxFileStamp stamp;
    if (!ok || s.failed || s.path != scanCachePath(treefile) || !kox_fileStamp(treefile, &stamp)) {
        session.active = false;
        return;  // the destructor takes the temporary away
    }
    if (s.haveRoot) {
        // `written` counts only flushed bytes, so the buffer must be emptied before it can serve
        // as the footer's position; the same holds for the table below.
        s.flush();
        s.footers.push_back(s.written);
        put<uint64_t>(&s.buffer, s.bodyStart);
        put<uint64_t>(&s.buffer, s.rootRecord);
        put<int64_t>(&s.buffer, s.scanStart);
        put<uint32_t>(&s.buffer, static_cast<uint32_t>(s.root.size()));
        s.buffer.append(s.root);
    }
    s.flush();
    const uint64_t table = s.written;
    for (uint64_t f : s.footers) put<uint64_t>(&s.buffer, f);
    put<uint64_t>(&s.buffer, table);
    put<uint32_t>(&s.buffer, static_cast<uint32_t>(s.footers.size()));
    put<uint32_t>(&s.buffer, kox_euid());
    put<uint64_t>(&s.buffer, stamp.dev);
    put<uint64_t>(&s.buffer, stamp.ino);
    put<int64_t>(&s.buffer, stamp.size);
    put<int64_t>(&s.buffer, stamp.mtime);
    put<uint32_t>(&s.buffer, kVersion);
    put<uint32_t>(&s.buffer, 0);
    s.buffer.append(kEndMagic, sizeof kEndMagic);
    s.flush();
    const bool closed = std::fclose(s.file) == 0;
    s.file = nullptr;
    // Every scan rewrites it, and it is only a hint: no wait for the disk.
    if (s.failed || !closed || kox_replace_file(s.temp, s.path.c_str(), 0) != 0) {
        kox_tempfile_discard(s.temp);
        session.active = false;
        return;
    }
    // The next append in this run goes on only if the treefile still bears this stamp.
    session.stamp = stamp;
}
