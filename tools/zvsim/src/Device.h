#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Clock.h"
#include "DeviceModel.h"
#include "Faults.h"
#include "Frame.h"
#include "LineModes.h"
#include "OutputQueue.h"
#include "Pty.h"
#include "RequestLog.h"
#include "WireCapture.h"

namespace zvsim {

// How long the line and the firmware take; set from the command line, the same for
// every device. All zero: answers leave as soon as they are made.
struct Timing {
    uint32_t baud = 0;     // wire pacing at this rate, 10 bits a byte; 0 = unpaced
    Millis deviceDelay{0}; // processing time of every command, before its answer
    uint32_t eraseMs = 0;  // defaults of the erase-ms and sector-ms settings
    uint32_t sectorMs = 0;

    Clock::duration ByteTime() const;
};

struct DeviceCounters {
    FrameParser::Counters frames;
    uint64_t shortRequests = 0;  // frames too short to hold a command code
    uint64_t outputOverflow = 0; // answers, echoes, flood frames lost: nobody read the pty
    size_t outputPending = 0;    // transmissions (late ones too) not yet all written to the pty
    uint64_t floodFrames = 0;    // queued by the flood
    uint64_t echoedBytes = 0;    // queued as echo
};

// One simulated device: its firmware model, its faults and its end of a pty.
class Device {
public:
    struct Hooks {
        std::function<void(const LogEntry&)> logged;
        std::function<void()> plugChanged; // unplugged or plugged in again
    };

    // `capture` (may be null) receives every byte read from and written to the pty.
    Device(int dev, int com, std::optional<std::string> linkPath, TimePoint start, Hooks hooks,
           const Timing& timing = Timing{}, std::unique_ptr<zvcapture::WireCapture> capture = nullptr);

    int dev() const { return dev_; }
    int com() const { return com_; }
    bool connected() const { return pty_ != nullptr; }
    std::string ptyPath() const { return pty_ ? pty_->slavePath() : "-"; }
    std::string linkPath() const { return link_ ? link_->path() : "-"; }

    // Poll loop interface; pollFd() is -1 while unplugged.
    int pollFd() const { return pty_ ? pty_->master() : -1; }
    bool WantsWrite() const { return output_.HasPendingWrite(); }
    std::optional<TimePoint> NextWake() const;
    void OnReadable(TimePoint now);
    void OnTime(TimePoint now); // writes due output, plugs back in when it is time

    void Unplug(std::optional<Millis> reconnectAfter, TimePoint now);
    void Plug();  // a new pty; the link follows it
    void Reset(); // also echo off and no flood

    EchoMode echo() const { return echo_; }
    void SetEcho(EchoMode mode);
    // The settings of the flood under way; the defaults with rate 0 when there is none.
    const FloodSettings& flood() const { return flood_; }
    // Rate 0 stops it. False (and no flood) while unplugged: a hang-up ends a flood.
    bool SetFlood(const FloodSettings& settings, TimePoint now);

    // Writes what the capture holds; false (with a message, once) when the file fails.
    bool FlushCapture();

    DeviceModel& model() { return model_; }
    FaultSet& faults() { return faults_; }
    RequestLog& log() { return log_; }
    DeviceCounters counters() const;

private:
    void PlugAgain(TimePoint now);
    void Echo(const uint8_t* data, size_t size, TimePoint now);
    void SendFlood(TimePoint now);
    void StopFlood();
    void HandleRequest(const Bytes& payload, TimePoint now, TimePoint received);
    void Log(uint16_t code, const Bytes& data, Mode mode, const AppliedFault* fault,
             const Bytes* answer, TimePoint now);
    Response Execute(uint16_t code, const Bytes& data, const AppliedFault* fault);
    // `payload` is the answer frame's payload as WirePayload made it.
    void Answer(const Bytes& payload, Millis busy, const AppliedFault* fault, uint16_t previousCode,
                TimePoint received);

    int dev_;
    int com_;
    TimePoint start_;
    Hooks hooks_;
    std::unique_ptr<zvcapture::WireCapture> capture_; // before the pty: Plug breaks its line
    bool captureFailed_ = false;
    std::unique_ptr<Pty> pty_;
    std::unique_ptr<Link> link_;
    DeviceModel model_;
    FaultSet faults_;
    FrameParser parser_;
    OutputQueue output_;
    RequestLog log_;
    Clock::duration byteTime_{0};
    Millis deviceDelay_{0};
    TimePoint inputClock_{}; // paced only: when the line has carried the last byte read
    TimePoint busyUntil_{};
    std::optional<TimePoint> plugAt_;
    std::optional<uint16_t> previousCode_;
    uint64_t shortRequests_ = 0;
    uint64_t outputOverflow_ = 0;
    EchoMode echo_ = EchoMode::Off;
    uint64_t echoedBytes_ = 0;
    FloodSettings flood_;
    FloodSchedule floodSchedule_;
    Bytes floodFrame_;
    uint64_t floodFrames_ = 0;
};

} // namespace zvsim
