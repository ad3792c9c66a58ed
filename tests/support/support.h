// What the unit tests share: the output a piece of code writes, real
// temporary directories, byte-exact files, and pieces of the program run in
// a child with other limits or as another user.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "treefile/treefile.h"

namespace koxtest {

namespace fs = std::filesystem;

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// Capture of stdout and stderr; gtest's capture is internal API, so it is
// used here only.  Each capture ends with its captured... call.
inline void captureStdout() { testing::internal::CaptureStdout(); }
inline void captureStderr() { testing::internal::CaptureStderr(); }
inline std::string capturedStdout() { return testing::internal::GetCapturedStdout(); }
inline std::string capturedStderr() { return testing::internal::GetCapturedStderr(); }

struct Output {
    std::string out, err;
};

// What f writes to stdout and to stderr.
template <typename F>
Output captured(F&& f) {
    captureStdout();
    captureStderr();
    f();
    std::fflush(stdout);
    Output o;
    o.out = capturedStdout();
    o.err = capturedStderr();
    return o;
}

// Gives back the rights a test took away below dir, so it can be removed.
inline void restoreRights(const std::string& dir) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
    }
    chmod(dir.c_str(), 0755);
}

// A fresh directory under /tmp; tag names the test folder.
inline std::string tempDir(const char* tag) {
    std::string templ = std::string("/tmp/kox") + tag + "-XXXXXX";
    const char* d = kox_mkdtemp(templ.data());
    EXPECT_NE(d, nullptr) << "mkdtemp: " << std::strerror(errno);
    return d != nullptr ? d : "/tmp";
}

// Removes a directory made by tempDir with everything in it, through the
// program's own removal.
inline void removeTempDir(const std::string& dir) {
    kox_chmod(dir.c_str(), 0700);
    removeTree(dir.c_str());
    kox_rmdir(dir.c_str(), 1);
}

// A fresh directory under /tmp, removed with everything in it at the end
// (also what a test made unreadable).
class TempDir {
  public:
    explicit TempDir(const char* tag = "-test") : path_(tempDir(tag)) {}
    ~TempDir() {
        if (path_ == "/tmp") return;
        restoreRights(path_);
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A writer's lock file (".NAME.kox-lock"): made once beside the file it
// guards and kept, so it is no leftover.
inline bool isLockFile(const std::string& name) {
    const std::string tail = ".kox-lock";
    return name.size() > tail.size() && name[0] == '.' &&
           name.compare(name.size() - tail.size(), tail.size(), tail) == 0;
}

// The names of the files in a directory but lock files (to see that no
// temporary is left).
inline std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir))
        if (!isLockFile(e.path().filename().string())) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Runs `body` in a child process after applying `setup` there; returns the
// child's exit status (body's result), or -1 when it did not exit normally.
inline int runInChild(const std::function<void()>& setup, const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        setup();
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Files larger than `bytes` cannot be written: writes fail like on a full disk.
inline std::function<void()> fileSizeLimit(rlim_t bytes) {
    return [bytes] {
        std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {bytes, bytes};
        setrlimit(RLIMIT_FSIZE, &lim);
    };
}

// nobody / nogroup: a second user, for root to become so that permissions apply.
constexpr uid_t kNobody = 65534;

// Gives up root for nobody (status 97 when that fails); anyone else stays.
inline void becomeNobody() {
    if (geteuid() != 0) return;
    if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(97);
    // The build may lie where nobody cannot go (root's home); code that
    // returns to its working directory must find one.
    char here[4096];
    if ((getcwd(here, sizeof here) == nullptr || access(here, X_OK) != 0) && chdir("/") != 0) _exit(97);
}

inline std::function<void()> asNobody() {
    return [] { becomeNobody(); };
}

// Hands the whole tree to nobody, so a child running as nobody can use it.
inline void giveToNobody(const std::string& root) {
    if (geteuid() != 0) return;
    if (chown(root.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << root;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (lchown(e.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << e.path();
}

// Makes the state-file writes fail for the scope's time (see
// kox_injectWriteFailure): a full disk or a refused open for every user.
class WriteFault {
  public:
    WriteFault(int err, long long afterBytes) { kox_injectWriteFailure(err, afterBytes); }
    ~WriteFault() { kox_injectWriteFailure(0, 0); }
    WriteFault(const WriteFault&) = delete;
    WriteFault& operator=(const WriteFault&) = delete;
};

class OpenFault {
  public:
    explicit OpenFault(int err, int count = 1) { kox_injectOpenFailure(err, count); }
    ~OpenFault() { kox_injectOpenFailure(0, 0); }
    OpenFault(const OpenFault&) = delete;
    OpenFault& operator=(const OpenFault&) = delete;
};

// The ways a write can fail whoever runs it, for a child to set up: files
// may not grow past `limit` bytes (root cannot write past that either), a
// full disk after 100 bytes, and a refused open.
struct WriteFailure {
    const char* fault;
    std::function<void()> setup;
    const char* message;  // the system's text in the report
};
inline std::vector<WriteFailure> writeFailures(rlim_t limit) {
    return {
        {"file size limit", fileSizeLimit(limit), "File too large"},
        {"full disk", [] { kox_injectWriteFailure(ENOSPC, 100); }, "No space left on device"},
        {"refused open", [] { kox_injectOpenFailure(EACCES); }, "Permission denied"},
    };
}

// The sort of the list chooser as it was when each comparison converted
// both paths (UTF-16 code units; the bytes where a form did not fit), by the
// same quicksort steps: the sort keys made once must give this order to the
// last place, also where ill-formed names convert to the same U+FFFD and the
// comparisons disagree with each other.
inline int referenceCompare(const char* a, const char* b) {
    static uint16_t x[KOX_MAXPATH], y[KOX_MAXPATH];
    if (utf8ToUtf16(x, a, KOX_MAXPATH) < 0 || utf8ToUtf16(y, b, KOX_MAXPATH) < 0) return std::strcmp(a, b);
    size_t i = 0;
    while (x[i] != 0 && x[i] == y[i]) i++;
    return static_cast<int>(x[i]) - static_cast<int>(y[i]);
}
inline const char* referenceText(const std::string& s) { return s.c_str(); }
inline const char* referenceText(const char* s) { return s; }
template <typename Path>
void referenceSort(std::vector<Path>& a, int left, int right) {
    while (left < right) {
        std::swap(a[left], a[(left + right) / 2]);
        int last = left;
        for (int i = left + 1; i <= right; i++)
            if (referenceCompare(referenceText(a[i]), referenceText(a[left])) < 0) std::swap(a[++last], a[i]);
        std::swap(a[left], a[last]);
        if (last - left < right - last) {
            referenceSort(a, left, last - 1);
            left = last + 1;
        } else {
            referenceSort(a, last + 1, right);
            right = last - 1;
        }
    }
}

}  // namespace koxtest
