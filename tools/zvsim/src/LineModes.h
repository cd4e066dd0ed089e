#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "Bytes.h"
#include "Clock.h"
#include "Frame.h"

namespace zvsim {

// What becomes of the bytes the device reads from its pty. An echo is the bytes of one
// read, unchanged and whole, queued like an answer (pacing and the output limit apply).
enum class EchoMode {
    Off,    // the firmware alone sees them
    Only,   // each read goes back and no further: no frame, no log entry, no answer
            // (a loopback plug, or a cable with no device at its end)
    Answer, // each read goes back at once, before any answer to it, and the firmware then
            // handles it as usual (a half-duplex adapter with the device behind it)
};

const char* EchoModeName(EchoMode mode);

constexpr uint32_t kMaxFloodRate = 100000;
constexpr size_t kMaxFloodData = kMaxPayload - 3; // after the echoed code and the status

// Unsolicited answer frames, well-formed, at a fixed rate and whatever the requests do.
// Each frame echoes `code` with status 0 and `dataLength` data bytes, byte i = i mod 256.
struct FloodSettings {
    uint32_t rate = 0; // frames a second, up to kMaxFloodRate; 0: no flood
    uint16_t code = 0x0999;
    size_t dataLength = 16; // at most kMaxFloodData
};

Bytes FloodFrame(const FloodSettings& settings);

// When the frames of a flood are due: frame k (from 0) at start + k / rate, computed
// without drift. A late wake takes every frame due by then, so the average rate holds,
// but never more than one second's worth: after a longer stall the schedule starts
// again from that wake instead of making the stall up.
class FloodSchedule {
public:
    // The loop wakes at most once per kWakeStep for a flood, so a high rate costs a
    // burst of frames per wake rather than a wake per frame.
    static constexpr Clock::duration kWakeStep = std::chrono::milliseconds(1);

    void Start(uint32_t rate, TimePoint now); // rate > 0
    void Stop() { rate_ = 0; }
    bool running() const { return rate_ != 0; }
    // The number of frames due by `now`; the schedule moves past them.
    uint64_t TakeDue(TimePoint now);
    std::optional<TimePoint> NextWake() const;

private:
    void Advance();

    uint32_t rate_ = 0;
    // One second / rate, rounded down; the ticks the rounding left of each second are
    // added one at a time, whenever `rate_` frames have gathered one (Bresenham).
    Clock::duration period_{0};
    Clock::rep remainder_ = 0;
    Clock::rep error_ = 0;
    TimePoint next_{};
    TimePoint lastTake_{};
};

} // namespace zvsim
