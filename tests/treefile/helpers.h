// Shared by the treefile tests: real temporary directories, byte-exact files
// and running a piece of the program in a child with other limits or rights.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "containers/containers.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

inline bool contains(const std::string& hay, const std::string& needle) {
    return hay.find(needle) != std::string::npos;
}

// A fresh directory under /tmp, removed with everything in it at the end.
class TempDir {
  public:
    TempDir() {
        char templ[] = "/tmp/kox-treefile-XXXXXX";
        const char* made = mkdtemp(templ);
        if (!made) ADD_FAILURE() << "mkdtemp: " << std::strerror(errno);
        path_ = made ? made : "/tmp";
    }
    ~TempDir() {
        std::error_code ec;
        // Give back any rights a test took away, so the tree can be removed.
        for (auto it = fs::recursive_directory_iterator(
                 path_, fs::directory_options::skip_permission_denied, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0755);
        }
        chmod(path_.c_str(), 0755);
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

  private:
    std::string path_;
};

inline void writeBytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out << bytes;
}

inline std::string readBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline std::vector<std::string> toVector(const Nameset* n) {
    std::vector<std::string> v;
    for (uint64_t i = 0; n && i < n->size; ++i) v.emplace_back(n->array[i]);
    return v;
}

// UTF-16 bytes of an ASCII text, in either byte order.
inline std::string utf16(const std::string& ascii, bool bigEndian) {
    std::string out;
    for (char c : ascii) {
        if (bigEndian) {
            out += '\0';
            out += c;
        } else {
            out += c;
            out += '\0';
        }
    }
    return out;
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

// Drops root rights so that permissions apply (nobody / nogroup).
constexpr uid_t kNobody = 65534;
inline std::function<void()> asNobody() {
    return [] {
        if (geteuid() == 0) {
            if (setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(97);
            // The build may lie where nobody cannot go (root's home); code
            // that returns to its working directory must find one.
            char here[4096];
            if ((getcwd(here, sizeof here) == nullptr || access(here, X_OK) != 0) && chdir("/") != 0)
                _exit(97);
        }
    };
}

// Hands the whole tree to nobody, so a child running as nobody can use it.
inline void giveToNobody(const std::string& root) {
    if (geteuid() != 0) return;
    if (chown(root.c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << root;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (lchown(e.path().c_str(), kNobody, kNobody) != 0) ADD_FAILURE() << "chown " << e.path();
}

// The names of the files in a directory (to see that no temporary is left).
inline std::vector<std::string> listNames(const std::string& dir) {
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}
