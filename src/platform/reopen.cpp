#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "platform/platform.h"

// Through the descriptor's own link in /proc rather than the name: the
// treefile may have been replaced by a rescan since it was opened.
FILE* kox_reopen_read(FILE* file) {
    if (file == nullptr) return nullptr;
    const int fd = fileno(file);
    struct stat was {};
    if (fd < 0 || fstat(fd, &was) != 0) return nullptr;
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    FILE* again = std::fopen(link.c_str(), "rb");
    if (again == nullptr) return nullptr;
    struct stat is {};
    if (fstat(fileno(again), &is) != 0 || is.st_dev != was.st_dev || is.st_ino != was.st_ino) {
        std::fclose(again);
        return nullptr;
    }
    return again;
}
