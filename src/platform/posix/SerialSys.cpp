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

// An overlapped transfer emulated on a non-blocking descriptor: it makes progress
// whenever it is waited on or asked for its result.
struct AsyncBlock {
    enum State : int { Idle, Pending, Completed, Failed };
    int state;
    int fd;
    uint32_t error;
    uint32_t requested;
    uint32_t done;
    bool isWrite;
    bool signalled; // the auto-reset completion event
    uint8_t* buffer;
    IoEvent* event;
};

// Completion is tracked in the block itself; the event only has to exist.
struct IoEvent {};

struct LineSettings {
    termios attributes;
};

struct PortTimeouts {
    uint32_t writeTotalMultiplier;
    uint32_t writeTotalConstant;
};

struct PortRecords {
    AsyncBlock read;
    AsyncBlock write;
    LineSettings settings;
    PortTimeouts timeouts;
};

namespace {

constexpr uint32_t ERROR_CODE_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_CODE_BROKEN_PIPE = 109;
constexpr uint32_t ERROR_CODE_GENERIC = 31;

// A Port is its descriptor encoded in the pointer's value, never dereferenced, as a
// HANDLE is on Windows: opening allocates nothing, so it fails only where the system
// refuses. Shifted by one so that descriptor 0 is not the null "none", which decodes
// to -1 and fails every call as a closed descriptor does.
int Fd(Port* port) {
    return static_cast<int>(reinterpret_cast<uintptr_t>(port)) - 1;
}

Port* AsPort(int fd) {
    return reinterpret_cast<Port*>(static_cast<uintptr_t>(fd) + 1);
}

void Complete(AsyncBlock* t, int state, uint32_t error) {
    t->state = state;
    t->error = error;
    t->signalled = true;
}

// One non-blocking step of the transfer; leaves it Pending when the line is busy.
void Progress(AsyncBlock* t) {
    while (t->state == AsyncBlock::Pending && t->done < t->requested) {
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
            Complete(t, AsyncBlock::Failed, n == 0 ? ERROR_CODE_BROKEN_PIPE : ERROR_CODE_GENERIC);
            return;
        }
    }
    if (t->state == AsyncBlock::Pending) {
        Complete(t, AsyncBlock::Completed, 0);
    }
}

bool Start(Port* port, uint8_t* buffer, uint32_t count, AsyncBlock* t, bool isWrite,
           uint32_t* lastError) {
    *t = AsyncBlock{AsyncBlock::Pending, Fd(port), 0, count, 0, isWrite, false, buffer, t->event};
    Progress(t);
    if (t->state == AsyncBlock::Completed) {
        return true;
    }
    *lastError = t->state == AsyncBlock::Pending ? uint32_t{ERROR_CODE_IO_PENDING} : t->error;
    if (t->state == AsyncBlock::Failed) {
        t->signalled = false; // a refused request completes nothing
    }
    return false;
}

Port* CreatePortFile(const char* path, uint32_t* lastError) {
    const int fd = ::open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *lastError =
            errno == EACCES ? uint32_t{ERROR_CODE_ACCESS_DENIED} : ERROR_CODE_FILE_NOT_FOUND;
        return nullptr;
    }
    // Opening without sharing: a second holder of the port is refused.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        *lastError = ERROR_CODE_ACCESS_DENIED;
        ::close(fd);
        return nullptr;
    }
    *lastError = 0;
    return AsPort(fd);
}

bool GetPortTimeouts(Port* port, PortTimeouts* timeouts) {
    termios settings{};
    if (::tcgetattr(Fd(port), &settings) != 0) {
        return false;
    }
    *timeouts = PortTimeouts{0, 0};
    return true;
}

// Writes are bounded by the caller's wait; the driver time-out has no counterpart.
bool SetPortTimeouts(Port* port, const PortTimeouts*) {
    return ::fcntl(Fd(port), F_GETFD) != -1;
}

bool GetPortState(Port* port, LineSettings* settings) {
    return ::tcgetattr(Fd(port), &settings->attributes) == 0;
}

bool SetPortState(Port* port, const LineSettings* settings) {
    return ::tcsetattr(Fd(port), TCSANOW, &settings->attributes) == 0;
}

