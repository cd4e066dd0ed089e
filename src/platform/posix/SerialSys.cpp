#include "platform/SerialSys.h"

#include <fcntl.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace sys {
namespace {

constexpr uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_CODE_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_CODE_GENERIC = 31;

// An overlapped transfer emulated on a non-blocking descriptor: it makes progress
// whenever it is waited on or asked for its result.
struct PosixTransfer {
    enum State : int { Idle, Pending, Completed, Failed };
    int state;
    int fd;
    uint32_t error;
    uint32_t requested;
    uint32_t done;
    bool isWrite;
    bool signalled; // the auto-reset completion event
    uint8_t* buffer;
};
static_assert(sizeof(PosixTransfer) <= sizeof(AsyncBlock::raw), "transfer fits");
static_assert(sizeof(termios) <= sizeof(LineSettings::raw), "termios fits");

struct PosixTimeouts {
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
};

int Fd(void* handle) {
    return static_cast<int>(reinterpret_cast<intptr_t>(handle));
}

void* Handle(int fd) {
    return reinterpret_cast<void*>(static_cast<intptr_t>(fd));
}

PosixTransfer* Transfer(AsyncBlock* block) {
    return reinterpret_cast<PosixTransfer*>(block->raw);
}

void Complete(PosixTransfer* t, int state, uint32_t error) {
    t->state = state;
    t->error = error;
    t->signalled = true;
}

// One non-blocking step of the transfer; leaves it Pending when the line is busy.
void Progress(PosixTransfer* t) {
    while (t->state == PosixTransfer::Pending && t->done < t->requested) {
        const size_t left = t->requested - t->done;
        const ssize_t n = t->isWrite ? ::write(t->fd, t->buffer + t->done, left)
                                     : ::read(t->fd, t->buffer + t->done, left);
        if (n > 0) {
            t->done += static_cast<uint32_t>(n);
            if (!t->isWrite) {
                break; // a read delivers what has arrived
            }
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            return;
        } else {
            // A read of 0 bytes is end-of-file: the far end of the line is gone.
            Complete(t, PosixTransfer::Failed,
                     n == 0 ? ERROR_CODE_BROKEN_PIPE : ERROR_CODE_GENERIC);
            return;
        }
    }
    if (t->state == PosixTransfer::Pending) {
        Complete(t, PosixTransfer::Completed, 0);
    }
}

bool Start(void* handle, uint8_t* buffer, uint32_t count, AsyncBlock* block, bool isWrite,
           uint32_t* lastError) {
    PosixTransfer* t = Transfer(block);
    *t = PosixTransfer{PosixTransfer::Pending, Fd(handle), 0, count, 0, isWrite, false, buffer};
    Progress(t);
    if (t->state == PosixTransfer::Completed) {
        return true;
    }
    *lastError = t->state == PosixTransfer::Pending ? uint32_t{ERROR_CODE_IO_PENDING} : t->error;
    if (t->state == PosixTransfer::Failed) {
        t->signalled = false; // a refused request completes nothing
    }
    return false;
}

void* CreatePortFile(const char* path, uint32_t* lastError) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *lastError =
            errno == EACCES ? uint32_t{ERROR_CODE_ACCESS_DENIED} : ERROR_CODE_FILE_NOT_FOUND;
        return INVALID_PORT_HANDLE;
    }
    // Opening without sharing: a second holder of the port is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *lastError = ERROR_CODE_ACCESS_DENIED;
        ::close(fd);
        return INVALID_PORT_HANDLE;
    }
    *lastError = 0;
    return Handle(fd);
}

bool GetPortTimeouts(void* handle, PortTimeouts* timeouts) {
    termios settings{};
    if (::tcgetattr(Fd(handle), &settings) != 0) {
        return false;
    }
    *reinterpret_cast<PosixTimeouts*>(timeouts->raw) = PosixTimeouts{0, 0};
    return true;
}

// Writes are bounded by the caller's wait; the driver time-out has no counterpart.
bool SetPortTimeouts(void* handle, const PortTimeouts*) {
    return ::fcntl(Fd(handle), F_GETFD) != -1;
}

bool GetPortState(void* handle, LineSettings* settings) {
    return ::tcgetattr(Fd(handle), reinterpret_cast<termios*>(settings->raw)) == 0;
}

bool SetPortState(void* handle, const LineSettings* settings) {
    return ::tcsetattr(Fd(handle), TCSANOW, reinterpret_cast<const termios*>(settings->raw)) == 0;
}

