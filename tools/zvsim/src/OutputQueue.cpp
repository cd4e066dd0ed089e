/*
 * Carries bytes from scheduled transmissions to a pty in stages: waiting_, then active_, then
 * wire_ when a byte time is set, then line_. Pump works through the stages in that order, so a
 * byte that falls due can reach the fd in the same call. NextDue tells the caller when to pump
 * again for timed work; bytes held up by the fd show in HasPendingWrite instead. queuedBytes_
 * covers the stages together, from Schedule until the pty takes the bytes.
 */
#include "OutputQueue.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace zvsim {

bool OutputQueue::Schedule(TimePoint due, std::vector<Piece> pieces) {
    if (pieces.empty()) {
        return true;
    }
    size_t size = 0;
    for (const auto& piece : pieces) {
        size += piece.bytes.size();
    }
    if (queuedBytes_ + size > kMaxQueuedBytes) {
        return false;
    }
    queuedBytes_ += size;
    Transmission transmission{due, sequence_++, std::deque<Piece>(pieces.begin(), pieces.end())};
    const auto earlier = [](const Transmission& a, const Transmission& b) {
        return a.due < b.due || (a.due == b.due && a.sequence < b.sequence);
    };
    // The sequence breaks ties, so transmissions due at the same time go out in the order they
    // were scheduled.
    waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), transmission, earlier),
                    std::move(transmission));
    return true;
}

void OutputQueue::Clear() {
    waiting_.clear();
    active_.reset();
    wire_.clear();
    line_.clear();
    queuedBytes_ = 0;
}

void OutputQueue::Pump(TimePoint now, int fd) {
    MoveDuePieces(now);
    Release(now);
    Write(fd);
}

std::optional<TimePoint> OutputQueue::NextDue() const {
    std::optional<TimePoint> next;
    if (active_) {
        // A started transmission blocks the waiting ones, so their due times don't matter until it
        // ends.
        next = activeNext_;
    } else if (!waiting_.empty()) {
        next = waiting_.front().due;
    }
    if (!wire_.empty()) {
        // The next step, or the last byte if it comes sooner; at least one byte.
        const auto all = byteTime_ * static_cast<Clock::rep>(wire_.size());
        const TimePoint release = wireClock_ + std::max(byteTime_, std::min(kReleaseStep, all));
        next = next ? std::min(*next, release) : release;
    }
    return next;
}

void OutputQueue::MoveDuePieces(TimePoint now) {
    while ((active_ || StartNext(now)) && activeNext_ <= now) {
        Piece& piece = active_->pieces.front();
        if (byteTime_ == Clock::duration::zero()) {
            line_.insert(line_.end(), piece.bytes.begin(), piece.bytes.end());
        } else {
            if (wire_.empty()) {
                // Without this, idle time would count as carrying time and Release would let the
                // new bytes out too early.
                wireClock_ = std::max(wireClock_, now); // an idle line starts now
            }
            wire_.insert(wire_.end(), piece.bytes.begin(), piece.bytes.end());
        }
        active_->pieces.pop_front();
        if (active_->pieces.empty()) {
            active_.reset();
        } else {
            // Counted from this pump, not from the planned time, so a late wake delays the later
            // pieces but doesn't shorten a gap.
            activeNext_ = now + active_->pieces.front().gapBefore;
        }
    }
}

bool OutputQueue::StartNext(TimePoint now) {
    if (waiting_.empty() || waiting_.front().due > now) {
        return false;
    }
    active_ = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    activeNext_ = now;
    return true;
}

void OutputQueue::Release(TimePoint now) {
    if (wire_.empty() || now <= wireClock_) {
        return;
    }
    // Whole bytes only: with a byte time of 87 us and 200 us gone, two bytes go and the clock
    // moves 174 us, leaving 26 us towards the third.
    const auto carried = static_cast<size_t>((now - wireClock_) / byteTime_);
    const size_t count = std::min(wire_.size(), carried);
    line_.insert(line_.end(), wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(count));
    wire_.erase(wire_.begin(), wire_.begin() + static_cast<std::ptrdiff_t>(count));
    wireClock_ += byteTime_ * static_cast<Clock::rep>(count);
}

void OutputQueue::Write(int fd) {
    while (!line_.empty()) {
        const ssize_t written = ::write(fd, line_.data(), line_.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return; // EAGAIN: poll says when; EIO: nobody reads yet
        }
        if (written_) {
            written_(line_.data(), static_cast<size_t>(written));
        }
        line_.erase(line_.begin(), line_.begin() + written);
        queuedBytes_ -= static_cast<size_t>(written);
    }
}

} // namespace zvsim
