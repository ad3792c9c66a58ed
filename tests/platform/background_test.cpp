// The background refresh's pieces on the real system: the detached process
// (its session, priorities, streams, parent) and the lock with its stamp.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>

#include "../support/support.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

namespace {

// What the detached process found about itself, sent back through a pipe.
struct Report {
    pid_t pid;
    pid_t parent;
    pid_t session;
    int nice;
    int ioprio;
    bool streamsOnNull;
    bool hasTerminal;
    bool sawCallerReturn;
};

bool onDevNull(int fd) {
    struct stat st {
    }, null{};
    return fstat(fd, &st) == 0 && stat("/dev/null", &null) == 0 && st.st_rdev == null.st_rdev &&
           S_ISCHR(st.st_mode);
}

TEST(Detach, BackgroundProcessIsOnItsOwnAtTheLowestPriority) {
    int report[2], go[2];
    ASSERT_EQ(pipe(report), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t caller = getpid();
    const KoxDetached where = kox_detach();
    if (where == KoxDetached::Background) {
        // Waits for the caller to have come back from kox_detach: the caller
        // never waits for this process.
        close(report[0]);
        close(go[1]);
        char byte = 0;
        Report r{};
        r.sawCallerReturn = read(go[0], &byte, 1) == 1;
        kox_lowerPriority();
        r.pid = getpid();
        r.parent = getppid();
        r.session = getsid(0);
        errno = 0;
        r.nice = getpriority(PRIO_PROCESS, 0);
        r.ioprio = static_cast<int>(syscall(SYS_ioprio_get, 1, 0));
        r.streamsOnNull = onDevNull(0) && onDevNull(1) && onDevNull(2);
        const int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
        r.hasTerminal = tty >= 0;
        if (tty >= 0) close(tty);
        ssize_t n = write(report[1], &r, sizeof r);
        _exit(n == sizeof r ? 0 : 1);
    }
    ASSERT_EQ(where, KoxDetached::Caller);
    close(report[1]);
    close(go[0]);
    ASSERT_EQ(write(go[1], "x", 1), 1);
    close(go[1]);
    Report r{};
    ASSERT_EQ(read(report[0], &r, sizeof r), static_cast<ssize_t>(sizeof r));
    close(report[0]);
    EXPECT_TRUE(r.sawCallerReturn);
    EXPECT_NE(r.parent, caller);  // the middle process is gone: nobody's child of ours
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a child of the caller is left to reap";
    // A session of its own that it does not lead: it can never gain a
    // controlling terminal.
    EXPECT_NE(r.session, getsid(0));
    EXPECT_NE(r.session, r.pid);
    EXPECT_FALSE(r.hasTerminal);
    EXPECT_EQ(r.nice, 19);
    EXPECT_EQ(r.ioprio >> 13, 3) << "idle I/O class";
    EXPECT_TRUE(r.streamsOnNull);
}

class RefreshLock : public testing::Test {
  protected:
    void SetUp() override { root = fs::canonical(koxtest::tempDir("-refresh")).string(); }
    void TearDown() override { koxtest::removeTempDir(root); }
    std::string stamp() const { return root + "/refresh.kox"; }
    void backdate(time_t seconds) const {
        struct timespec t[2] = {{time(nullptr) - seconds, 0}, {time(nullptr) - seconds, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, stamp().c_str(), t, 0), 0);
    }
    std::string root;
};

TEST_F(RefreshLock, OneAtATimeAndNotTooSoon) {
    {
        KoxRefreshLock first;
        ASSERT_EQ(kox_takeRefresh(stamp().c_str(), 60, &first), KoxRefreshTake::Taken);
        EXPECT_FALSE(koxtest::readFile(stamp()).empty());  // the start, as text
        // Another holder, however old the stamp: the lock decides.
        backdate(600);
        KoxRefreshLock second;
        EXPECT_EQ(kox_takeRefresh(stamp().c_str(), 60, &second), KoxRefreshTake::Busy);
    }
    // Released; each row is the stamp's age (seconds, negative: in the
    // future) and what taking the lock then gives with a one-minute interval.
    const struct {
        time_t age;
        KoxRefreshTake expected;
    } rows[] = {
        {0, KoxRefreshTake::TooSoon}, {30, KoxRefreshTake::TooSoon}, {59, KoxRefreshTake::TooSoon},
        {61, KoxRefreshTake::Taken},  {3600, KoxRefreshTake::Taken}, {-3600, KoxRefreshTake::Taken},
    };
    for (const auto& row : rows) {
        backdate(row.age);
        KoxRefreshLock lock;
        EXPECT_EQ(kox_takeRefresh(stamp().c_str(), 60, &lock), row.expected) << "stamp age " << row.age;
    }
}

TEST_F(RefreshLock, AForkedHolderKeepsItUntilItEnds) {
    int ready[2], done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t child = -1;
    {
        KoxRefreshLock lock;
        ASSERT_EQ(kox_takeRefresh(stamp().c_str(), 0, &lock), KoxRefreshTake::Taken);
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            char byte;
            ssize_t n = write(ready[1], "r", 1) + read(done[0], &byte, 1);
            _exit(n == 2 ? 0 : 1);
        }
    }
    char byte;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    KoxRefreshLock other;
    EXPECT_EQ(kox_takeRefresh(stamp().c_str(), 0, &other), KoxRefreshTake::Busy);
    ASSERT_EQ(write(done[1], "d", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(kox_takeRefresh(stamp().c_str(), 0, &other), KoxRefreshTake::Taken);
    for (int fd : {ready[0], ready[1], done[0], done[1]}) close(fd);
}

TEST_F(RefreshLock, ADirectoryInItsPlaceFails) {
    fs::create_directory(stamp());
    KoxRefreshLock lock;
    EXPECT_EQ(kox_takeRefresh(stamp().c_str(), 60, &lock), KoxRefreshTake::Failed);
}

}  // namespace
