#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "TraceFollow.h"

namespace zvtool {

std::FILE* OpenFollowed(const std::string& path, bool* fifo) {
    struct stat named;
    if (stat(path.c_str(), &named) != 0) {
        return nullptr;
    }
    *fifo = S_ISFIFO(named.st_mode);
    if (!*fifo) {
        return std::fopen(path.c_str(), "rb");
    }
    // Reads then find no bytes (EAGAIN) while the writer is quiet, and the end of the
    // file before a writer came and after it closed.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        close(fd);
    }
    return file;
}

bool StillNamed(std::FILE* file, const std::string& path) {
    struct stat opened;
    struct stat named;
    if (fstat(fileno(file), &opened) != 0 || stat(path.c_str(), &named) != 0) {
        return true; // removed, not replaced: what is open is still the capture
    }
    return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace zvtool
