// File-system wrappers on real directories: results, messages, quiet flags,
// the directory listing, file replacement and the UTF conversions.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <unistr.h>
#include <csignal>

#include "../support/support.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// The tests change the working directory, which belongs to the whole process, so it is saved
// before each test and restored after it. TearDown runs before the members are destroyed, so the
// process has left the temporary directory by the time dir goes away.
class PlatformFs : public testing::Test {
  protected:
    void SetUp() override { ASSERT_NE(kox_getcwd(saved, sizeof saved), nullptr); }
    void TearDown() override { kox_chdir(saved, 1); }
    std::string path(const std::string& rel) const { return root + "/" + rel; }
    void writeFile(const std::string& rel, const std::string& content) const {
        koxtest::writeFile(path(rel), content);
    }
    std::string readFile(const std::string& rel) const { return koxtest::readFile(path(rel)); }

    // Must stay above root: members are initialised in the order they are declared, and root takes
    // its value from dir.
    koxtest::TempDir dir{"-platform"};
    std::string root = dir.path();
    char saved[KOX_MAXPATH];
};

using koxtest::captured;
using koxtest::Output;

TEST_F(PlatformFs, ChdirGoesThereAndReportsFailures) {
    fs::create_directory(path("sub"));
    writeFile("file", "x");
    ASSERT_EQ(kox_chdir(path("sub").c_str(), 0), 0);
    char cwd[KOX_MAXPATH];
    ASSERT_NE(kox_getcwd(cwd, sizeof cwd), nullptr);
    // Compared with the canonical path, because the system reports the working directory without
    // links even if the temporary directory was reached through one.
    EXPECT_EQ(fs::path(cwd), fs::canonical(path("sub")));

    std::string missing = path("missing");
    // quiet, the second argument, silences the message only; the result is 1 either way.
    Output quiet = captured([&] { EXPECT_EQ(kox_chdir(missing.c_str(), 1), 1); });
    EXPECT_EQ(quiet.out + quiet.err, "");

    Output loud = captured([&] { EXPECT_EQ(kox_chdir(missing.c_str(), 0), 1); });
    EXPECT_EQ(loud.out, "");
    EXPECT_EQ(loud.err,
              "Kox: error: Unable to change to directory " + missing + ": No such file or directory\n");

    Output notDir = captured([&] { EXPECT_EQ(kox_chdir(path("file").c_str(), 0), 1); });
    EXPECT_EQ(notDir.err,
              "Kox: error: Unable to change to directory " + path("file") + ": Not a directory\n");
    // cwd is read again here, after both failures, so that it does not just repeat the earlier
    // answer.
    ASSERT_NE(kox_getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_EQ(fs::path(cwd), fs::canonical(path("sub"))) << "a failed change stays where it was";
}

TEST_F(PlatformFs, GetcwdTooSmallBufferIsReported) {
    ASSERT_EQ(kox_chdir(root.c_str(), 1), 0);
    // Four bytes hold at most three characters and the terminator, too few for the temporary
    // directory's path. The system answers ERANGE, whose text is the one expected below.
    char small[4];
    Output o = captured([&] { EXPECT_EQ(kox_getcwd(small, sizeof small), nullptr); });
    EXPECT_EQ(o.err, "Kox: error: Unable to get current working directory: Numerical result out of range\n");

    char buf[KOX_MAXPATH];
    ASSERT_NE(getCwdNormalised(buf, sizeof buf), nullptr);
    EXPECT_EQ(std::string(buf), fs::canonical(root).string());
    Output n = captured([&] { EXPECT_EQ(getCwdNormalised(small, sizeof small), nullptr); });
    EXPECT_NE(n.err.find("Unable to get current working directory"), std::string::npos);
}

TEST_F(PlatformFs, MkdirAndRmdirResultsAndMessages) {
    std::string d = path("new");
    EXPECT_EQ(kox_mkdir(d.c_str(), 0), 0);
    EXPECT_TRUE(fs::is_directory(d));

    // The directory made just above is still there, so making it again is an error and not a
    // silent success.
    Output exists = captured([&] { EXPECT_EQ(kox_mkdir(d.c_str(), 0), 1); });
    EXPECT_EQ(exists.err, "Kox: error: Unable to create directory " + d + ": File exists\n");
    Output noParent = captured([&] { EXPECT_EQ(kox_mkdir(path("a/b").c_str(), 1), 1); });
    EXPECT_EQ(noParent.out + noParent.err, "") << "no parents are made, and quiet is silent";
    EXPECT_FALSE(fs::exists(path("a")));

    // One file inside is enough to make the removal fail. It is taken away again further down,
    // after which the same kox_rmdir call succeeds.
    writeFile("new/f", "x");
    Output full = captured([&] { EXPECT_EQ(kox_rmdir(d.c_str(), 0), 1); });
    EXPECT_EQ(full.err, "Kox: error: Unable to remove directory " + d + ": Directory not empty\n");
    EXPECT_TRUE(fs::exists(path("new/f"))) << "nothing inside is touched";
    Output fullQuiet = captured([&] { EXPECT_EQ(kox_rmdir(d.c_str(), 1), 1); });
    EXPECT_EQ(fullQuiet.out + fullQuiet.err, "");

    EXPECT_EQ(kox_unlink(path("new/f").c_str()), 0);
    EXPECT_EQ(kox_rmdir(d.c_str(), 0), 0);
    EXPECT_FALSE(fs::exists(d));

    // kox_unlink reports differently from the directory calls: it returns -1, not 1, and leaves
    // the reason in errno, which is cleared first so that an old value cannot pass for it.
    errno = 0;
    EXPECT_EQ(kox_unlink(path("new/f").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

TEST_F(PlatformFs, MkdirHonoursTheUmask) {
    std::string d = path("perm");
    ASSERT_EQ(kox_mkdir(d.c_str(), 0), 0);
    // Checked bit by bit because the umask of the run is not known. With 022, for example, the
    // mode is 0777 less 022, which is 0755: the owner's bits are complete and none lies outside
    // 0777.
    fs::perms p = fs::status(d).permissions();
    // Created with 0777 less the umask: the owner always gets everything the
    // usual masks leave, and nothing is set beyond 0777.
    EXPECT_EQ(p & fs::perms::owner_all, fs::perms::owner_all);
    EXPECT_EQ(p & ~fs::perms::all, fs::perms::none);
}

TEST_F(PlatformFs, IsdirAnswersAndReportsMissingPaths) {
    fs::create_directory(path("dir"));
    writeFile("file", "x");
    fs::create_directory_symlink(path("dir"), path("dirlink"));
    EXPECT_EQ(kox_isdir(path("dir").c_str(), 0), 1);
    EXPECT_EQ(kox_isdir(path("dirlink").c_str(), 0), 1) << "links are followed";

    // The answer 0 stands both for "not a directory" and for "not there". Only the second prints
    // something, and only when quiet is 0.
    Output file = captured([&] { EXPECT_EQ(kox_isdir(path("file").c_str(), 0), 0); });
    EXPECT_EQ(file.out + file.err, "") << "a plain file is no error";

    std::string missing = path("missing");
    Output loud = captured([&] { EXPECT_EQ(kox_isdir(missing.c_str(), 0), 0); });
    // This message goes to standard output and has no "error:" in it, unlike those of kox_chdir
    // and kox_mkdir.
    EXPECT_EQ(loud.out, "Kox: " + missing + ": No such file or directory\n");
    Output quiet = captured([&] { EXPECT_EQ(kox_isdir(missing.c_str(), 1), 0); });
    EXPECT_EQ(quiet.out + quiet.err, "");

    // A path that looks like a share is just a path here.
    EXPECT_EQ(kox_isdir(("/" + path("dir")).c_str(), 1), 1);
}

TEST_F(PlatformFs, IslinkDoesNotFollow) {
    fs::create_directory(path("dir"));
    writeFile("file", "x");
    fs::create_directory_symlink(path("dir"), path("dirlink"));
    fs::create_symlink(path("file"), path("filelink"));
    fs::create_symlink(path("nowhere"), path("dangling"));
    EXPECT_EQ(kox_islink(path("dir").c_str(), 0), 0);
    EXPECT_EQ(kox_islink(path("file").c_str(), 0), 0);
    EXPECT_EQ(kox_islink(path("dirlink").c_str(), 0), 1);
    EXPECT_EQ(kox_islink(path("filelink").c_str(), 0), 1);
    // The answer is about the link itself, so a target that does not exist makes no difference.
    EXPECT_EQ(kox_islink(path("dangling").c_str(), 0), 1);

    Output loud = captured([&] { EXPECT_EQ(kox_islink(path("missing").c_str(), 0), 0); });
    // The message names the function and not the path that was asked for.
    EXPECT_EQ(loud.err, "Kox: error: kox_islink(): No such file or directory\n");
    Output quiet = captured([&] { EXPECT_EQ(kox_islink(path("missing").c_str(), 1), 0); });
    EXPECT_EQ(quiet.out + quiet.err, "");
}

TEST_F(PlatformFs, ListingGivesNamesAndFlags) {
    fs::create_directory(path("dir"));
    fs::create_directory(path("a\\b"));  // a backslash is part of the name
    fs::create_directory(path("caf\xc3\xa9"));
    fs::create_directory(path(".hidden"));
    writeFile("file", "x");
    fs::create_directory_symlink(path("dir"), path("dirlink"));
    fs::create_directory_symlink("dir", path("reldirlink"));
    fs::create_symlink(path("file"), path("filelink"));
    fs::create_symlink(path("nowhere"), path("dangling"));

    // kox_opendir without an argument lists the working directory, so the test has to go there
    // first.
    ASSERT_EQ(kox_chdir(root.c_str(), 1), 0);
    KoxDir* d = kox_opendir();
    ASSERT_NE(d, nullptr);
    // Each name maps to the pair isdir, islink. The order in which the system lists the entries
    // does not matter.
    std::map<std::string, std::pair<int, int>> seen;
    KoxDirEntry e;
    while (kox_readdir(d, &e)) seen[e.name] = {e.isdir, e.islink};
    kox_closedir(d);

    // isdir follows links and islink does not, so a link to a directory has both flags set. A link
    // to a file and a dangling link both give {0, 1}: a missing target counts as no directory, not
    // as an error. Unlike kox_dirList, this listing includes "." and "..".
    const std::map<std::string, std::pair<int, int>> expected = {
        {".", {1, 0}},           {"..", {1, 0}},       {"dir", {1, 0}},      {"a\\b", {1, 0}},
        {"caf\xc3\xa9", {1, 0}}, {".hidden", {1, 0}},  {"file", {0, 0}},     {"dirlink", {1, 1}},
        {"reldirlink", {1, 1}},  {"filelink", {0, 1}}, {"dangling", {0, 1}},
    };
    EXPECT_EQ(seen, expected);

    // Another directory by name lists the same entries.
    KoxDir* byName = kox_opendir(root.c_str());
    ASSERT_NE(byName, nullptr);
    // Counts raw entries, so a name given twice would show here, whereas the map above would hide
    // it.
    size_t count = 0;
    while (kox_readdir(byName, &e)) count++;
    kox_closedir(byName);
    EXPECT_EQ(count, expected.size());
}

TEST_F(PlatformFs, ListingOfMissingOrUnreadableDirectoryIsEmptyAndSilent) {
    // A directory that cannot be opened gives null, and reading or closing null is harmless: the
    // read answers 0, as at the end of a listing. A caller can therefore run its loop without a
    // check of its own.
    Output o = captured([&] {
        EXPECT_EQ(kox_opendir(path("missing").c_str()), nullptr);
        KoxDirEntry e;
        EXPECT_EQ(kox_readdir(nullptr, &e), 0);
        kox_closedir(nullptr);
    });
    EXPECT_EQ(o.out + o.err, "");

    // Root passes every permission check: the locked directory is then
    // tried by a child that has given up root.
    fs::create_directory(path("locked"));
    ASSERT_EQ(kox_chmod(path("locked").c_str(), 0), 0);
    // The child must be able to pass through root to reach "locked". Otherwise the refusal would
    // come from root, with the same message, and would say nothing about the locked directory.
    ASSERT_EQ(kox_chmod(root.c_str(), 0755), 0);
    std::string locked = path("locked");
    Output denied = captured([&] {
        // The child's findings come back only as its exit status, so the three checks are folded
        // into one value: 0 if all hold, 1 if not.
        const int rc = koxtest::runInChild(koxtest::asNobody(), [&] {
            return kox_opendir(locked.c_str()) == nullptr && kox_chdir(locked.c_str(), 0) == 1 &&
                           kox_chdir(locked.c_str(), 1) == 1
                       ? 0
                       : 1;
        });
        ASSERT_EQ(rc, 0);
    });
    EXPECT_EQ(denied.out, "");
    // Three attempts but one message: kox_opendir is silent, and the second kox_chdir is asked to
    // be quiet.
    EXPECT_EQ(denied.err, "Kox: error: Unable to change to directory " + locked + ": Permission denied\n");
}

TEST_F(PlatformFs, FileKinds) {
    fs::create_directory(path("dir"));
    writeFile("file", "x");
    fs::create_symlink(path("file"), path("filelink"));
    fs::create_symlink(path("nowhere"), path("dangling"));
    EXPECT_EQ(kox_filekind(path("file").c_str()), KoxFileKind::Regular);
    // The kind is that of the target, not of the link.
    EXPECT_EQ(kox_filekind(path("filelink").c_str()), KoxFileKind::Regular);
    EXPECT_EQ(kox_filekind(path("dir").c_str()), KoxFileKind::Directory);
    EXPECT_EQ(kox_filekind("/dev/null"), KoxFileKind::Other);
    errno = 0;
    // The same dangling link is Missing here and yet exists for kox_exists below: the kind needs
    // the target, while existence is a question about the name itself.
    EXPECT_EQ(kox_filekind(path("dangling").c_str()), KoxFileKind::Missing);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(kox_isregular(path("file").c_str()), 1);
    EXPECT_EQ(kox_isregular(path("dir").c_str()), 0);
    EXPECT_EQ(kox_exists(path("dangling").c_str()), 1);
    EXPECT_EQ(kox_exists(path("missing").c_str()), 0);
}

TEST_F(PlatformFs, ReplacementKeepsPermissionsAndLinks) {
    // Files flushed before the rename, and files that swap names with the
    // old one instead: the same outcome either way.
    for (int durable : {1, 0}) {
        SCOPED_TRACE(durable ? "durable" : "swapped");
        const std::string d = durable ? "durable/" : "swapped/";
        // Names are taken within this round's own directory, so the two rounds do not meet. at("")
        // is that directory itself.
        auto at = [&](const char* name) { return path((d + name).c_str()); };
        fs::create_directory(at(""));
        writeFile((d + "data").c_str(), "old\n");
        // This is 0640, which a newly made file would not normally have, so finding it again after
        // the replacement shows that it was carried over.
        fs::permissions(at("data"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
        char temp[KOX_MAXPATH];
        FILE* f = kox_tempfile_beside(at("data").c_str(), temp, sizeof temp);
        ASSERT_NE(f, nullptr);
        // The temporary must be in the same directory as the file it will replace, since a rename
        // works only within one file system.
        EXPECT_EQ(fs::path(temp).parent_path(), fs::path(at("data")).parent_path());
        EXPECT_EQ(readFile((d + "data").c_str()), "old\n")
            << "the old file is untouched while the new one is written";
        fputs("new\n", f);
        // Closing first writes out what stdio still buffers; the replacement works on the file by
        // name and knows nothing of f.
        ASSERT_EQ(fclose(f), 0);
        ASSERT_EQ(kox_replace_file(temp, at("data").c_str(), durable), 0);
        EXPECT_EQ(readFile((d + "data").c_str()), "new\n");
        EXPECT_FALSE(fs::exists(temp)) << "neither the temporary nor the old file is left";
        // One entry in all, "data" itself, so nothing was left behind under some other name
        // either.
        EXPECT_EQ(std::distance(fs::directory_iterator(at("")), fs::directory_iterator()), 1);
        EXPECT_EQ(fs::status(at("data")).permissions(),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

        // Through a link: the target gets the content, the link stays a link.
        fs::create_directory(at("real"));
        writeFile((d + "real/tree").c_str(), "old\n");
        fs::create_symlink(at("real/tree"), at("link"));
        f = kox_tempfile_beside(at("link").c_str(), temp, sizeof temp);
        ASSERT_NE(f, nullptr);
        // The temporary is beside the link's target and not beside the link, since it is the
        // target's name that it will take over.
        EXPECT_EQ(fs::path(temp).parent_path(), fs::canonical(at("real")));
        fputs("via link\n", f);
        ASSERT_EQ(fclose(f), 0);
        ASSERT_EQ(kox_replace_file(temp, at("link").c_str(), durable), 0);
        EXPECT_EQ(kox_islink(at("link").c_str(), 0), 1);
        EXPECT_EQ(readFile((d + "real/tree").c_str()), "via link\n");

        // A directory under the name is never replaced nor moved aside.
        fs::create_directory(at("dir"));
        writeFile((d + "dir/inside").c_str(), "kept\n");
        f = kox_tempfile_beside(at("dir").c_str(), temp, sizeof temp);
        ASSERT_NE(f, nullptr);
        fclose(f);
        // A refused replacement leaves the temporary to the caller, who has to discard it, as the
        // next lines do.
        EXPECT_EQ(kox_replace_file(temp, at("dir").c_str(), durable), -1);
        EXPECT_EQ(readFile((d + "dir/inside").c_str()), "kept\n");
        EXPECT_EQ(kox_tempfile_discard(temp), 0);
        EXPECT_FALSE(fs::exists(temp));

        // A new file gets the default permissions; a missing directory fails.
        f = kox_tempfile_beside(at("fresh").c_str(), temp, sizeof temp);
        ASSERT_NE(f, nullptr);
        fclose(f);
        // There is no old file to take permissions from or to swap names with, and this must work
        // in both modes.
        ASSERT_EQ(kox_replace_file(temp, at("fresh").c_str(), durable), 0);
        EXPECT_TRUE(fs::is_regular_file(at("fresh")));
    }
    char temp[KOX_MAXPATH];
    errno = 0;
    EXPECT_EQ(kox_tempfile_beside(path("nodir/x").c_str(), temp, sizeof temp), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // The file exists and its directory is fine, so the null below can only be due to the buffer,
    // which is too small for the temporary's name.
    writeFile("data", "old\n");
    char tiny[8];
    EXPECT_EQ(kox_tempfile_beside(path("data").c_str(), tiny, sizeof tiny), nullptr);
}

// What a run that died left: the next temporary made for the same file
// removes exactly the temporaries of that file whose run is gone (another
// boot, or no such process), owned by the user, and nothing else.
TEST_F(PlatformFs, TemporariesOfDeadRunsAreRemovedByTheNextOne) {
    std::string boot;
    std::getline(std::ifstream("/proc/sys/kernel/random/boot_id"), boot);
    // The first eight characters of the boot id are the part that appears in a temporary's name.
    // The length is checked first because resize would pad a shorter text with zero bytes.
    ASSERT_GE(boot.size(), 8u);
    boot.resize(8);
    // Has the right form but is sure to differ from the running boot. The second choice is there
    // for the case that the boot id happens to begin with the first.
    const std::string other = boot == "01234567" ? "76543210" : "01234567";
    const std::string me = std::to_string(getpid());
    const std::string dead = "9999999";  // above any pid_max
    const std::string tmp = ".data.kox-tmp.";
    // A file to create before the sweep, and whether the sweep must have removed it.
    struct Planted {
        std::string name;
        bool removed;
    };
    // A name is a dot, the file's name, ".kox-tmp.", eight lower-case hex digits of the boot, the
    // pid and six letters or digits. In the first row the boot alone decides, though process 1 is
    // alive. The kept names after the living process each break the form in one place: seven or
    // five characters at the end, a "-" among them, a leading zero, no pid, seven boot digits,
    // capitals. The last two lack the leading dot or the file's name.
    std::vector<Planted> planted = {
        {tmp + other + ".1.abcdef", true},            // an earlier boot
        {tmp + boot + "." + dead + ".Zz09aB", true},  // its process is gone
        {tmp + boot + "." + me + ".abcdef", true},    // an earlier process with this pid
        {tmp + boot + ".1.abcdef", false},            // its process lives
        {tmp + other + "." + dead + ".abcdefg", false},
        {tmp + other + "." + dead + ".abcde", false},
        {tmp + other + "." + dead + ".abc-ef", false},
        {tmp + other + ".0" + dead + ".abcdef", false},
        {tmp + other + ".." + "abcdef", false},
        {tmp + "0123456." + dead + ".abcdef", false},
        {tmp + "ABCDEF01." + dead + ".abcdef", false},
        {".data.abcdef", false},  // no owner in the name: never guessed at
        // Another file's dead temporaries go in the same sweep of the directory.
        {".data2.kox-tmp." + other + "." + dead + ".abcdef", true},
        {".dat.kox-tmp." + other + "." + dead + ".abcdef", true},
        {"x.data.kox-tmp." + other + "." + dead + ".abcdef", false},
        {"..kox-tmp." + other + "." + dead + ".abcdef", false},
    };
    for (const Planted& p : planted) writeFile(p.name, "left\n");
    // Only regular files of the user's own.
    const std::string asDir = tmp + other + "." + dead + ".dirdir";
    const std::string asLink = tmp + other + "." + dead + ".link00";
    fs::create_directory(path(asDir));
    fs::create_symlink("data", path(asLink));
    std::string foreign;
    // Only root can give a file to another user. In other runs foreign stays empty and its check
    // below is skipped.
    if (geteuid() == 0) {
        foreign = tmp + other + "." + dead + ".nobody";
        writeFile(foreign, "theirs\n");
        ASSERT_EQ(chown(path(foreign).c_str(), 65534, 65534), 0);
    }
    writeFile("data", "old\n");

    // The temporary's name is longer than the file's by the marker, boot, pid and ending, hence
    // the extra room.
    char temp[KOX_MAXPATH + 64];
    FILE* f = kox_tempfile_beside(path("data").c_str(), temp, sizeof temp);
    ASSERT_NE(f, nullptr);
    const std::string made = fs::path(temp).filename();
    // rfind with position 0 looks only at the start, so this asks whether the name begins with
    // this boot and this pid.
    EXPECT_EQ(made.rfind(tmp + boot + "." + me + ".", 0), 0u) << made;
    for (const Planted& p : planted) EXPECT_EQ(!fs::exists(path(p.name)), p.removed) << p.name;
    EXPECT_TRUE(fs::is_directory(path(asDir)));
    EXPECT_TRUE(fs::is_symlink(path(asLink)));
    if (!foreign.empty()) {
        EXPECT_TRUE(fs::exists(path(foreign)));
    }

    // A temporary being written is its own run's: the next one leaves it.
    char second[KOX_MAXPATH + 64];
    // The sweep runs again here. temp has the same form as the planted file with this pid, which
    // was removed, so the pid alone cannot decide: what counts is that this process made temp and
    // is not done with it.
    FILE* g = kox_tempfile_beside(path("data").c_str(), second, sizeof second);
    ASSERT_NE(g, nullptr);
    EXPECT_TRUE(fs::exists(temp));
    fclose(g);
    EXPECT_EQ(kox_tempfile_discard(second), 0);
    EXPECT_FALSE(fs::exists(second));
    fclose(f);
    // The first temporary is still usable after another for the same file was made and discarded.
    EXPECT_EQ(kox_replace_file(temp, path("data").c_str(), 1), 0);
    EXPECT_FALSE(fs::exists(temp));
}

// The signals in a child of the test: a temporary and an append in progress
// are undone, then the signal ends the process as it would by default, also
// where a handler of the caller's own was in place (a curses screen leaves
// one).  An ignored signal stays ignored.
TEST_F(PlatformFs, SignalsUndoTemporariesAndAppendsInProgress) {
    // What the child has set for the signal before it makes its temporary.
    enum class Before { Default, Ignored, Handler };
    struct Case {
        int sig;
        Before before;
    };
    const Case cases[] = {{SIGINT, Before::Default},  {SIGTERM, Before::Default}, {SIGHUP, Before::Default},
                          {SIGQUIT, Before::Default}, {SIGHUP, Before::Ignored},  {SIGINT, Before::Ignored},
                          {SIGTERM, Before::Handler}, {SIGINT, Before::Handler}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.sig)) + (c.before == Before::Ignored   ? ", ignored"
                                                      : c.before == Before::Handler ? ", own handler"
                                                                                    : ""));
        writeFile("data", "old\n");
        writeFile("log", "line 1\n");
        // The child writes the temporary's name here for the parent, as it may be killed before it
        // could report in any other way.
        const std::string temps = path("temps");
        // Empties the stdio buffers before the fork, so that the child does not carry a copy of
        // output that could then appear twice.
        fflush(nullptr);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // SIGQUIT dumps core by default; a limit of zero keeps core files from being written.
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            // Set before kox_tempfile_beside, so that the disposition is already the caller's own
            // when the write begins.
            if (c.before == Before::Ignored) signal(c.sig, SIG_IGN);
            // Were this handler to end the process, the parent would see a normal exit with 3 and
            // not a death by signal, and the WIFSIGNALED check would fail.
            if (c.before == Before::Handler) signal(c.sig, [](int) { _exit(3); });
            char temp[KOX_MAXPATH + 64];
            FILE* f = kox_tempfile_beside(path("data").c_str(), temp, sizeof temp);
            FILE* log = fopen(path("log").c_str(), "a");
            // Status 2 means that the preparation failed, so it is not mistaken for one of the
            // results under test.
            if (!f || !log) _exit(2);
            std::ofstream(temps) << temp;
            const long long size = kox_append_begin(log);
            fputs("line 2 and the start of line 3", log);
            // Puts the unfinished text into the file itself. Left in the stdio buffer, it would
            // vanish with the process, and the log would look restored without anything having
            // been undone.
            fflush(log);
            raise(c.sig);
            // Only an ignored signal gets here.
            _exit(kox_append_end(log, size, 0) == 0 ? 5 : 6);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        std::string temp;
        std::getline(std::ifstream(temps), temp);
        // An empty name means that the child ended before it got as far as the append.
        ASSERT_FALSE(temp.empty());
        if (c.before == Before::Ignored) {
            // Nothing happened: the run went on and finished its append.
            ASSERT_TRUE(WIFEXITED(status)) << status;
            // 5 says that the append was also closed successfully after the signal; 6 would say
            // that kox_append_end failed.
            EXPECT_EQ(WEXITSTATUS(status), 5);
            // The child ends without replacing or discarding its temporary, so it is still there,
            // and the test removes it for the next round.
            EXPECT_TRUE(fs::exists(temp));
            EXPECT_EQ(readFile("log"), "line 1\nline 2 and the start of line 3");
            fs::remove(temp);
        } else {
            ASSERT_TRUE(WIFSIGNALED(status)) << status;
            // Whoever waits for the process must see the signal that was sent, not an exit status
            // of the cleanup's own choosing.
            EXPECT_EQ(WTERMSIG(status), c.sig);
            EXPECT_FALSE(fs::exists(temp)) << temp;
            // Cut back to the seven bytes it had before the append, though the start of the next
            // line was already in the file.
            EXPECT_EQ(readFile("log"), "line 1\n");
        }
        EXPECT_EQ(readFile("data"), "old\n");
    }
}

// Once nothing is in progress, the caller's own handler is back.
TEST_F(PlatformFs, TheCallersHandlerIsBackAfterTheWrite) {
    writeFile("data", "old\n");
    fflush(nullptr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Each outcome has its own mark: 3 if this handler runs, 4 if the signal has no effect, 2
        // if the preparation fails. If the default action were left in place, the child would die
        // by the signal and WIFEXITED would be false.
        signal(SIGTERM, [](int) { _exit(3); });
        char temp[KOX_MAXPATH + 64];
        FILE* f = kox_tempfile_beside(path("data").c_str(), temp, sizeof temp);
        if (!f) _exit(2);
        fputs("new\n", f);
        fclose(f);
        // The replacement ends the work in progress, so the signal raised next must find the
        // handler set above.
        if (kox_replace_file(temp, path("data").c_str(), 1) != 0) _exit(2);
        raise(SIGTERM);
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 3);
    EXPECT_EQ(readFile("data"), "new\n");
}

// An append that fails is taken back whole, also the part already flushed.
TEST_F(PlatformFs, AFailedAppendIsCutBack) {
    for (int failed : {0, 1}) {
        writeFile("log", "line 1\n");
        FILE* log = fopen(path("log").c_str(), "a");
        ASSERT_NE(log, nullptr);
        const long long size = kox_append_begin(log);
        EXPECT_EQ(size, 7);
        fputs("line 2\n", log);
        fflush(log);
        fputs("line 3\n", log);
        EXPECT_EQ(kox_append_end(log, size, failed), failed ? -1 : 0);
        EXPECT_EQ(readFile("log"), failed ? "line 1\n" : "line 1\nline 2\nline 3\n");
    }
}

TEST_F(PlatformFs, RenameMovesAndReports) {
    writeFile("a", "1");
    EXPECT_EQ(kox_rename(path("a").c_str(), path("b").c_str()), 0);
    EXPECT_EQ(readFile("b"), "1");
    // "a" is gone after the first rename, so the second has nothing to move; errno is cleared to
    // show that the reason is its own.
    errno = 0;
    EXPECT_EQ(kox_rename(path("a").c_str(), path("c").c_str()), -1);
    EXPECT_EQ(errno, ENOENT);
}

// ---- UTF-8 / UTF-16 -------------------------------------------------------

std::vector<uint16_t> to16(const std::string& s, int cap = KOX_MAXPATH, int* result = nullptr) {
    // One unit more than the converter is told of, and filled with a value other than zero so that
    // units it did not write are not taken for a terminator. The result leaves the terminator out;
    // a failure gives an empty vector and -1 in result.
    std::vector<uint16_t> buf(static_cast<size_t>(cap) + 1, 0xAAAA);
    int n = utf8ToUtf16(buf.data(), s.c_str(), cap);
    if (result) *result = n;
    if (n < 0) return {};
    return std::vector<uint16_t>(buf.begin(), buf.begin() + n);
}

TEST(UtfConversions, CapacityCountsTheTerminator) {
    int n = 0;
    // 1027 units and the terminator fill KOX_MAXPATH exactly; one more letter and the conversion
    // is refused, not cut short.
    EXPECT_EQ(to16(std::string(1027, 'a'), KOX_MAXPATH, &n).size(), 1027u);
    EXPECT_EQ(n, 1027);
    to16(std::string(1028, 'a'), KOX_MAXPATH, &n);
    EXPECT_EQ(n, -1);
    // A character beyond the BMP needs two units and does not fit in one.
    to16("\xf0\x9f\x98\x80", 2, &n);
    EXPECT_EQ(n, -1);
    // U+1F600 less 0x10000 is 0xF600. Its upper ten bits, 0x3D, give 0xD83D and its lower ten,
    // 0x200, give 0xDE00. With the terminator that makes three units, which is why a capacity of 2
    // failed.
    EXPECT_EQ(to16("\xf0\x9f\x98\x80", 3, &n), (std::vector<uint16_t>{0xD83D, 0xDE00}));

    const uint16_t euro[] = {0x20AC, 0};
    char out[4];
    // The euro sign takes three bytes in UTF-8 and the terminator a fourth, so 3 is one too few
    // and 4 just enough.
    EXPECT_EQ(utf16ToUtf8(out, euro, 3), -1);
    EXPECT_EQ(out[0], '\0') << "a failed conversion leaves a terminated buffer";
    EXPECT_EQ(utf16ToUtf8(out, euro, 4), 3);
    EXPECT_STREQ(out, "\xe2\x82\xac");
}

TEST(UtfConversions, RoundTrip) {
    // Contains characters of one, two, three and four bytes, so each length of the encoding is
    // taken both ways.
    const std::string s = "c:/Users/Ann/caf\xc3\xa9/\xe4\xb8\xad\xe6\x96\x87/\xe2\x82\xac\xf0\x9f\x98\x80";
    std::vector<uint16_t> u = to16(s);
    EXPECT_EQ(u, (std::vector<uint16_t>{'c',  ':', '/',    'U',    's', 'e',    'r',    's',
                                        '/',  'A', 'n',    'n',    '/', 'c',    'a',    'f',
                                        0xE9, '/', 0x4E2D, 0x6587, '/', 0x20AC, 0xD83D, 0xDE00}));
    // to16 drops the terminator, but utf16ToUtf8 gets no length and needs the zero to know where
    // to stop.
    u.push_back(0);
    char back[KOX_MAXPATH];
    EXPECT_EQ(utf16ToUtf8(back, u.data(), sizeof back), static_cast<int>(s.size()));
    EXPECT_EQ(std::string(back), s);
}

TEST(UtfConversions, IllFormedInputBecomesReplacementCharacters) {
    constexpr uint16_t R = 0xFFFD;
    struct Case {
        const char* in;
        std::vector<uint16_t> out;
    };
    // Bytes that begin a valid sequence share one replacement when it breaks off: E4 B8 gives one.
    // Bytes that cannot go together give one each: after ED only 80 to 9F may follow, so ED, A0
    // and 80 give three. The good byte after a break is never swallowed. Literals are split where
    // the next letter would be read as part of the hex escape.
    const Case cases[] = {
        {"a\xff"
         "b",
         {'a', R, 'b'}},
        {"\xc3", {R}},  // cut short at the end
        {"\xe4\xb8"
         "a",
         {R, 'a'}},                          // cut short before an ASCII byte
        {"\xc0\xaf", {R, R}},                // overlong
        {"\xe0\x80\xaf", {R, R, R}},         // overlong three-byte form
        {"\xed\xa0\x80", {R, R, R}},         // an encoded surrogate
        {"\xf4\x90\x80\x80", {R, R, R, R}},  // beyond U+10FFFF
        {"\x80\xbf", {R, R}},                // stray continuation bytes
        {"\xf0\x9f\x98"
         "\xc3\xa9",
         {R, 0xE9}},  // cut four-byte form, then a good one
    };
    for (const Case& c : cases) EXPECT_EQ(to16(c.in), c.out) << c.in;

    const uint16_t lone[] = {'a', 0xD800, 'b', 0xDC00, 0};
    char out[32];
    // Each lone surrogate becomes the three bytes of U+FFFD, so the length is 1 + 3 + 1 + 3 = 8.
    EXPECT_EQ(utf16ToUtf8(out, lone, sizeof out), 8);
    EXPECT_STREQ(out,
                 "a\xef\xbf\xbd"
                 "b\xef\xbf\xbd");
    // The unit after the high surrogate is the terminator. It must not be taken as the second
    // half, or the reading would run past the end.
    const uint16_t highAtEnd[] = {0xDBFF, 0};
    EXPECT_EQ(utf16ToUtf8(out, highAtEnd, sizeof out), 3);
}

TEST(UtfConversions, RandomBytesAlwaysGiveWellFormedText) {
    // A fixed seed, so that a failure comes back on the next run.
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> len(0, 24);
    // Bytes around the boundaries of the encoding, where decoders go wrong.
    const unsigned char interesting[] = {'a',  '/',  0x7F, 0x80, 0xBF, 0xC0, 0xC2, 0xDF, 0xE0, 0xED,
                                         0xEF, 0xF0, 0xF4, 0xF5, 0xFF, 0x9F, 0xA0, 0x90, 0x8F};
    std::uniform_int_distribution<size_t> pick(0, std::size(interesting) - 1);
    for (int i = 0; i < 20000; i++) {
        std::string in;
        // There is no zero byte among the choices, so the whole string gets through c_str. The
        // length may be 0, which covers the empty text as well.
        for (int k = len(rng); k > 0; k--) in += static_cast<char>(interesting[pick(rng)]);
        std::vector<uint16_t> u = to16(in);
        u.push_back(0);
        char back[KOX_MAXPATH];
        int n = utf16ToUtf8(back, u.data(), sizeof back);
        ASSERT_GE(n, 0);
        // u8_check returns null for well-formed text and otherwise a pointer to the first bad
        // place.
        ASSERT_EQ(u8_check(reinterpret_cast<const uint8_t*>(back), static_cast<size_t>(n)), nullptr) << in;
        bool valid = u8_check(reinterpret_cast<const uint8_t*>(in.data()), in.size()) == nullptr;
        // Valid input must come back byte for byte. Invalid input must show at least one U+FFFD,
        // which cannot stem from the input itself: its last byte, BD, is not among the bytes
        // chosen from.
        if (valid) {
            ASSERT_EQ(std::string(back), in);
        } else {
            ASSERT_NE(std::string(back).find("\xef\xbf\xbd"), std::string::npos) << in;
        }
    }
}

}  // namespace
