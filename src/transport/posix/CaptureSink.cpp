#include "transport/CaptureSink.h"

#include <errno.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace zv {
namespace {

// A write to a pipe whose reader has gone raises SIGPIPE, which would end the host:
// it is held back for this thread during the write, and taken if the write raised it.
class PipeSignalHold {
public:
    PipeSignalHold() {
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &previous);
    }
    ~PipeSignalHold() {
        if (raised && !wasPending) {
            const timespec none{0, 0};
            sigtimedwait(&pipeOnly, nullptr, &none);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    PipeSignalHold(const PipeSignalHold&) = delete;
    PipeSignalHold& operator=(const PipeSignalHold&) = delete;

    bool raised = false;

private:
    sigset_t pipeOnly;
    sigset_t previous;
    bool wasPending = false;
};

} // namespace

CaptureSink::~CaptureSink() { Discard(); }

bool CaptureSink::Open(const char* path) {
    struct stat existing;
    const bool inPlace = stat(path, &existing) == 0 && !S_ISREG(existing.st_mode);
    if (inPlace) {
        handle = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (handle >= 0) {
            // Open, so a reader is there: from now on a full pipe holds the writing
            // (calling) thread rather than losing part of a block.
            const int fd = static_cast<int>(handle);
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        }
    } else {
        finalPath = path;
        temporaryPath = finalPath + "." + std::to_string(getpid()) + ".part";
        handle = open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    }
    if (handle < 0) {
        lastError = errno;
        Discard();
        return false;
    }
    return true;
}

bool CaptureSink::Write(const uint8_t* bytes, size_t count) {
    if (handle < 0) {
        return false;
    }
    PipeSignalHold hold;
    while (count != 0) {
        const ssize_t written = write(static_cast<int>(handle), bytes, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            lastError = written < 0 ? errno : EIO;
            hold.raised = lastError == EPIPE;
            Discard();
            return false;
        }
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
}

bool CaptureSink::Commit() {
    if (temporaryPath.empty()) {
        return handle >= 0;
    }
    if (rename(temporaryPath.c_str(), finalPath.c_str()) != 0) {
        lastError = errno;
        Discard();
        return false;
    }
    temporaryPath.clear();
    return true;
}

void CaptureSink::Discard() {
    if (handle >= 0) {
        close(static_cast<int>(handle));
        handle = -1;
    }
    if (!temporaryPath.empty()) {
        unlink(temporaryPath.c_str());
        temporaryPath.clear();
    }
}

} // namespace zv
