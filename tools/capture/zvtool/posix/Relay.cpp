#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <system_error>
#include <vector>

#include "CaptureFile.h"
#include "Failure.h"
#include "Fd.h"
#include "FrameSplitter.h"
#include "Sniff.h"
#include "SymbolicLink.h"

namespace zvtool {
namespace {

using zvcapture::Direction;
using zvcommon::Fd;

// While the host has the port closed, the pseudo-terminal reports a hang-up at once on
// every poll; the relay then looks again after this long rather than spin.
constexpr int kHostAbsentPollMs = 2;
// A side that takes no bytes for this long is stuck: the relay ends rather than hang.
constexpr int kWriteStallMs = 2000;
// A stalled write looks at the stop signals this often.
constexpr int kWriteSliceMs = 50;
constexpr size_t kReadChunk = 4096;

int stopPipe[2] = {-1, -1};
volatile sig_atomic_t stopSignal = 0;

extern "C" void OnStopSignal(int signal) {
    stopSignal = signal;
    const char byte = 0;
    const int saved = errno;
    (void)!write(stopPipe[1], &byte, 1);
    errno = saved;
}

std::string SystemError(const std::string& what) {
    return what + ": " + std::generic_category().message(errno);
}

// 115200 8N1, raw, no flow control: the line as the library sets it.
void SetRawLine(int fd, const std::string& what) {
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        throw Failure(ExitCode::LibraryFailure, SystemError("cannot read the line settings of " + what));
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS | CSIZE);
    settings.c_cflag |= CS8 | CLOCAL | CREAD;
    settings.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
    cfsetispeed(&settings, B115200);
    cfsetospeed(&settings, B115200);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) {
        throw Failure(ExitCode::LibraryFailure, SystemError("cannot set up " + what));
    }
}

Fd OpenDevice(const std::string& path) {
    Fd fd(open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsOpen()) {
        throw Failure(ExitCode::LibraryFailure, SystemError("cannot open the device " + path));
    }
    SetRawLine(fd.Get(), "the device " + path);
    tcflush(fd.Get(), TCIOFLUSH);
    return fd;
}

// The master of a new pseudo-terminal. Its line is made raw before any host opens the
// slave: a cooked line would echo the device's bytes back to it.
Fd OpenPseudoTerminal(std::string& slave) {
    Fd fd(posix_openpt(O_RDWR | O_NOCTTY));
    if (!fd.IsOpen() || grantpt(fd.Get()) != 0 || unlockpt(fd.Get()) != 0) {
        throw Failure(ExitCode::LibraryFailure, SystemError("cannot create a pseudo-terminal"));
    }
    char name[64];
    if (ptsname_r(fd.Get(), name, sizeof name) != 0) {
        throw Failure(ExitCode::LibraryFailure, SystemError("cannot name the pseudo-terminal"));
    }
    slave = name;
    fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) | O_NONBLOCK);
    fcntl(fd.Get(), F_SETFD, FD_CLOEXEC);
    SetRawLine(fd.Get(), "the pseudo-terminal");
    // A master whose slave was never opened reports no hang-up; once the slave has been
    // opened and closed, it does until a host opens it. Opening it once here makes "no
    // host" look the same before the first host as after one.
    const Fd once(open(name, O_RDWR | O_NOCTTY | O_CLOEXEC));
    return fd;
}

// The host's name for the pseudo-terminal; a symbolic link there from an earlier run is
// replaced, anything else is left alone.
void PointHostLink(zvcommon::SymbolicLink& link, const std::string& target) {
    struct stat existing{};
    if (lstat(link.path().c_str(), &existing) == 0 && !S_ISLNK(existing.st_mode)) {
        throw UsageError("--link " + link.path() + " exists and is no symbolic link");
    }
    try {
        link.PointTo(target);
    } catch (const std::system_error& error) {
        throw Failure(ExitCode::File, "cannot link " + link.path() + ": " + error.code().message());
    }
}

// Catches Ctrl-C, SIGTERM and SIGHUP for the relay's time. zvtool's interrupt thread
// waits for SIGINT with it blocked; a signal sent to the process goes to a thread that
// does not block it before one that waits for it (Linux picks the main thread first),
// so unblocking it here makes the relay, not that thread, take it.
class StopSignals {
public:
    StopSignals() {
        if (pipe(stopPipe) != 0) {
            throw Failure(ExitCode::LibraryFailure, SystemError("cannot create a pipe"));
        }
        for (const int fd : stopPipe) {
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
            fcntl(fd, F_SETFD, FD_CLOEXEC);
        }
        struct sigaction action{};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &action, &saved_[i]);
        }
        sigset_t set;
        sigemptyset(&set);
        for (const int signal : kSignals) {
            sigaddset(&set, signal);
        }
        pthread_sigmask(SIG_UNBLOCK, &set, &savedMask_);
    }
    ~StopSignals() {
        pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
        for (size_t i = 0; i < kSignals.size(); ++i) {
            sigaction(kSignals[i], &saved_[i], nullptr);
        }
        close(stopPipe[0]);
        close(stopPipe[1]);
        stopPipe[0] = stopPipe[1] = -1;
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;
    int fd() const { return stopPipe[0]; }

private:
    static constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};
    std::array<struct sigaction, 3> saved_{};
    sigset_t savedMask_{};
};