bool SetPortLowLatency(void* handle) {
#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)
    serial_struct serial{};
    if (::ioctl(Fd(handle), TIOCGSERIAL, &serial) != 0) {
        return false;
    }
    serial.flags |= ASYNC_LOW_LATENCY;
    return ::ioctl(Fd(handle), TIOCSSERIAL, &serial) == 0;
#else
    (void)handle;
    return false;
#endif
}

bool PurgePort(void* handle) {
    return ::tcflush(Fd(handle), TCIOFLUSH) == 0;
}

bool ClearPortError(void* handle, uint32_t* inQueue, uint32_t* outQueue) {
    int input = 0;
    int output = 0;
    if (::ioctl(Fd(handle), FIONREAD, &input) != 0 || ::ioctl(Fd(handle), TIOCOUTQ, &output) != 0) {
        return false;
    }
    *inQueue = static_cast<uint32_t>(input);
    *outQueue = static_cast<uint32_t>(output);
    return true;
}

// Completion is tracked in the block itself; the event only has to exist.
void* CreateCompletionToken() {
    return new (std::nothrow) char(0);
}

void CloseCompletionToken(void* event) {
    delete static_cast<char*>(event);
}

bool StartRead(void* handle, uint8_t* buffer, uint32_t count, AsyncBlock* block,
               uint32_t* lastError) {
    return Start(handle, buffer, count, block, false, lastError);
}

bool StartWrite(void* handle, const uint8_t* buffer, uint32_t count, AsyncBlock* block,
                uint32_t* lastError) {
    return Start(handle, const_cast<uint8_t*>(buffer), count, block, true, lastError);
}

bool WaitForIo(AsyncBlock* block, uint32_t timeoutMs) {
    PosixTransfer* t = Transfer(block);
    Progress(t);
    if (t->state == PosixTransfer::Pending) {
        pollfd ready{t->fd, static_cast<short>(t->isWrite ? POLLOUT : POLLIN), 0};
        if (::poll(&ready, 1, static_cast<int>(timeoutMs)) > 0) {
            Progress(t);
        }
    }
    if (!t->signalled) {
        return false;
    }
    t->signalled = false;
    return true;
}

bool GetIoResult(void*, AsyncBlock* block, uint32_t* bytes, uint32_t* lastError) {
    PosixTransfer* t = Transfer(block);
    Progress(t);
    switch (t->state) {
    case PosixTransfer::Completed:
        *bytes = t->done;
        return true;
    case PosixTransfer::Pending:
        *lastError = ERROR_CODE_IO_INCOMPLETE;
        return false;
    default:
        *lastError = t->error;
        return false;
    }
}

void CancelAndWaitIo(void*, AsyncBlock* block) {
    Transfer(block)->state = PosixTransfer::Idle;
}

void ClosePortFile(void* handle) {
    ::close(Fd(handle));
}

constexpr SerialApi realSerial = {
    CreatePortFile,
    GetPortTimeouts,
    SetPortTimeouts,
    GetPortState,
    SetPortState,
    SetPortLowLatency,
    PurgePort,
    ClearPortError,
    CreateCompletionToken,
    CloseCompletionToken,
    StartRead,
    StartWrite,
    WaitForIo,
    GetIoResult,
    CancelAndWaitIo,
    ClosePortFile,
};

SerialApi serial = realSerial;

} // namespace

void* const INVALID_PORT_HANDLE = reinterpret_cast<void*>(static_cast<intptr_t>(-1));

SerialApi& Serial() {
    return serial;
}

const SerialApi& RealSerial() {
    return realSerial;
}

// A device file named for the port (a USB adapter's /dev/ttyUSB0, a by-id link) comes
// before the numbered convention. One that does not fit is not cut to another path:
// the empty path fails to open like a missing port.
void BuildPortPath(int32_t portNumber, char* path, size_t capacity) {
    char variable[32];
    std::snprintf(variable, sizeof variable, "ZAVURUDIV_COM%d", static_cast<int>(portNumber));
    const char* named = std::getenv(variable);
    if (named != nullptr) {
        const int length = std::snprintf(path, capacity, "%s", named);
        if (length < 0 || static_cast<size_t>(length) >= capacity) {
            path[0] = '\0';
        }
        return;
    }
    std::snprintf(path, capacity, "/dev/ttyS%lld", static_cast<long long>(portNumber) - 1);
}

void ApplyWriteTimeouts(PortTimeouts* timeouts) {
    *reinterpret_cast<PosixTimeouts*>(timeouts->raw) = PosixTimeouts{0, 2000};
}

void ApplyLineSettings(LineSettings* settings) {
    auto* t = reinterpret_cast<termios*>(settings->raw);
    ::cfmakeraw(t);
    ::cfsetispeed(t, B115200);
    ::cfsetospeed(t, B115200);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
}

} // namespace sys
