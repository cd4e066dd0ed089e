#include "Simulator.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <system_error>

#include "Commands.h"
#include "Pty.h"

namespace zvsim {
namespace {

// Written by the handler and read by the loop in Run; volatile sig_atomic_t is a type that a
// signal handler may store to.
volatile sig_atomic_t gStopSignal = 0;

void OnStopSignal(int signal) {
    gStopSignal = signal;
}

// Stop signals are blocked except inside ppoll(), so none is lost between the
// check of the flag and the wait. Returns the mask to wait with.
sigset_t InstallSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A write to a peer that has closed then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    sigset_t waitMask;
    // waitMask receives the mask from before the block; both signals are then taken out of it, in
    // case the process was started with them blocked.
    pthread_sigmask(SIG_BLOCK, &stop, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    return waitMask;
}

// Splits the time left into whole seconds and the rest: 2.5 s become {2, 500000000}. A wake time
// already past gives zero, so ppoll() returns at once; a negative timeout would be an error.
timespec Until(TimePoint wake, TimePoint now) {
    const auto left = std::max(Clock::duration::zero(), wake - now);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds);
    return timespec{static_cast<time_t>(seconds.count()), static_cast<long>(nanoseconds.count())};
}

// The file of device `dev` under --capture PATH: PATH itself for device 0, and for the
// others PATH with "-devK" before its extension (cap.pcap: cap-dev1.pcap, ...).
std::string CapturePath(const std::string& path, int dev) {
    if (dev == 0) {
        return path;
    }
    const std::string suffix = "-dev" + std::to_string(dev);
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const bool hasExtension =
        dot != std::string::npos && dot != 0 && (slash == std::string::npos || dot > slash + 1);
    if (!hasExtension) {
        return path + suffix;
    }
    return path.substr(0, dot) + suffix + path.substr(dot);
}

} // namespace

Simulator::Simulator(Options options)
    : options_(std::move(options)), start_(Clock::now()), captureClock_(start_) {}

Simulator::~Simulator() {
    // Done here and not left to the members' own destruction, which runs in reverse order of
    // declaration and would destroy logFile_ first, while the devices' hook can still write to it.
    devices_.clear(); // removes the links
    if (announced_ && !options_.infoFile.empty()) {
        ::unlink(options_.infoFile.c_str());
    }
}

int Simulator::Run() {
    pollMask_ = InstallSignalHandlers();
    Start();
    RunScenario();
    Announce();
    while (!stopping_ && gStopSignal == 0) {
        PollOnce();
    }
    if (control_) {
        control_->Flush();
    }
    return 0;
}

Device* Simulator::FindDevice(int dev) {
    const auto device = devices_.find(dev);
    return device == devices_.end() ? nullptr : device->second.get();
}

Device& Simulator::AddDevice(std::optional<int> com, std::optional<std::string> link) {
    int number = com.value_or(options_.com);
    if (com && ComInUse(*com)) {
        throw std::runtime_error("com " + std::to_string(*com) + " is in use");
    }
    while (!com && ComInUse(number)) {
        ++number;
    }
    if (!link && !options_.linkDir.empty()) {
        link = options_.linkDir + "/com" + std::to_string(number);
    }
    Device::Hooks hooks{[this](const LogEntry& entry) {
                            if (logFile_) {
                                logFile_->Write(entry);
                            }
                        },
                        [this] { DevicesChanged(); }};
    const int dev = nextDev_;
    std::unique_ptr<zvcapture::WireCapture> capture;
    if (!options_.capturePath.empty()) {
        capture = std::make_unique<zvcapture::WireCapture>(CapturePath(options_.capturePath, dev),
                                                captureClock_);
    }
    auto device = std::make_unique<Device>(dev, number, link, start_, std::move(hooks),
                                           options_.timing, std::move(capture));
    ++nextDev_;
    Device& added = *device;
    devices_[dev] = std::move(device);
    DevicesChanged();
    return added;
}

void Simulator::RemoveDevice(int dev) {
    devices_.erase(dev);
    DevicesChanged();
}

std::vector<Device*> Simulator::Devices() {
    std::vector<Device*> devices;
    for (auto& [dev, device] : devices_) {
        devices.push_back(device.get());
    }
    return devices;
}

void Simulator::DevicesChanged() {
    if (announced_ && !WriteInfoFile()) {
        std::cerr << "zvsim: cannot update " << options_.infoFile << '\n';
    }
}

void Simulator::Start() {
    if (!options_.linkDir.empty()) {
        MakeDirectories(options_.linkDir);
    }
    if (!options_.logPath.empty()) {
        logFile_ = std::make_unique<LogFile>(options_.logPath);
    }
    for (int i = 0; i < options_.devices; ++i) {
        const auto link = static_cast<size_t>(i) < options_.links.size()
                              ? std::optional<std::string>(options_.links[static_cast<size_t>(i)])
                              : std::nullopt;
        AddDevice(std::nullopt, link);
    }
    if (options_.controlPort) {
        control_ =
            std::make_unique<ControlServer>(*options_.controlPort, [this](const std::string& line) {
                return ExecuteCommand(*this, line);
            });
    }
}

