#include "Files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "Failure.h"

// The C library of Windows opens files in text mode unless told; elsewhere there is no
// such mode, and opening a FIFO for writing blocks unless told not to.
#ifndef O_BINARY
#define O_BINARY 0
#endif
#ifndef O_NONBLOCK
#define O_NONBLOCK 0
#endif

namespace zvtool {
namespace {

Failure Error(const char* action, const std::string& path, int error) {
    return FileError("cannot " + std::string(action) + " " + path + ": " +
                     std::generic_category().message(error));
}

bool IsRegular(int fd) {
    struct stat status {};
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

// A path that names something other than a regular file, checked before an open that
// could block on it.
bool NamesOtherThanFile(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 && !S_ISREG(status.st_mode);
}

constexpr const char* kNotAFile = "not a regular file";

} // namespace

std::vector<uint8_t> ReadBinaryFile(const std::string& path, uint64_t maxBytes) {
    if (NamesOtherThanFile(path)) {
        throw FileError("cannot read " + path + ": " + kNotAFile);
    }
    const int fd = open(path.c_str(), O_RDONLY | O_BINARY | O_NONBLOCK);
    if (fd < 0) {
        throw Error("read", path, errno);
    }
    struct stat status {};
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        throw FileError("cannot read " + path + ": " + kNotAFile);
    }
    if (static_cast<uint64_t>(status.st_size) > maxBytes) {
        close(fd);
        throw FileError("cannot read " + path + ": " + std::to_string(status.st_size) +
                        " bytes, more than the " + std::to_string(maxBytes) + " it may hold");
    }
    // One byte more than the size, to see a file that grew meanwhile.
    std::vector<uint8_t> bytes(static_cast<size_t>(status.st_size) + 1);
    size_t filled = 0;
    for (;;) {
        const auto n = read(fd, bytes.data() + filled, static_cast<unsigned>(bytes.size() - filled));
        if (n < 0) {
            const int error = errno;
            close(fd);
            throw Error("read", path, error);
        }
        filled += static_cast<size_t>(n);
        if (n == 0 || filled == bytes.size()) {
            break;
        }
    }
    close(fd);
    if (filled > static_cast<size_t>(status.st_size)) {
        throw FileError("cannot read " + path + ": it changed while it was read");
    }
    bytes.resize(filled);
    return bytes;
}

void WriteBinaryFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        throw Error("write", path, errno);
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    const int error = errno;
    // fclose flushes what stdio still buffers, so a full disk may first show up here; a short
    // fwrite keeps its own earlier error.
    if (std::fclose(file) != 0 || !written) {
        throw Error("write", path, written ? errno : error);
    }
}

AppendFile::AppendFile(const std::string& path) {
    if (NamesOtherThanFile(path)) {
        error_ = kNotAFile;
        return;
    }
    fd_.Reset(open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_BINARY | O_NONBLOCK, 0644));
    if (!fd_.IsOpen()) {
        error_ = std::generic_category().message(errno);
    } else if (!IsRegular(fd_.Get())) {
        error_ = kNotAFile;
    }
}

std::string AppendFile::Write(const std::string& text) const {
    const auto n = write(fd_.Get(), text.data(), static_cast<unsigned>(text.size()));
    if (n < 0) {
        return std::generic_category().message(errno);
    }
    return static_cast<size_t>(n) == text.size() ? "" : "the line was cut short";
}

} // namespace zvtool
