#include "Device.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iostream>

#include "Shaping.h"

namespace zvsim {
namespace {

constexpr size_t kReadChunk = 4096;
constexpr size_t kCodeSize = 2;
constexpr size_t kAnswerHeader = kCodeSize + 1; // echoed code, status
constexpr uint16_t kNoPreviousCode = 0xFFFF;
constexpr Millis kPlugRetry{1000};
constexpr size_t kFrameOverhead = 5; // start, length (2), tag, checksum
constexpr Clock::rep kBitsPerByte = 10; // start bit, 8 data bits, stop bit

Bytes AnswerPayload(uint16_t code, const Response& response) {
    const size_t dataSize = std::min(kMaxPayload - kAnswerHeader, response.data.size());
    Bytes payload;
    payload.reserve(kAnswerHeader + dataSize);
    PutBe16(payload, code);
    payload.push_back(response.status);
    payload.insert(payload.end(), response.data.begin(),
                   response.data.begin() + static_cast<std::ptrdiff_t>(dataSize));
    return payload;
}

} // namespace

Clock::duration Timing::ByteTime() const {
    if (baud == 0) {
        return Clock::duration::zero();
    }
    const auto bits = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(kBitsPerByte));
    return bits / static_cast<Clock::rep>(baud);
}

Device::Device(int dev, int com, std::optional<std::string> linkPath, TimePoint start, Hooks hooks,
               const Timing& timing, std::unique_ptr<zvcapture::WireCapture> capture)
    : dev_(dev), com_(com), start_(start), hooks_(std::move(hooks)), capture_(std::move(capture)),
      model_(dev), byteTime_(timing.ByteTime()), deviceDelay_(timing.deviceDelay) {
    model_.SetBusyDefaults(timing.eraseMs, timing.sectorMs);
    output_.SetByteTime(byteTime_);
    if (capture_) {
        // The time of the write itself, which may come well after the loop woke.
        output_.OnWritten([this](const uint8_t* data, size_t size) {
            capture_->Sent(data, size, Clock::now());
        });
    }
    if (linkPath) {
        link_ = std::make_unique<Link>(*linkPath);
    }
    Plug();
}

std::optional<TimePoint> Device::NextWake() const {
    std::optional<TimePoint> wake = plugAt_;
    for (const auto due : {output_.NextDue(), floodSchedule_.NextWake()}) {
        if (due) {
            wake = wake ? std::min(*wake, *due) : *due;
        }
    }
    return wake;
}

void Device::OnReadable(TimePoint now) {
    uint8_t buffer[kReadChunk];
    const ssize_t size = ::read(pty_->master(), buffer, sizeof buffer);
    if (size <= 0) {
        return; // EAGAIN, or EIO while no one holds the other side
    }
    if (capture_) {
        capture_->Received(buffer, static_cast<size_t>(size), now);
    }
    if (echo_ != EchoMode::Off) {
        Echo(buffer, static_cast<size_t>(size), now);
    }
    if (echo_ == EchoMode::Only) {
        return;
    }
    // Paced, the bytes just read are taken to have been on the line since the later of
    // now and the end of the previous bytes; a request is received with its last byte.
    // Frame boundaries inside one read are estimated from the payload sizes.
    const auto count = static_cast<size_t>(size);
    const TimePoint lineStart = std::max(now, inputClock_);
    const auto onLine = [&](size_t bytes) {
        return byteTime_ == Clock::duration::zero()
                   ? now
                   : lineStart + byteTime_ * static_cast<Clock::rep>(std::min(bytes, count));
    };
    const std::vector<Bytes> payloads = parser_.Feed(buffer, count);
    size_t offset = 0;
    for (size_t i = 0; i < payloads.size(); ++i) {
        if (!connected()) {
            return; // a hang-up fault pulled the plug mid-read
        }
        offset = i + 1 == payloads.size() ? count : offset + payloads[i].size() + kFrameOverhead;
        HandleRequest(payloads[i], now, onLine(offset));
    }
    if (byteTime_ != Clock::duration::zero()) {
        inputClock_ = onLine(count);
    }
}

