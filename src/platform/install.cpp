// Files that kox finds through its own installation: the directory beside
// the running executable, read from /proc/self/exe, so that a tree installed
// under any prefix (or moved there afterwards) finds what it brought along.
//
// Such a directory is used only when nobody could have put its contents
// there who could not already have replaced the program itself.  The
// directories that the executable and the looked-up path share were trusted
// when the program was started from them; every component below them (the
// directories down to the looked-up one and the probed files under it) must
// be a real directory or file, not a symbolic link that could lead out of
// the installation; belong to root or to the executable's owner; and be
// writable by no one else (by a group only when that group may write the
// executable's own directory as well, as /usr/local's "staff" may).

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace {

// The components of an absolute path, with "." and ".." resolved as text.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> out;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string::npos) j = path.size();
        std::string c = path.substr(i, j - i);
        if (c == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!c.empty() && c != ".") {
            out.push_back(c);
        }
        i = j + 1;
    }
    return out;
}

std::string joined(const std::vector<std::string>& parts, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; i++) s += "/" + parts[i];
    return s.empty() ? "/" : s;
}

struct Installation {
    uid_t owner;       // of the executable
    gid_t dirGroup;    // of the executable's directory
    bool groupWrites;  // that group may write the executable's directory
};

bool trusted(const std::string& path, bool wantDir, const Installation& inst) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return false;
    if (wantDir ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) return false;
    if (st.st_uid != 0 && st.st_uid != inst.owner) return false;
    if (st.st_mode & S_IWOTH) return false;
    if ((st.st_mode & S_IWGRP) && !(inst.groupWrites && st.st_gid == inst.dirGroup)) return false;
    return true;
}

}  // namespace

bool kox_installedDir(const char* relative, const char* const* probes, size_t nprobes, char* buf,
                      size_t size) {
    char exe[KOX_MAXPATH];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof exe || exe[0] != '/') return false;
    exe[n] = '\0';
    struct stat exeStat;
    if (stat("/proc/self/exe", &exeStat) != 0) return false;
    std::vector<std::string> exeDir = components(exe);
    if (exeDir.empty()) return false;
    exeDir.pop_back();
    struct stat dirStat;
    if (stat(joined(exeDir, exeDir.size()).c_str(), &dirStat) != 0) return false;
    // A file replaced after the start reads as "/path (deleted)": that name
    // is not where the program came from.
    if (strstr(exe, " (deleted)") != nullptr) return false;
    Installation inst{exeStat.st_uid, dirStat.st_gid, (dirStat.st_mode & S_IWGRP) != 0};

    std::vector<std::string> target = components(joined(exeDir, exeDir.size()) + "/" + relative);
    size_t shared = 0;
    while (shared < target.size() && shared < exeDir.size() && target[shared] == exeDir[shared]) shared++;
    for (size_t i = shared + 1; i <= target.size(); i++)
        if (!trusted(joined(target, i), true, inst)) return false;
    std::string dir = joined(target, target.size());
    for (size_t p = 0; p < nprobes; p++) {
        std::vector<std::string> below = components(probes[p]);
        std::string path = dir;
        for (size_t i = 0; i < below.size(); i++) {
            path += "/" + below[i];
            if (!trusted(path, i + 1 < below.size(), inst)) return false;
        }
    }
    if (dir.size() >= size) return false;
    memcpy(buf, dir.c_str(), dir.size() + 1);
    return true;
}
