// Directory handles on real directories: links are never entered, a
// directory swapped after it was listed is told apart, and the handle keeps
// the directory itself whatever happens to its name.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../support/support.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a new directory of its own. root is made canonical because the path
// kox_dirPath gives is compared with one built from root, and a link in the temporary directory's
// name would make the two differ.
class DirHandle : public testing::Test {
  protected:
    void SetUp() override { root = fs::canonical(koxtest::tempDir("-dirfd")).string(); }
    void TearDown() override {
        // remove_all deletes links without entering them, and the error_code form keeps a failed
        // cleanup from throwing out of TearDown.
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    KoxFileId idOf(const std::string& rel) const {
        // lstat does not follow a link, and the expected identity comes from the kernel, not from
        // the calls under test. If it fails, the zeroed st gives {0, 0} and the failure is
        // recorded.
        struct stat st {};
        EXPECT_EQ(lstat(path(rel).c_str(), &st), 0) << rel;
        return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    }
    std::string root;
};

// The iterator holds a descriptor of its own while it counts, so the number is one too high. Use
// it only to compare two calls, where the extra one cancels out.
size_t openDescriptors() {
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd")) ++n;
    return n;
}

// Keyed by name, so that the checks do not depend on the order in which the system lists entries.
// A name listed twice would keep its later item.
std::map<std::string, KoxDirItem> listed(const KoxDirHandle& dir) {
    std::vector<KoxDirItem> items;
    EXPECT_TRUE(kox_dirList(dir, &items));
    std::map<std::string, KoxDirItem> byName;
    for (KoxDirItem& i : items) byName[i.name] = i;
    return byName;
}

}  // namespace

TEST_F(DirHandle, OpeningAChildNeverGoesThroughALinkOrOutOfTheDirectory) {
    fs::create_directories(path("top/sub"));
    fs::create_directories(path("outside"));
    fs::create_directory_symlink(path("outside"), path("top/link"));
    // This one leads to a real directory inside top: being a link is enough to be refused,
    // wherever it points.
    fs::create_symlink("sub", path("top/relative"));
    koxtest::writeFile(path("top/file"), "x");
    const KoxDirHandle top = kox_dirOpen(path("top").c_str(), KoxLastLink::Refuse);
    ASSERT_TRUE(top.valid());
    EXPECT_EQ(top.id(), idOf("top"));

    const KoxDirHandle sub = kox_dirOpenChild(top, "sub");
    ASSERT_TRUE(sub.valid());
    EXPECT_EQ(sub.id(), idOf("top/sub"));
    // The first four are links, a plain file and a name that does not exist. The rest are not the
    // name of a single child: "sub/" would reach a real directory as a path and is still refused.
    const char* refused[] = {"link", "relative", "file", "missing", ".",
                             "..",   "",         "sub/", "sub/..",  "../outside"};
    for (const char* name : refused) {
        // Cleared so that a non-zero value afterwards comes from this name and not from the one
        // before.
        errno = 0;
        const KoxDirHandle h = kox_dirOpenChild(top, name);
        EXPECT_FALSE(h.valid()) << name;
        EXPECT_NE(errno, 0) << name;
    }
    // The parent is the directory that holds the child, not a path's idea of it.
    const KoxDirHandle up = kox_dirOpenParent(sub);
    ASSERT_TRUE(up.valid());
    EXPECT_EQ(up.id(), top.id());
}

TEST_F(DirHandle, OpeningByPathRefusesALastLinkOnlyWhenAsked) {
    fs::create_directories(path("real/inner"));
    fs::create_directory_symlink(path("real"), path("via"));
    EXPECT_FALSE(kox_dirOpen(path("via").c_str(), KoxLastLink::Refuse).valid());
    // A link above the last component is part of the name as given.
    const KoxDirHandle inner = kox_dirOpen(path("via/inner").c_str(), KoxLastLink::Refuse);
    ASSERT_TRUE(inner.valid());
    EXPECT_EQ(inner.id(), idOf("real/inner"));
    const KoxDirHandle followed = kox_dirOpen(path("via").c_str(), KoxLastLink::Follow);
    ASSERT_TRUE(followed.valid());
    EXPECT_EQ(followed.id(), idOf("real"));
    koxtest::writeFile(path("file"), "x");
    errno = 0;
    // Follow lets a link through, but what is reached must still be a directory.
    EXPECT_FALSE(kox_dirOpen(path("file").c_str(), KoxLastLink::Follow).valid());
    EXPECT_EQ(errno, ENOTDIR);
}

