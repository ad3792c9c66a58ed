// The background refresh: its lock and stamp, detaching from the shell and
// the terminal, and the low priority it runs at.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>

#include "platform/platform.h"

namespace {

// From linux/ioprio.h, which not every libc's headers carry.
constexpr int kIoprioWhoProcess = 1;
constexpr int kIoprioClassShift = 13;
constexpr int kIoprioClassIdle = 3;
constexpr int kIoprioClassBestEffort = 2;

int ioprioSet(int ioClass, int level) {
    return static_cast<int>(
        syscall(SYS_ioprio_set, kIoprioWhoProcess, 0, (ioClass << kIoprioClassShift) | level));
}

void toDevNull(int fd, int flags) {
    int null = open("/dev/null", flags | O_CLOEXEC);
    if (null < 0) {
        close(fd);  // a closed stream still fails every write instead of reaching the terminal
        return;
    }
    if (null != fd) {
        dup2(null, fd);
        close(null);
    }
}

}  // namespace

KoxRefreshLock::~KoxRefreshLock() {
    if (file_ != nullptr) fclose(file_);
}

KoxRefreshTake kox_takeRefresh(const char* path, long minInterval, KoxRefreshLock* lock) {
    FILE* f = kox_fopen_state(path, "a");
    if (f == nullptr) return KoxRefreshTake::Failed;
    const int fd = fileno(f);
    if (fd < 0) {
        fclose(f);
        errno = EBADF;
        return KoxRefreshTake::Failed;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        fclose(f);
        errno = e;
        return e == EWOULDBLOCK ? KoxRefreshTake::Busy : KoxRefreshTake::Failed;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        const int e = errno;
        fclose(f);
        errno = e;
        return KoxRefreshTake::Failed;
    }
    // A new file is empty: it holds no start yet.  A stamp in the future
    // (the clock was set back) does not hold refreshes off.
    const time_t now = time(nullptr);
    if (st.st_size > 0 && st.st_mtime <= now && now - st.st_mtime < minInterval) {
        fclose(f);
        return KoxRefreshTake::TooSoon;
    }
    // The start as text, for whoever looks; the modification time is what counts.
    char line[32];
    const int n = snprintf(line, sizeof line, "%lld\n", static_cast<long long>(now));
    if (ftruncate(fd, 0) != 0 || write(fd, line, static_cast<size_t>(n)) != n || futimens(fd, nullptr) != 0) {
        const int e = errno;
        fclose(f);
        errno = e;
        return KoxRefreshTake::Failed;
    }
    if (lock->file_ != nullptr) fclose(lock->file_);
    lock->file_ = f;
    return KoxRefreshTake::Taken;
}

KoxDetached kox_detach() {
    fflush(nullptr);  // nothing buffered is written twice
    const pid_t middle = fork();
    if (middle < 0) return KoxDetached::Failed;
    if (middle > 0) {
        // The middle process ends at once; waiting for it leaves no zombie
        // and the caller free to return.
        int status = 0;
        while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {}
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return KoxDetached::Caller;
        errno = ECHILD;
        return KoxDetached::Failed;
    }
    // A session of its own: no controlling terminal, so no hang-up when the
    // shell's terminal closes and no job of the shell's to wait for.
    setsid();
    const pid_t worker = fork();
    if (worker != 0) _exit(worker > 0 ? 0 : 1);
    toDevNull(STDIN_FILENO, O_RDONLY);
    toDevNull(STDOUT_FILENO, O_WRONLY);
    toDevNull(STDERR_FILENO, O_WRONLY);
    return KoxDetached::Background;
}

void kox_lowerPriority() {
    errno = 0;
    setpriority(PRIO_PROCESS, 0, 19);
    // Idle I/O needs no privilege since Linux 2.6.25; best-effort at its
    // lowest level where it is refused.
    if (ioprioSet(kIoprioClassIdle, 0) != 0) ioprioSet(kIoprioClassBestEffort, 7);
}
