#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "Bytes.h"
#include "Clock.h"

namespace zvsim {

struct Piece {
    Millis gapBefore{0}; // pause after the previous piece of the same transmission
    Bytes bytes;
};

// Bytes a device is going to send, each transmission at its own time. Once a
// transmission has started, it owns the line until its last piece is out, so
// that a split answer is never interleaved with another one.
//
// With a byte time set (wire pacing), bytes committed to the line reach the pty no
// earlier than a serial line at that rate would have carried them: byte k of a burst
// that starts at T is handed over at T + (k + 1) * byteTime, in steps of at most
// kReleaseStep so that a long answer does not cost one wakeup per byte.
class OutputQueue {
public:
    static constexpr size_t kMaxQueuedBytes = 1 << 20;
    static constexpr Clock::duration kReleaseStep = std::chrono::milliseconds(1);

    // Zero (the default): bytes go out as soon as they are due.
    void SetByteTime(Clock::duration byteTime) { byteTime_ = byteTime; }
    // Called with the bytes of each write the pty has taken, as they went.
    using WrittenHook = std::function<void(const uint8_t* data, size_t size)>;
    void OnWritten(WrittenHook hook) { written_ = std::move(hook); }

    // False (and nothing queued) when the queue is full.
    bool Schedule(TimePoint due, std::vector<Piece> pieces);
    void Clear();
    // Moves what is due onto the line and writes as much as `fd` takes.
    void Pump(TimePoint now, int fd);
    // Bytes that Schedule would still accept.
    size_t Room() const { return kMaxQueuedBytes - queuedBytes_; }
    bool HasPendingWrite() const { return !line_.empty(); }
    // Transmissions not yet wholly handed to the pty (one whose last bytes wait counts).
    size_t Pending() const {
        const bool bytesLeft = !wire_.empty() || !line_.empty();
        return waiting_.size() + (active_ || bytesLeft ? 1 : 0);
    }
    std::optional<TimePoint> NextDue() const;

private:
    struct Transmission {
        TimePoint due;
        uint64_t sequence;
        std::deque<Piece> pieces;
    };

    void MoveDuePieces(TimePoint now);
    bool StartNext(TimePoint now);
    void Release(TimePoint now);
    void Write(int fd);

    std::vector<Transmission> waiting_; // sorted by due time, then sequence
    std::optional<Transmission> active_;
    TimePoint activeNext_{};
    Bytes wire_; // paced only: committed to the line, not yet carried by it
    TimePoint wireClock_{}; // paced only: when the line has carried the last released byte
    Clock::duration byteTime_{0};
    Bytes line_; // ready for the pty, not yet taken by it
    WrittenHook written_;
    size_t queuedBytes_ = 0;
    uint64_t sequence_ = 0;
};

} // namespace zvsim