// A failing line stops the start: a demo that silently runs without its setup
// would only mislead.
void Simulator::RunScenario() {
    if (options_.scenario.empty()) {
        return;
    }
    std::ifstream in(options_.scenario);
    if (!in) {
        throw std::runtime_error("cannot read scenario " + options_.scenario);
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        ++number;
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') {
            continue;
        }
        const auto reply = ExecuteCommand(*this, line.substr(first));
        // Only the first reply line is looked at, and only for its first three letters. The line
        // number in the error counts blank and comment lines too, so it matches an editor's.
        if (!reply.empty() && reply.front().rfind("err", 0) == 0) {
            throw std::runtime_error(options_.scenario + ":" + std::to_string(number) + ": " +
                                     reply.front());
        }
    }
}

// The file first: whoever reads "ready" on stdout may look at the file next.
void Simulator::Announce() {
    if (!WriteInfoFile()) {
        throw std::runtime_error("cannot write info file " + options_.infoFile);
    }
    // Set after the first write, which must succeed; later rewrites that fail only give a warning
    // in DevicesChanged, as the devices are then in use.
    announced_ = true;
    for (const auto& line : InfoLines()) {
        std::cout << line << '\n';
    }
    std::cout.flush();
}

std::vector<std::string> Simulator::InfoLines() const {
    std::vector<std::string> lines;
    for (const auto& [dev, device] : devices_) {
        lines.push_back("device " + std::to_string(dev) + " com " + std::to_string(device->com()) +
                        " pty " + device->ptyPath() + " link " + device->linkPath());
    }
    if (control_) {
        lines.push_back("control 127.0.0.1:" + std::to_string(control_->port()));
    }
    lines.push_back("ready");
    return lines;
}

// Written beside the target and renamed, so a reader sees the old or the new file.
bool Simulator::WriteInfoFile() const {
    if (options_.infoFile.empty()) {
        return true;
    }
    const std::string temporary = options_.infoFile + ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        for (const auto& line : InfoLines()) {
            out << line << '\n';
        }
        // One test covers a failed open, write or flush, since the stream keeps its failed state.
        // The block closes the file before the rename.
        if (!out.flush()) {
            return false;
        }
    }
    return ::rename(temporary.c_str(), options_.infoFile.c_str()) == 0;
}

void Simulator::PollOnce() {
    std::vector<pollfd> fds;
    std::vector<Device*> polled;
    for (auto& [dev, device] : devices_) {
        if (!device->connected()) {
            continue;
        }
        // POLLOUT is asked for only while there is something to write; a pty that can take more
        // would otherwise end each wait at once. It merely ends the wait: OnTime runs for every
        // device below.
        const short events = static_cast<short>(POLLIN | (device->WantsWrite() ? POLLOUT : 0));
        fds.push_back(pollfd{device->pollFd(), events, 0});
        polled.push_back(device.get());
    }
    const size_t controlFirst = fds.size();
    if (control_) {
        control_->AddPollFds(fds);
    }

    const auto wake = NextWake();
    const timespec timeout = wake ? Until(*wake, Clock::now()) : timespec{};
    const int ready = ::ppoll(fds.data(), fds.size(), wake ? &timeout : nullptr, &pollMask_);
    // A stop signal ends the wait with EINTR. That is no error: the descriptors are skipped, the
    // timers still run and Run then sees the flag.
    if (ready < 0 && errno != EINTR) {
        throw std::system_error(errno, std::generic_category(), "ppoll");
    }

    const TimePoint now = Clock::now();
    // fds[i] belongs to polled[i], and the control channel's entries follow from controlFirst. The
    // devices come before Dispatch because a control command may remove one, and polled holds
    // plain pointers.
    for (size_t i = 0; ready > 0 && i < polled.size(); ++i) {
        if (fds[i].revents & POLLIN) {
            polled[i]->OnReadable(now);
        }
    }
    if (control_ && ready > 0) {
        control_->Dispatch(fds.data() + controlFirst, fds.size() - controlFirst);
    }
    for (auto& [dev, device] : devices_) {
        device->OnTime(now);
        device->FlushCapture();
    }
}

std::optional<TimePoint> Simulator::NextWake() const {
    std::optional<TimePoint> wake;
    for (const auto& [dev, device] : devices_) {
        const auto next = device->NextWake();
        if (next && (!wake || *next < *wake)) {
            wake = next;
        }
    }
    return wake;
}

bool Simulator::ComInUse(int com) const {
    for (const auto& [dev, device] : devices_) {
        if (device->com() == com) {
            return true;
        }
    }
    return false;
}

} // namespace zvsim