TEST_F(DirHandle, AListingTellsDirectoriesFromLinksAndRecordsWhatEachDirectoryWas) {
    fs::create_directories(path("top/dir"));
    fs::create_directories(path("elsewhere"));
    koxtest::writeFile(path("top/file"), "x");
    fs::create_directory_symlink(path("elsewhere"), path("top/dirlink"));
    // Its target does not exist, so the type must come from the entry itself; following the link
    // would give nothing to report.
    fs::create_symlink("/nonexistent", path("top/dangling"));
    // Opening a FIFO for reading normally blocks until a writer comes, so a listing that opened
    // entries to learn their type could hang here.
    ASSERT_EQ(mkfifo(path("top/fifo").c_str(), 0600), 0);
    const KoxDirHandle top = kox_dirOpen(path("top").c_str(), KoxLastLink::Refuse);
    const std::map<std::string, KoxDirItem> items = listed(top);
    // Exactly the five entries made above: "." and ".." are left out of this listing.
    ASSERT_EQ(items.size(), 5u);
    const std::map<std::string, KoxEntryType> want = {{"dir", KoxEntryType::Directory},
                                                      {"file", KoxEntryType::Other},
                                                      {"dirlink", KoxEntryType::Link},
                                                      {"dangling", KoxEntryType::Link},
                                                      {"fifo", KoxEntryType::Other}};
    for (const auto& [name, type] : want) {
        ASSERT_EQ(items.count(name), 1u) << name;
        EXPECT_EQ(items.at(name).type, type) << name;
    }
    EXPECT_EQ(items.at("dir").id, idOf("top/dir"));

    KoxDirItem one;
    ASSERT_TRUE(kox_dirEntry(top, "dirlink", &one));
    EXPECT_EQ(one.type, KoxEntryType::Link);
    EXPECT_FALSE(kox_dirEntry(top, "missing", &one));
    EXPECT_EQ(errno, ENOENT);
}

// What a walk sees when someone rearranges the tree between listing a
// directory and entering it, or while it is inside.
TEST_F(DirHandle, ADirectorySwappedAfterItWasListedIsToldApart) {
    fs::create_directories(path("top/sub/deeper"));
    fs::create_directories(path("outside"));
    const KoxDirHandle top = kox_dirOpen(path("top").c_str(), KoxLastLink::Refuse);
    // The identity as it was at listing time, copied out of the temporary map. It is what a walk
    // would compare with the id of the handle it opens later.
    const KoxFileId listedSub = listed(top).at("sub").id;

    // Swapped for a link: not entered at all.
    fs::rename(path("top/sub"), path("top/away"));
    fs::create_directory_symlink(path("outside"), path("top/sub"));
    EXPECT_FALSE(kox_dirOpenChild(top, "sub").valid());
    // Swapped for another directory: entered, but it is not what was listed.
    fs::remove(path("top/sub"));
    fs::create_directory(path("top/sub"));
    const KoxDirHandle other = kox_dirOpenChild(top, "sub");
    ASSERT_TRUE(other.valid());
    EXPECT_NE(other.id(), listedSub);

    // Moved away while inside it: the handle still holds the directory, and
    // its parent is no longer the one it was entered from.
    const KoxDirHandle away = kox_dirOpenChild(top, "away");
    ASSERT_TRUE(away.valid());
    EXPECT_EQ(away.id(), listedSub);
    fs::rename(path("top/away"), path("outside/moved"));
    EXPECT_TRUE(listed(away).count("deeper"));
    const KoxDirHandle up = kox_dirOpenParent(away);
    ASSERT_TRUE(up.valid());
    EXPECT_NE(up.id(), top.id());
    EXPECT_EQ(up.id(), idOf("outside"));
    char where[KOX_MAXPATH];
    // The path is the directory's present one, not the name it was opened by.
    ASSERT_TRUE(kox_dirPath(away, where, sizeof where));
    EXPECT_EQ(std::string(where), path("outside/moved"));
}