// One direction's bytes cut into the capture's packets.
class CaptureSide {
public:
    CaptureSide(Direction direction, zvcapture::CaptureWriter& writer, RelayCounts& counts)
        : direction_(direction), writer_(writer), counts_(counts) {}

    void Add(uint64_t microseconds, const uint8_t* data, size_t size) {
        counts_.bytes[Index()] += size;
        pieces_.clear();
        splitter_.Feed(data, size, pieces_);
        for (const zvcapture::Piece& piece : pieces_) {
            Write(microseconds, piece);
        }
    }

    void Finish(uint64_t microseconds) {
        if (std::optional<zvcapture::Piece> cut = splitter_.Flush()) {
            Write(microseconds, *cut);
        }
    }

private:
    size_t Index() const { return static_cast<size_t>(direction_); }

    void Write(uint64_t microseconds, const zvcapture::Piece& piece) {
        writer_.Add(direction_, microseconds, piece.bytes.data(), piece.bytes.size());
        if (piece.kind == zvcapture::PieceKind::Frame &&
            zvcapture::CheckFrame(piece.bytes) == zvcapture::FrameCheck::Good) {
            ++counts_.frames[Index()];
        } else {
            counts_.invalidBytes += piece.bytes.size();
        }
    }

    Direction direction_;
    zvcapture::CaptureWriter& writer_;
    RelayCounts& counts_;
    zvcapture::FrameSplitter splitter_;
    std::vector<zvcapture::Piece> pieces_;
};

enum class WriteResult { Done, Gone, Stalled, Stopped };

// Whether a host has the pseudo-terminal's slave open: with none, the master reports a
// hang-up.
bool HostPresent(int master) {
    pollfd fd{master, POLLOUT, 0};
    return poll(&fd, 1, 0) >= 0 && (fd.revents & POLLHUP) == 0;
}

