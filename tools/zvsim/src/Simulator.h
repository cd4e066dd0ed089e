#pragma once

#include <signal.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ControlServer.h"
#include "Device.h"
#include "RequestLog.h"

namespace zvsim {

struct Options {
    int devices = 1;
    int com = 40;
    std::vector<std::string> links; // one per device at start, in order
    std::string linkDir;            // DIR/comN for every device without its own link
    std::optional<uint16_t> controlPort;
    std::string scenario;
    std::string logPath;
    std::string capturePath; // device K: CapturePath(capturePath, K)
    std::string infoFile;
    Timing timing;
};

// Owns the devices and the control channel and serves them from one poll loop.
class Simulator {
public:
    explicit Simulator(Options options);
    ~Simulator();

    // Sets everything up, prints the startup lines and serves until stopped.
    int Run();

    // For the control commands.
    Device* FindDevice(int dev);
    Device& AddDevice(std::optional<int> com, std::optional<std::string> link);
    void RemoveDevice(int dev);
    std::vector<Device*> Devices();
    uint64_t NextFaultId() { return nextFaultId_++; }
    TimePoint Now() const { return Clock::now(); }
    void Stop() { stopping_ = true; }
    void DevicesChanged();

private:
    void Start();
    void RunScenario();
    void Announce();
    std::vector<std::string> InfoLines() const;
    bool WriteInfoFile() const;
    void PollOnce();
    std::optional<TimePoint> NextWake() const;
    bool ComInUse(int com) const;

    Options options_;
    TimePoint start_;
    zvcapture::CaptureClock captureClock_;
    std::map<int, std::unique_ptr<Device>> devices_;
    std::unique_ptr<ControlServer> control_;
    std::unique_ptr<LogFile> logFile_;
    int nextDev_ = 0;
    uint64_t nextFaultId_ = 1;
    bool stopping_ = false;
    bool announced_ = false;
    sigset_t pollMask_{};
};

} // namespace zvsim
