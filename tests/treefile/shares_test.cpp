// A server's shares from the mount table, on fixture tables.
#include "helpers.h"
#include "treefile/treefile.h"

namespace {

// Mount-table lines in the kernel's format; the optional fields between the
// options and "-" vary in number.
std::string mountLine(int id, const std::string& point, const std::string& type, const std::string& source,
                      const std::string& optional = "") {
    // The id doubles as the minor device number, so each row gets its own device. The separator
    // space is added only with optional fields: "shared:1" gives "rw,relatime shared:1 - ext4",
    // and an empty string gives "rw,relatime - cifs" without a double space.
    return std::to_string(id) + " 1 0:" + std::to_string(id) + " / " + point + " rw,relatime " + optional +
           (optional.empty() ? "" : " ") + "- " + type + " " + source + " rw\n";
}

// Every row but the root is a case for the server match: fs10 starts with fs1 but is another
// server, the ext4 row has a share-like source but the wrong type, "//fs1/" names no share, and
// the last line does not parse at all.
std::string fixture() {
    // The doubled backslashes put the kernel's octal escapes into the table: \040 is a space and
    // \134 a backslash, so the third row's source decodes to \\FS1\b.
    return mountLine(20, "/", "ext4", "/dev/sda1", "shared:1") +
           mountLine(21, "/mnt/a", "cifs", "//fs1/a", "shared:5 master:2") +
           mountLine(22, "/mnt/with\\040space", "cifs", "\\134\\134FS1\\134b") +
           mountLine(23, "/mnt/nfs/", "nfs4", "Fs1:/export/home") +
           mountLine(24, "/mnt/other", "cifs", "//fs10/c") +
           mountLine(25, "/mnt/v6", "nfs", "[fe80::1]:/v6") +
           mountLine(26, "/mnt/fake", "ext4", "//fs1/notashare") +
           mountLine(27, "/mnt/noshare", "cifs", "//fs1/") + mountLine(28, "/mnt/smb3", "smb3", "//fs1/c$") +
           "garbage line\n";
}

TEST(ReadServerMounts, PicksTheServersSmbAndNfsMounts) {
    struct Case {
        const char* server;
        // Parallel lists in table order: mounts[i] is where remotes[i] is mounted.
        std::vector<std::string> mounts, remotes;
    };
    // Hosts match without regard to case, yet remotes keep the table's spelling, so //fs1 also
    // finds "//FS1/b", its backslashes turned into slashes. The mount point "/mnt/nfs/" loses its
    // trailing slash, and an IPv6 host is asked for without the brackets it has in the table.
    const std::vector<Case> cases = {
        {"//fs1",
         {"/mnt/a", "/mnt/with space", "/mnt/nfs", "/mnt/smb3"},
         {"//fs1/a", "//FS1/b", "Fs1:/export/home", "//fs1/c$"}},
        {"//FS10", {"/mnt/other"}, {"//fs10/c"}},
        {"//fe80::1", {"/mnt/v6"}, {"[fe80::1]:/v6"}},
        {"//nobody", {}, {}},
    };
    TempDir dir;
    std::string table = dir / "mountinfo";
    writeFile(table, fixture());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Nameset* mounts = namesetNew();
        Nameset* remotes = namesetNew();
        // The result is 0 even for //nobody: finding no mounts is not an error.
        EXPECT_EQ(readServerMounts(table.c_str(), c.server, mounts, remotes), 0);
        EXPECT_EQ(toVector(mounts), c.mounts);
        EXPECT_EQ(toVector(remotes), c.remotes);
        freeNameset(mounts, 1);
        freeNameset(remotes, 1);
    }
    Nameset* none = namesetNew();
    // An absent table gives -1, which sets it apart from a server without mounts. The remotes list
    // may be null here.
    EXPECT_EQ(readServerMounts((dir / "missing").c_str(), "//fs1", none, nullptr), -1);
    freeNameset(none, 1);
}