TEST_F(DirHandle, RemovingTakesTheNameInTheHeldDirectoryAndNeverALinksTarget) {
    fs::create_directories(path("top/full/x"));
    fs::create_directories(path("top/empty"));
    fs::create_directories(path("target/keep"));
    fs::create_directory_symlink(path("target"), path("top/link"));
    koxtest::writeFile(path("top/file"), "x");
    const KoxDirHandle top = kox_dirOpen(path("top").c_str(), KoxLastLink::Refuse);
    // The name is looked up in the held directory even after it moved.
    fs::rename(path("top"), path("moved"));
    // A decoy under the old path: a lookup that went by the name "top" again would find a
    // directory called "file" here, and not the file in the moved directory.
    fs::create_directories(path("top/file"));

    EXPECT_EQ(kox_dirRemove(top, "link", KoxRemove::File), 0);
    EXPECT_TRUE(fs::is_directory(path("target/keep")));
    EXPECT_EQ(kox_dirRemove(top, "file", KoxRemove::File), 0);
    EXPECT_FALSE(fs::exists(path("moved/file")));
    EXPECT_TRUE(fs::is_directory(path("top/file")));
    struct Case {
        const char* name;
        KoxRemove what;
        int err;
    };
    // "full" shows that removal is not recursive, and "empty" that a directory is not removed when
    // a file was asked for. The last three are refused for the form of the name: "full/x" is an
    // empty directory that could otherwise be removed.
    const Case failing[] = {{"full", KoxRemove::Directory, ENOTEMPTY},
                            {"empty", KoxRemove::File, EISDIR},
                            {"..", KoxRemove::Directory, EINVAL},
                            {"full/x", KoxRemove::Directory, EINVAL},
                            {"", KoxRemove::File, EINVAL}};
    for (const Case& c : failing) {
        errno = 0;
        EXPECT_EQ(kox_dirRemove(top, c.name, c.what), -1) << c.name;
        EXPECT_EQ(errno, c.err) << c.name;
    }
    EXPECT_EQ(kox_dirRemove(top, "empty", KoxRemove::Directory), 0);
    EXPECT_FALSE(fs::exists(path("moved/empty")));
}

TEST_F(DirHandle, AHandleOwnsOneDescriptorWhereverItIsMoved) {
    fs::create_directories(path("a"));
    const size_t before = openDescriptors();
    {
        KoxDirHandle first = kox_dirOpen(path("a").c_str(), KoxLastLink::Follow);
        const KoxFileId id = first.id();
        KoxDirHandle second = std::move(first);
        // A handle that was moved from is empty, so its destructor has nothing to close.
        EXPECT_FALSE(first.valid());
        EXPECT_TRUE(second.valid());
        EXPECT_EQ(second.id(), id);
        KoxDirHandle third = kox_dirOpen(root.c_str(), KoxLastLink::Follow);
        third = std::move(second);  // closes the root's descriptor
        EXPECT_EQ(third.id(), id);
        // Three handle objects, one descriptor. Had the assignment to third kept the root's
        // descriptor open, the count would be before + 2.
        EXPECT_EQ(openDescriptors(), before + 1);
        std::vector<KoxDirItem> items;
        EXPECT_TRUE(kox_dirList(third, &items));
        EXPECT_EQ(openDescriptors(), before + 1) << "a listing closes what it opened";
    }
    EXPECT_EQ(openDescriptors(), before);
}