void Device::OnTime(TimePoint now) {
    if (plugAt_ && *plugAt_ <= now) {
        PlugAgain(now);
    }
    if (pty_) {
        SendFlood(now);
        output_.Pump(now, pty_->master());
    }
}

// Due now, and queued before the bytes reach the parser: every answer to them is due no
// earlier and queued later, so it follows the echo.
void Device::Echo(const uint8_t* data, size_t size, TimePoint now) {
    if (!output_.Schedule(now, {Piece{Millis{0}, Bytes(data, data + size)}})) {
        ++outputOverflow_;
        return;
    }
    echoedBytes_ += size;
}

// The frames due go as one transmission, so a burst costs one queue entry; as many as
// fit in the output limit, the rest are lost like answers that do not fit.
void Device::SendFlood(TimePoint now) {
    const uint64_t due = floodSchedule_.TakeDue(now);
    if (due == 0) {
        return;
    }
    const uint64_t fit = std::min<uint64_t>(due, output_.Room() / floodFrame_.size());
    outputOverflow_ += due - fit;
    if (fit == 0) {
        return;
    }
    Bytes burst;
    burst.reserve(static_cast<size_t>(fit) * floodFrame_.size());
    for (uint64_t i = 0; i < fit; ++i) {
        burst.insert(burst.end(), floodFrame_.begin(), floodFrame_.end());
    }
    output_.Schedule(now, {Piece{Millis{0}, std::move(burst)}});
    floodFrames_ += fit;
}

// Out of ptys, say: try again later rather than give up on the device.
void Device::PlugAgain(TimePoint now) {
    try {
        Plug();
        hooks_.plugChanged();
    } catch (const std::exception& failure) {
        std::cerr << "zvsim: dev " << dev_ << ": " << failure.what() << '\n';
        plugAt_ = now + kPlugRetry;
    }
}

// The link goes first: whoever sees the hang-up must not find it any more.
void Device::Unplug(std::optional<Millis> reconnectAfter, TimePoint now) {
    if (link_) {
        link_->Remove();
    }
    pty_.reset();
    if (capture_) {
        capture_->LineBroken();
    }
    output_.Clear();
    parser_.Reset();
    StopFlood();
    plugAt_.reset();
    if (reconnectAfter) {
        plugAt_ = now + *reconnectAfter;
    }
}

void Device::Plug() {
    auto pty = std::make_unique<Pty>(Pty::Open());
    if (link_) {
        link_->PointTo(pty->slavePath());
    }
    pty_ = std::move(pty);
    if (capture_) {
        capture_->LineBroken();
    }
    output_.Clear();
    parser_.Reset();
    plugAt_.reset();
    busyUntil_ = {};
}

void Device::Reset() {
    model_.Reset();
    faults_.Clear();
    output_.Clear();
    busyUntil_ = {};
    previousCode_.reset();
    SetEcho(EchoMode::Off);
    StopFlood();
}

// A frame cut in two by a change to or from a loopback would be a frame that was never
// on the line; the firmware starts hunting afresh instead.
void Device::SetEcho(EchoMode mode) {
    if ((mode == EchoMode::Only) != (echo_ == EchoMode::Only)) {
        parser_.Reset();
    }
    echo_ = mode;
}

bool Device::SetFlood(const FloodSettings& settings, TimePoint now) {
    StopFlood();
    if (settings.rate == 0) {
        return true;
    }
    if (!connected()) {
        return false;
    }
    flood_ = settings;
    floodFrame_ = FloodFrame(settings);
    floodSchedule_.Start(settings.rate, now);
    return true;
}

void Device::StopFlood() {
    floodSchedule_.Stop();
    flood_ = FloodSettings{};
}

