#include "LineModes.h"

#include <algorithm>

namespace zvsim {

const char* EchoModeName(EchoMode mode) {
    switch (mode) {
    case EchoMode::Only:
        return "only";
    case EchoMode::Answer:
        return "answer";
    case EchoMode::Off:
        break;
    }
    return "off";
}

Bytes FloodFrame(const FloodSettings& settings) {
    Bytes payload;
    PutBe16(payload, settings.code);
    payload.push_back(0);
    for (size_t i = 0; i < settings.dataLength; ++i) {
        payload.push_back(static_cast<uint8_t>(i));
    }
    return EncodeFrame(payload);
}

void FloodSchedule::Start(uint32_t rate, TimePoint now) {
    const Clock::duration second = std::chrono::seconds(1);
    rate_ = rate;
    period_ = second / static_cast<Clock::rep>(rate);
    remainder_ = second.count() % static_cast<Clock::rep>(rate);
    error_ = 0;
    next_ = now;
    // Backdated by one step so that NextWake allows the first frame at `now` itself.
    lastTake_ = now - kWakeStep;
}

uint64_t FloodSchedule::TakeDue(TimePoint now) {
    if (!running()) {
        return 0;
    }
    uint64_t due = 0;
    while (next_ <= now && due < rate_) {
        ++due;
        Advance();
    }
    if (next_ <= now) {
        next_ = now;
        error_ = 0;
        Advance();
    }
    if (due != 0) {
        lastTake_ = now;
    }
    return due;
}

std::optional<TimePoint> FloodSchedule::NextWake() const {
    if (!running()) {
        return std::nullopt;
    }
    return std::max(next_, lastTake_ + kWakeStep);
}

void FloodSchedule::Advance() {
    next_ += period_;
    error_ += remainder_;
    // At rate 3 on a nanosecond clock, period_ is 333333333 and remainder_ is 1, so each third
    // frame gets one extra tick.
    if (error_ >= static_cast<Clock::rep>(rate_)) {
        error_ -= rate_;
        next_ += Clock::duration(1);
    }
}

} // namespace zvsim