// Writes it all, in slices that watch `stop`: a stop signal is answered even while a side
// takes no bytes, and a hang-up (the host closed the port meanwhile) ends the write.
WriteResult WriteAll(int fd, const uint8_t* data, size_t size, int stop) {
    int waitedMs = 0;
    while (size > 0) {
        const ssize_t n = write(fd, data, size);
        if (n > 0) {
            data += n;
            size -= static_cast<size_t>(n);
            waitedMs = 0;
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            return WriteResult::Gone;
        }
        if (waitedMs >= kWriteStallMs) {
            return WriteResult::Stalled;
        }
        pollfd fds[2] = {{fd, POLLOUT, 0}, {stop, POLLIN, 0}};
        const int ready = poll(fds, 2, kWriteSliceMs);
        waitedMs += kWriteSliceMs;
        if (stopSignal != 0 || (fds[1].revents & POLLIN) != 0) {
            return WriteResult::Stopped;
        }
        if (ready > 0 && (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return WriteResult::Gone;
        }
    }
    return WriteResult::Done;
}

class Relay {
public:
    Relay(const RelayOptions& options, int device, int host, int stop,
          zvcapture::CaptureWriter& writer, RelayCounts& counts)
        : options_(options), device_(device), host_(host), stop_(stop), writer_(writer),
          toDevice_(Direction::HostToDevice, writer, counts),
          toHost_(Direction::DeviceToHost, writer, counts), counts_(counts) {}

    void Run() {
        std::vector<uint8_t> buffer(kReadChunk);
        bool hostPresent = false;
        bool hostSeen = false;
        bool lookAtHost = true;
        for (;;) {
            pollfd fds[3] = {{stop_, POLLIN, 0},
                             {device_, POLLIN, 0},
                             {lookAtHost ? host_ : -1, POLLIN, 0}};
            const int ready = poll(fds, 3, lookAtHost ? -1 : kHostAbsentPollMs);
            if (ready < 0 && errno != EINTR) {
                counts_.ending = SystemError("poll failed");
                return;
            }
            if (stopSignal != 0 || (fds[0].revents & POLLIN) != 0) {
                counts_.ending = stopSignal == SIGINT ? "interrupted" : "stopped by a signal";
                return;
            }
            if ((fds[1].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0) {
                if (!Pass(device_, host_, toHost_, buffer, true)) {
                    return;
                }
            }
            if (!lookAtHost) {
                lookAtHost = true;
                continue;
            }
            const short hostEvents = fds[2].revents;
            if ((hostEvents & POLLIN) != 0) {
                hostPresent = hostSeen = true;
                if (!Pass(host_, device_, toDevice_, buffer, false)) {
                    return;
                }
                continue;
            }
            if ((hostEvents & POLLHUP) != 0) {
                if (hostPresent && options_.once) {
                    counts_.ending = "the host closed the port";
                    return;
                }
                hostPresent = false;
                lookAtHost = false;
            } else if (ready > 0 && hostSeen) {
                hostPresent = true;
            }
        }
    }

private:
    // Forwards first and captures after, so that the capture adds nothing to the round
    // trip. Device bytes with no host to take them are captured and dropped, as a closed
    // port drops what arrives. False when the relay ends.
    bool Pass(int from, int to, CaptureSide& side, std::vector<uint8_t>& buffer, bool fromDevice) {
        const ssize_t n = read(from, buffer.data(), buffer.size());
        const uint64_t now = clock_.Microseconds(zvcapture::CaptureClock::Monotonic::now());
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) {
            return true;
        }
        if (n <= 0) {
            if (fromDevice) {
                counts_.ending = "the device went away";
                return false;
            }
            return true; // the host closed the port; the next poll sees the hang-up
        }
        const auto size = static_cast<size_t>(n);
        WriteResult written = WriteResult::Gone;
        if (!fromDevice || HostPresent(to)) {
            written = WriteAll(to, buffer.data(), size, stop_);
        }
        if (fromDevice && written == WriteResult::Gone) {
            counts_.dropped += size;
        }
        side.Add(now, buffer.data(), size);
        FlushCapture();
        switch (written) {
        case WriteResult::Done:
            return true;
        case WriteResult::Stopped:
            counts_.ending = stopSignal == SIGINT ? "interrupted" : "stopped by a signal";
            return false;
        case WriteResult::Gone:
            if (fromDevice) {
                return true;
            }
            counts_.ending = "the device went away";
            return false;
        case WriteResult::Stalled:
            break;
        }
        counts_.ending = fromDevice ? "the host took no bytes for 2 s"
                                    : "the device took no bytes: it went away or is stuck";
        return false;
    }

    // A failed write of the capture is told at once; the relay goes on without it, so that
    // the host's session is not cut.
    void FlushCapture() {
        if (!writer_.Flush() && counts_.captureError.empty()) {
            counts_.captureError = "cannot write the capture file " + options_.capture + ": " +
                                   writer_.error();
            std::fprintf(stderr, "zvtool: %s; relaying goes on without capturing\n",
                         counts_.captureError.c_str());
            std::fflush(stderr);
        }
    }

public:
    void Finish() {
        const uint64_t now = clock_.Microseconds(zvcapture::CaptureClock::Monotonic::now());
        toDevice_.Finish(now);
        toHost_.Finish(now);
        FlushCapture();
    }

private:
    const RelayOptions& options_;
    int device_;
    int host_;
    int stop_;
    zvcapture::CaptureWriter& writer_;
    zvcapture::CaptureClock clock_;
    CaptureSide toDevice_;
    CaptureSide toHost_;
    RelayCounts& counts_;
};

} // namespace

RelayCounts RunRelay(const RelayOptions& options) {
    RelayCounts counts;
    // The capture file is touched only once the device, the pseudo-terminal and the link
    // are there: a relay that cannot start leaves an earlier capture as it was.
    const Fd device(OpenDevice(options.device));
    std::string slave;
    const Fd host(OpenPseudoTerminal(slave));
    const StopSignals signals;
    zvcommon::SymbolicLink link(options.link);
    PointHostLink(link, slave);
    std::optional<zvcapture::CaptureWriter> writer;
    try {
        writer.emplace(options.capture);
    } catch (const std::exception& error) {
        throw FileError(error.what());
    }
    std::fprintf(stderr, "zvtool: relaying %s at %s (%s), capturing to %s; Ctrl-C ends\n",
                 options.device.c_str(), options.link.c_str(), slave.c_str(),
                 options.capture.c_str());
    std::fflush(stderr);
    Relay relay(options, device.Get(), host.Get(), signals.fd(), *writer, counts);
    relay.Run();
    relay.Finish();
    counts.packets = writer->packets();
    stopSignal = 0;
    return counts;
}

} // namespace zvtool
