// The writers' lock (KoxFileLock): one holder at a time across processes,
// taken again by its own holder, let go by a holder killed with SIGKILL, a
// lock file nobody else can open or redirect, and file systems without locks.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <string>

#include "../support/support.h"
#include "platform/platform.h"

using koxtest::captured;
using koxtest::contains;
using koxtest::readFile;
using koxtest::TempDir;
using koxtest::writeFile;

namespace {

namespace fs = std::filesystem;

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// Forks a child that takes the lock of `file` and exits 0 when `marker`
// exists by then, 1 when not, 2 when it ran unlocked; the child ends itself
// after 20 seconds so that a lock that is never let go fails the test.
pid_t contender(const std::string& file, const std::string& marker, int flockErr = 0, int fcntlErr = 0) {
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        alarm(20);
        kox_injectLockFailure(flockErr, fcntlErr);
        const KoxFileLock lock(file.c_str());
        _exit(!lock.held() ? 2 : exists(marker) ? 0 : 1);
    }
    return pid;
}

int exitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct Locks : testing::Test {
    TempDir dir{"-lock"};
    std::string file = dir / "tree.kox";
    std::string lockFile = dir / ".tree.kox.kox-lock";
    std::string released = dir / "released";
    void SetUp() override { writeFile(file, "/a\n"); }
    void TearDown() override { kox_injectLockFailure(0, 0); }

    // Holds the lock while a contender starts, then lets it go after
    // leaving the marker: the contender must find the marker.
    void expectContenderWaits(int flockErr, int fcntlErr, int nested) {
        pid_t pid = -1;
        {
            kox_injectLockFailure(flockErr, fcntlErr);
            const KoxFileLock outer(file.c_str());
            ASSERT_TRUE(outer.held());
            for (int i = 0; i < nested; i++) {
                // A holder that takes it again does not wait for itself, and
                // letting go of the inner one keeps the outer.
                const KoxFileLock inner(file.c_str());
                EXPECT_TRUE(inner.held());
            }
            pid = contender(file, released, flockErr, fcntlErr);
            usleep(100 * 1000);  // time for the contender to reach the lock
            writeFile(released, "");
        }
        EXPECT_EQ(exitStatus(pid), 0) << "the contender did not wait for the holder";
    }
};

TEST_F(Locks, OneHolderAtATime) {
    // (flock's error, fcntl's error, inner locks): flock; the fcntl lock of
    // a file system without flock; a holder that takes it again.
    const struct {
        int flockErr, fcntlErr, nested;
    } cases[] = {{0, 0, 0}, {ENOLCK, 0, 0}, {EOPNOTSUPP, 0, 0}, {0, 0, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "flock " << c.flockErr << " nested " << c.nested);
        fs::remove(released);
        expectContenderWaits(c.flockErr, c.fcntlErr, c.nested);
    }
}

TEST_F(Locks, AHolderKilledLetsGo) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    std::fflush(nullptr);
    const pid_t holder = fork();
    if (holder == 0) {
        const KoxFileLock lock(file.c_str());
        if (write(ready[1], lock.held() ? "y" : "n", 1) != 1) _exit(3);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char got = 0;
    ASSERT_EQ(read(ready[0], &got, 1), 1);
    close(ready[0]);
    ASSERT_EQ(got, 'y');
    kill(holder, SIGKILL);
    EXPECT_EQ(exitStatus(holder), 128 + SIGKILL);
    writeFile(released, "");
    EXPECT_EQ(exitStatus(contender(file, released)), 0);
}

TEST_F(Locks, TheLockFileIsTheUsersAlone) {
    {
        const KoxFileLock lock(file.c_str());
        EXPECT_TRUE(lock.held());
    }
    struct stat st;
    ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(st.st_uid, geteuid());
    EXPECT_EQ(readFile(file), "/a\n");
    // One that others could open (and so hold) is closed to them.
    ASSERT_EQ(chmod(lockFile.c_str(), 0644), 0);
    { const KoxFileLock lock(file.c_str()); }
    ASSERT_EQ(lstat(lockFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(Locks, ALinkInPlaceOfTheLockFileIsNotFollowed) {
    const std::string target = dir / "elsewhere";
    writeFile(target, "keep");
    fs::create_symlink(target, lockFile);
    bool held = true;
    const auto out = captured([&] {
        const KoxFileLock lock(file.c_str());
        held = lock.held();
    });
    EXPECT_FALSE(held);
    EXPECT_TRUE(contains(out.err, file + " cannot be locked")) << out.err;
    EXPECT_EQ(readFile(target), "keep");
    EXPECT_TRUE(fs::is_symlink(lockFile));
}

TEST_F(Locks, WithoutAnyLockTheRunGoesOnAndSaysSoOnce) {
    kox_injectLockFailure(ENOLCK, ENOLCK);
    const int notedBefore = kox_failureNoted();
    int held = 0;
    const auto out = captured([&] {
        for (int i = 0; i < 3; i++) {
            const KoxFileLock lock(file.c_str());
            held += lock.held() ? 1 : 0;
        }
    });
    EXPECT_EQ(held, 0);
    const std::string warning = "Kox: " + file + " cannot be locked (" + std::strerror(ENOLCK) + ")";
    EXPECT_TRUE(contains(out.err, warning)) << out.err;
    EXPECT_EQ(out.err.find(warning), out.err.rfind(warning)) << "said more than once: " << out.err;
    EXPECT_EQ(out.out, "");
    // (Only telling when no earlier test of this process noted one.)
    if (notedBefore == 0) {
        EXPECT_EQ(kox_failureNoted(), 0) << "an unlocked change is no failure";
    }
}

TEST_F(Locks, AReadOnlyDirectoryGivesNoLockAndNoWord) {
    // The write that follows fails and says why; the lock adds nothing.
    koxtest::giveToNobody(dir.path());
    const int result = koxtest::runInChild(koxtest::asNobody(), [&] {
        if (chmod(dir.path().c_str(), 0555) != 0) return 8;
        bool held = true;
        const auto out = captured([&] {
            const KoxFileLock lock(file.c_str());
            held = lock.held();
        });
        return (held ? 1 : 0) | (out.err.empty() ? 0 : 2) | (exists(lockFile) ? 4 : 0);
    });
    EXPECT_EQ(result, 0) << "1: held, 2: a message, 4: a lock file made";
}

}  // namespace
