#include "platform/SerialSys.h"
#include "platform/posix/SerialCalls.h"

#include <fcntl.h>
#if defined(__linux__)
#include <linux/serial.h>
#endif
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace sys {

// A descriptor opened non-blocking: a transfer is over when its call returns, so no
// transfer outlives its Read or Write.
struct Port {
    int fd = -1;
};

namespace {

// open and ioctl take variable arguments: the table holds the forms used here.
int OpenFile(const char* path, int flags) {
    return ::open(path, flags);
}

int Control(int fd, unsigned long request, void* argument) {
    return ::ioctl(fd, request, argument);
}

constexpr SerialCalls realCalls = {
    OpenFile, ::flock, ::tcgetattr, ::tcsetattr, ::tcflush,
    Control,  ::read,  ::write,     ::poll,      ::close,
};

SerialCalls calls = realCalls;

int64_t NowMs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t{now.tv_sec} * 1000 + now.tv_nsec / 1000000;
}

// Waits up to `timeoutMs` for the descriptor to become ready for `events`: 1 ready, 0
// timed out, -1 the line failed (hung up, an error on it).
int WaitReady(int fd, short events, int64_t timeoutMs) {
    const int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        const int64_t left = deadline - NowMs();
        pollfd ready{fd, events, 0};
        const int n = calls.poll(&ready, 1, static_cast<int>(left > 0 ? left : 0));
        if (n > 0) {
            return (ready.revents & events) != 0 ? 1 : -1;
        }
        if (n == 0 || errno != EINTR) {
            return n == 0 ? 0 : -1;
        }
    }
}

// No sharing: a second holder of the port is refused, whether it holds the lock (another
// handle, another program of ours) or the terminal's exclusive mode (EBUSY).
ResultCode OpenPort(Port* port, const char* path) {
    const int fd = calls.open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return errno == EACCES || errno == EPERM || errno == EBUSY ? ZOBA_DI_PortAccessDenied
                                                                   : ZOBA_DI_PortOpenFailed;
    }
    if (calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        calls.close(fd);
        return ZOBA_DI_PortAccessDenied;
    }
    port->fd = fd;
    return ZOBA_DI_OK;
}

// A terminal keeps its read time-outs (VMIN, VTIME) among its attributes, so a file whose
// attributes cannot be read is refused at the time-outs, as on Windows; a write needs no
// driver time-out, since Write bounds its own wait. So only -16 and -2 come from here.
ResultCode ConfigurePort(Port* port) {
    termios t{};
    if (calls.tcgetattr(port->fd, &t) != 0) {
        return ZOBA_DI_PortGetTimeoutsFailed;
    }
    ::cfmakeraw(&t);
    ::cfsetispeed(&t, B115200);
    ::cfsetospeed(&t, B115200);
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
    t.c_cflag |= CS8 | CLOCAL | CREAD;
    // A read with nothing there then fails with EAGAIN (the descriptor does not block),
    // where VMIN 0 would return 0: end of file stays the sign of a line that is gone.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return calls.tcsetattr(port->fd, TCSANOW, &t) == 0 ? ZOBA_DI_OK : ZOBA_DI_PortSetStateFailed;
}

#if defined(TIOCGSERIAL) && defined(TIOCSSERIAL) && defined(ASYNC_LOW_LATENCY)
// An adapter's driver follows the flag with its latency timer (ftdi_sio: 1 ms while it
// is set, its own value again when it is cleared).
bool ChangeLowLatency(Port* port, bool on) {
    serial_struct serial{};
    if (calls.ioctl(port->fd, TIOCGSERIAL, &serial) != 0 ||
        ((serial.flags & ASYNC_LOW_LATENCY) != 0) == on) {
        return false;
    }
    serial.flags ^= ASYNC_LOW_LATENCY;
    return calls.ioctl(port->fd, TIOCSSERIAL, &serial) == 0;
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

void PurgePort(Port* port) {
    calls.tcflush(port->fd, TCIOFLUSH);
}

bool QueryPortQueues(Port* port, uint32_t* inQueue, uint32_t* outQueue) {
    int input = 0;
    int output = 0;
    if (calls.ioctl(port->fd, FIONREAD, &input) != 0 ||
        calls.ioctl(port->fd, TIOCOUTQ, &output) != 0) {
        return false;
    }
    *inQueue = static_cast<uint32_t>(input);
    *outQueue = static_cast<uint32_t>(output);
    return true;
}

ResultCode PrepareTransfers(Port*) {
    return ZOBA_DI_OK;
}

// Reads what has arrived, up to `count`, waiting for it only when none has. End of file
// is the far end of the line gone: a failure, not an empty read.
ResultCode ReadPort(Port* port, uint8_t* buffer, uint32_t count, uint32_t waitMs,
                    uint32_t* bytesRead) {
    if (count == 0) {
        *bytesRead = 0;
        return ZOBA_DI_OK;
    }
    bool waited = false;
    for (;;) {
        const ssize_t n = calls.read(port->fd, buffer, count);
        if (n > 0) {
            *bytesRead = static_cast<uint32_t>(n);
            return ZOBA_DI_OK;
        }
        if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            return ZOBA_DI_PortReadFailed;
        }
        if (errno == EAGAIN) {
            if (waited) {
                return ZOBA_DI_PortReadTimeout;
            }
            waited = true;
            if (WaitReady(port->fd, POLLIN, waitMs) == 0) {
                return ZOBA_DI_PortReadTimeout;
            }
        }
    }
}

bool ReadInProgress(Port*) {
    return false;
}

// The kernel takes the bytes at once while its buffer has room; only a full buffer
// makes this wait, for room for the rest. What has not gone to the kernel by the end of
// the wait is not sent.
ResultCode WritePort(Port* port, const uint8_t* bytes, uint32_t count, uint32_t waitMs) {
    const int64_t deadline = NowMs() + waitMs;
    uint32_t done = 0;
    while (done < count) {
        const ssize_t n = calls.write(port->fd, bytes + done, count - done);
        if (n > 0) {
            done += static_cast<uint32_t>(n);
            continue;
        }
        if (n == 0) {
            return ZOBA_DI_PortWriteIncomplete;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN) {
            return done == 0 ? ZOBA_DI_PortWriteFailed : ZOBA_DI_PortWriteResultFailed;
        }
        const int ready = WaitReady(port->fd, POLLOUT, deadline - NowMs());
        if (ready == 0) {
            return ZOBA_DI_PortWriteTimeout;
        }
        if (ready < 0) {
            return ZOBA_DI_PortWriteResultFailed;
        }
    }
    return ZOBA_DI_OK;
}

bool WriteInProgress(Port*) {
    return false;
}

void ClosePort(Port* port) {
    if (port->fd >= 0) {
        calls.close(port->fd);
        port->fd = -1;
    }
}

constexpr SerialApi realSerial = {
    OpenPort,       ConfigurePort,   SetPortLowLatency, ClearPortLowLatency,
    PurgePort,      QueryPortQueues, PrepareTransfers,  ReadPort,
    ReadInProgress, WritePort,       WriteInProgress,   ClosePort,
};

SerialApi serial = realSerial;

} // namespace

Port* CreatePort() {
    return new Port();
}

void DestroyPort(Port* port) {
    delete port;
}

SerialApi& Serial() {
    return serial;
}

const SerialApi& RealSerial() {
    return realSerial;
}

SerialCalls& Calls() {
    return calls;
}

const SerialCalls& RealCalls() {
    return realCalls;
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

} // namespace sys
