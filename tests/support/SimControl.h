#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace zvtest {

class SimSocket;

struct SimDevice {
    int dev = -1;
    int com = 0;
    std::string pty;
    std::string link; // "-" when the device has none
};

// One request as the simulator logged it.
struct SimLogEntry {
    uint64_t n = 0; // per device, from 0
    double t = 0;   // seconds since the simulator started
    int dev = 0;
    int cmd = 0;
    size_t len = 0;            // data bytes after the command code
    std::vector<uint8_t> head; // the first (up to 16) data bytes
    std::string mode;          // "app" or "bl"
    std::string fault;         // the applied fault kind, empty for none
};

// Client of the zvsim control channel (tests/with-zvsim.sh starts the simulator and
// sets ZVSIM_CONTROL). Command() and List() return replies as they are; the other
// calls throw std::runtime_error on an "err" reply.
class SimControl {
public:
    static constexpr int kTimeoutMs = 10000;

    // `endpoint` is "127.0.0.1:PORT".
    explicit SimControl(const std::string& endpoint, int timeoutMs = kTimeoutMs);
    ~SimControl();
    SimControl(const SimControl&) = delete;
    SimControl& operator=(const SimControl&) = delete;

    // ZVSIM_CONTROL is set (a test without it may skip itself).
    static bool Available();
    // Connects to ZVSIM_CONTROL; throws when it is not set.
    static std::unique_ptr<SimControl> FromEnvironment();

    // One line out, its one reply line back.
    std::string Command(const std::string& line);
    // One line out, the reply lines before "end" back (or just the "err" line).
    std::vector<std::string> List(const std::string& line);

    SimDevice AddDevice(int com = 0); // 0: the next free COM number
    void RemoveDevice(int dev);
    // `rule` as after "fault", e.g. "delay cmd=257 ms=300"; returns the fault id.
    int Fault(int dev, const std::string& rule);
    void Clear(int dev);
    void Reset(int dev);
    std::vector<SimLogEntry> Log(int dev, uint64_t since = 0);
    void Hangup(int dev);
    SimDevice Reconnect(int dev);
    // The reply after "ok ".
    std::string Get(int dev, const std::string& key);
    void Set(int dev, const std::string& key, const std::string& value);

private:
    std::string ReadLine();
    std::string CommandOk(const std::string& line);

    std::unique_ptr<SimSocket> socket_;
    std::string received_;
};

// The value of KEY=VALUE in a reply line, empty when absent.
std::string ReplyField(const std::string& reply, const std::string& key);

// Parses one line of the log listing (or of the --log file).
SimLogEntry ParseLogEntry(const std::string& json);

} // namespace zvtest