TEST(ListServerShares, PrintsSearchEachShareAndCount) {
    TempDir dir;
    std::string table = dir / "mountinfo";
    writeFile(table, fixture());

    char server[KOX_MAXPATH] = "//FS10";
    Nameset* list = namesetNew();
    koxtest::captureStdout();
    listServerSharesFrom(table.c_str(), server, list);
    // The remote name is printed, while the list receives the mount point.
    EXPECT_EQ(koxtest::capturedStdout(),
              "Kox: Searching for shared directories on server //FS10\n"
              "Kox: //fs10/c\n"
              "Kox: Found 1 shared directories on server //FS10\n");
    EXPECT_EQ(toVector(list), std::vector<std::string>{"/mnt/other"});
    freeNameset(list, 1);

    // A server with nothing mounted, and a name that is no bare server.
    for (const char* name : {"//quiet", "//quiet/"}) {
        char s[KOX_MAXPATH];
        kox_strncpy(s, name, sizeof s);
        Nameset* empty = namesetNew();
        koxtest::captureStdout();
        listServerSharesFrom(table.c_str(), s, empty);
        // With the trailing slash the search line is left out, but the count line still appears
        // and repeats the name as given.
        std::string expected =
            std::string(name) == "//quiet" ? "Kox: Searching for shared directories on server //quiet\n" : "";
        EXPECT_EQ(koxtest::capturedStdout(),
                  expected + "Kox: Found 0 shared directories on server " + name + "\n");
        EXPECT_EQ(empty->size, 0u);
        freeNameset(empty, 1);
    }
}

// Each mounted share is scanned through its mount point: the first replaces
// the treefile, the others append.
TEST(ScanServer, ScansEveryMountedShareIntoOneTreefile) {
    TempDir dir;
    // Parents are created too, so m3/y/z yields three directories to scan.
    for (const char* d : {"m1/x", "m2", "m3/y/z"}) fs::create_directories(dir / d);
    std::string table = dir / "mountinfo";
    writeFile(table, mountLine(30, dir / "m1", "cifs", "//srv/one") +
                         mountLine(31, dir / "m2", "cifs", "//SRV/two") +
                         mountLine(32, dir / "elsewhere", "cifs", "//other/x") +
                         mountLine(33, dir / "m3", "nfs", "srv:/three"));
    std::string tf = dir / "treedata.kox";
    // Old content that must be gone after a scan with append base 0.
    writeFile(tf, "/stale\n");
    char server[KOX_MAXPATH] = "//srv";
    char treefile[KOX_MAXPATH];
    kox_strncpy(treefile, tf.c_str(), sizeof treefile);
    koxtest::captureStdout();
    koxtest::captureStderr();
    scanServerFrom(table.c_str(), server, treefile, 0, nullptr);
    std::string out = koxtest::capturedStdout();
    EXPECT_EQ(koxtest::capturedStderr(), "");
    // Six lines after one byte order mark: each mount point followed by its subdirectories, in
    // table order. The "//other/x" row adds nothing.
    EXPECT_EQ(readFile(tf), "\xEF\xBB\xBF" + dir / "m1" + "\n" + dir / "m1/x" + "\n" + dir / "m2" + "\n" +
                                dir / "m3" + "\n" + dir / "m3/y" + "\n" + dir / "m3/y/z" + "\n");
    EXPECT_NE(out.find("Kox: Found 3 shared directories on server //srv\n"), std::string::npos);

    // With append base 1 every share appends.
    koxtest::captureStdout();
    scanServerFrom(table.c_str(), server, treefile, 1, nullptr);
    koxtest::capturedStdout();
    std::string twice = readFile(tf);
    EXPECT_EQ(twice.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_EQ(twice.find("\xEF\xBB\xBF", 1), std::string::npos);
    // The six lines of the first scan plus six appended ones; the mark is not repeated between
    // them.
    EXPECT_EQ(std::count(twice.begin(), twice.end(), '\n'), 12);
}

}  // namespace