bool Device::FlushCapture() {
    if (!capture_ || capture_->Flush()) {
        return true;
    }
    if (!captureFailed_) {
        std::cerr << "zvsim: dev " << dev_ << ": cannot write capture " << capture_->path() << ": "
                  << capture_->error() << '\n';
        captureFailed_ = true;
    }
    return false;
}

DeviceCounters Device::counters() const {
    DeviceCounters counters;
    counters.frames = parser_.counters();
    counters.shortRequests = shortRequests_;
    counters.outputOverflow = outputOverflow_;
    counters.outputPending = output_.Pending();
    counters.floodFrames = floodFrames_;
    counters.echoedBytes = echoedBytes_;
    return counters;
}

// The answer is made, and the device changed, when the request is read, even if it
// leaves later (delay fault, busy times, pacing); so the log entry can describe it.
void Device::HandleRequest(const Bytes& payload, TimePoint now, TimePoint received) {
    if (payload.size() < kCodeSize) {
        ++shortRequests_;
        return;
    }
    const uint16_t code = GetBe16(payload.data());
    const Bytes data(payload.begin() + kCodeSize, payload.end());
    const Mode mode = model_.state().mode;
    const auto fault = faults_.Select(code);
    const AppliedFault* applied = fault ? &*fault : nullptr;
    const uint16_t previous = previousCode_.value_or(kNoPreviousCode);
    previousCode_ = code;

    if (applied && applied->kind == FaultKind::Hangup) {
        Log(code, data, mode, applied, nullptr, now);
        Unplug(applied->params.ms ? std::optional<Millis>(*applied->params.ms) : std::nullopt, now);
        hooks_.plugChanged();
        return;
    }
    if (applied && applied->kind == FaultKind::Drop) {
        Log(code, data, mode, applied, nullptr, now);
        return;
    }
    const Response response = Execute(code, data, applied);
    const Bytes answer = WirePayload(AnswerPayload(code, response), applied);
    Log(code, data, mode, applied, &answer, now);
    Answer(answer, response.busy, applied, previous, received);
}

void Device::Log(uint16_t code, const Bytes& data, Mode mode, const AppliedFault* fault,
                 const Bytes* answer, TimePoint now) {
    LogEntry entry;
    entry.t = std::chrono::duration<double>(now - start_).count();
    entry.dev = dev_;
    entry.cmd = code;
    entry.len = data.size();
    entry.head.assign(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(
                                                       std::min(kLogHeadBytes, data.size())));
    entry.mode = mode;
    if (fault) {
        entry.fault = FaultKindName(fault->kind);
        entry.faultId = fault->id;
    }
    if (answer) {
        entry.answer = SummarizeAnswer(*answer);
    }
    hooks_.logged(log_.Append(std::move(entry)));
}

// Answers with a status fault leave the device as it was; so does a dropped request.
Response Device::Execute(uint16_t code, const Bytes& data, const AppliedFault* fault) {
    if (fault && fault->kind == FaultKind::Status) {
        return Response{fault->params.status, {}, Millis{0}};
    }
    const bool holdMode = fault && (fault->kind == FaultKind::BlNeverConfirms ||
                                    fault->kind == FaultKind::AppNeverRuns);
    return model_.Handle(code, data, holdMode);
}

// The firmware works on one request at a time, so its busy time (erase, sector
// write) holds back later answers too; a delay fault holds back only its own. The
// device delay is processing time of every command, so it holds back later ones too.
void Device::Answer(const Bytes& payload, Millis busy, const AppliedFault* fault,
                    uint16_t previousCode, TimePoint received) {
    const TimePoint due = std::max(received, busyUntil_) + busy + deviceDelay_;
    busyUntil_ = due;
    for (auto& outgoing : ShapeAnswer(payload, fault, previousCode)) {
        if (!output_.Schedule(due + outgoing.after, std::move(outgoing.pieces))) {
            ++outputOverflow_;
        }
    }
}

} // namespace zvsim
