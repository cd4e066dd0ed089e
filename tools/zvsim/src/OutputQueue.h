#pragma once

#include <cstdint>
#include <deque>
#include <optional>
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
class OutputQueue {
public:
    static constexpr size_t kMaxQueuedBytes = 1 << 20;

    // False (and nothing queued) when the queue is full.
    bool Schedule(TimePoint due, std::vector<Piece> pieces);
    void Clear();
    // Moves what is due onto the line and writes as much as `fd` takes.
    void Pump(TimePoint now, int fd);
    bool HasPendingWrite() const { return !line_.empty(); }
    std::optional<TimePoint> NextDue() const;

private:
    struct Transmission {
        TimePoint due;
        uint64_t sequence;
        std::deque<Piece> pieces;
    };

    void MoveDuePieces(TimePoint now);
    bool StartNext(TimePoint now);
    void Write(int fd);

    std::vector<Transmission> waiting_; // sorted by due time, then sequence
    std::optional<Transmission> active_;
    TimePoint activeNext_{};
    Bytes line_; // committed to the wire, not yet taken by the pty
    size_t queuedBytes_ = 0;
    uint64_t sequence_ = 0;
};

} // namespace zvsim