#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)
// An adapter's driver follows the flag with its latency timer (ftdi_sio: 1 ms while it
// is set, its own value again when it is cleared).
bool ChangeLowLatency(Port* port, bool on) {
    serial_struct serial{};
    if (::ioctl(Fd(port), TIOCGSERIAL, &serial) != 0 ||
        ((serial.flags & ASYNC_LOW_LATENCY) != 0) == on) {
        return false;
    }
    serial.flags ^= ASYNC_LOW_LATENCY;
    return ::ioctl(Fd(port), TIOCSSERIAL, &serial) == 0;
}
#else
bool ChangeLowLatency(Port*, bool) {
    return false;
}
#endif

bool SetPortLowLatency(Port* port) {
    return ChangeLowLatency(port, true);
}

void ClearPortLowLatency(Port* port) {
    ChangeLowLatency(port, false);
}

bool PurgePort(Port* port) {
    return ::tcflush(Fd(port), TCIOFLUSH) == 0;
}

bool ClearPortError(Port* port, uint32_t* inQueue, uint32_t* outQueue) {
    int input = 0;
    int output = 0;
    if (::ioctl(Fd(port), FIONREAD, &input) != 0 || ::ioctl(Fd(port), TIOCOUTQ, &output) != 0) {
        return false;
    }
    *inQueue = static_cast<uint32_t>(input);
    *outQueue = static_cast<uint32_t>(output);
    return true;
}

IoEvent* CreateCompletionToken() {
    return new (std::nothrow) IoEvent;
}

void CloseCompletionToken(IoEvent* event) {
    delete event;
}

bool StartRead(Port* port, uint8_t* buffer, uint32_t count, AsyncBlock* block,
               uint32_t* lastError) {
    return Start(port, buffer, count, block, false, lastError);
}

bool StartWrite(Port* port, const uint8_t* buffer, uint32_t count, AsyncBlock* block,
                uint32_t* lastError) {
    return Start(port, const_cast<uint8_t*>(buffer), count, block, true, lastError);
}

bool WaitForIo(AsyncBlock* t, uint32_t timeoutMs) {
    Progress(t);
    if (t->state == AsyncBlock::Pending) {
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

bool GetIoResult(Port*, AsyncBlock* t, uint32_t* bytes, uint32_t* lastError) {
    Progress(t);
    switch (t->state) {
    case AsyncBlock::Completed:
        *bytes = t->done;
        return true;
    case AsyncBlock::Pending:
        *lastError = ERROR_CODE_IO_INCOMPLETE;
        return false;
    default:
        *lastError = t->error;
        return false;
    }
}

void CancelAndWaitIo(Port*, AsyncBlock* block) {
    block->state = AsyncBlock::Idle;
}

void ClosePortFile(Port* port) {
    ::close(Fd(port));
}

constexpr SerialApi realSerial = {
    CreatePortFile,       GetPortTimeouts,
    SetPortTimeouts,      GetPortState,
    SetPortState,         SetPortLowLatency,
    ClearPortLowLatency,  PurgePort,
    ClearPortError,       CreateCompletionToken,
    CloseCompletionToken, StartRead,
    StartWrite,           WaitForIo,
    GetIoResult,          CancelAndWaitIo,
    ClosePortFile,
};

SerialApi serial = realSerial;

} // namespace

PortRecords* CreatePortRecords() {
    return new PortRecords();
}

void DestroyPortRecords(PortRecords* records) {
    delete records;
}

AsyncBlock* ReadBlock(PortRecords* records) {
    return &records->read;
}

AsyncBlock* WriteBlock(PortRecords* records) {
    return &records->write;
}

LineSettings* Settings(PortRecords* records) {
    return &records->settings;
}

PortTimeouts* Timeouts(PortRecords* records) {
    return &records->timeouts;
}

IoEvent* BlockEvent(const AsyncBlock* block) {
    return block->event;
}

void SetBlockEvent(AsyncBlock* block, IoEvent* event) {
    block->event = event;
}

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
    *timeouts = PortTimeouts{0, 2000};
}

void ApplyLineSettings(LineSettings* settings) {
    termios* t = &settings->attributes;
    ::cfmakeraw(t);
    ::cfsetispeed(t, B115200);
    ::cfsetospeed(t, B115200);
    t->c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t->c_cflag |= CS8 | CLOCAL | CREAD;
}

} // namespace sys
