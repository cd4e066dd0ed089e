#pragma once

// A scripted device for the client harnesses. It runs on a thread of its own in place
// of the I/O worker (DeviceThread below): it takes every request frame that Transact pushes to the
// client's txQueue as the worker does, checks it with a codec of its own, and feeds an
// answer built from the fuzz input to the client's parser.
//
// Every request gets a complete, well-framed answer at once, so no exchange waits out
// its time-out unless the machine is so busy that the device thread is not run for
// that long. Each exchange records when its answer was fed, so that a harness can tell
// whether that may have happened (AnsweredInTime) and only then judge the run. What
// the answer says comes from the input, one record per request:
//
//   F                    flags
//     bits 0-1  0: echoed code right, status 0
//               1: echoed code from the input (2 bytes, high first), status 0
//               2: echoed code right, status byte from the input
//               3: short payload: a byte n, then n % 3 payload bytes, nothing else
//     bit 2     junk before the frame: a count byte (% 16), then that many bytes;
//               a start byte in the junk is changed, so junk never opens a frame
//     bit 3     split: a byte c; the bytes are fed c at a time (0: one at a time)
//     bits 4-7  data length: 0-11 a byte (0..255); 12-14 two bytes high first,
//               modulo 2045 (the largest payload is 2047 bytes); 15 exactly 1536
//   data...              that many bytes, as far as the input holds them; the rest
//                        is a pattern
//
// When the input is used up, or after the exchange limit, each request is answered
// with the right echoed code, status 0 and no data, so every run ends.
//
// Each exchange notes what its answer calls for (Exchange::scripted and data), so the
// harnesses judge the host against what was sent rather than by parsing it again.
//
// The log of exchanges is written by the device before it feeds the answer, so once
// the client's call has returned, the entries of that call are complete and visible.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FuzzCheck.h"
#include "KXClientTestAccess.h"

namespace zvfuzz {

using zv::Message;

// Reads the fuzz input front to back. The harness and the device share one reader;
// they never read at the same time: the harness reads only while no request is
// outstanding, the device only while it handles one.
class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool Empty() const { return pos_ == size_; }
    size_t Remaining() const { return size_ - pos_; }
    // 0 once the input is used up.
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t Word16() { return static_cast<uint16_t>(Byte() << 8 | Byte()); }
    uint32_t Word32() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | Byte();
        return v;
    }
    // `count` bytes: what the input still holds, then a pattern.
    std::vector<uint8_t> Fill(size_t count) {
        std::vector<uint8_t> out(count);
        const size_t n = std::min(count, Remaining());
        std::copy(data_ + pos_, data_ + pos_ + n, out.begin());
        pos_ += n;
        for (size_t i = n; i < count; ++i)
            out[i] = static_cast<uint8_t>(i * 13u + count);
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

constexpr uint8_t kStart = 0x5A;
constexpr uint8_t kTag = 0xBB;
constexpr size_t kMaxPayload = 2047;

inline uint8_t Sum8(const uint8_t* bytes, size_t n) {
    uint32_t sum = 0;
    for (size_t i = 0; i < n; ++i)
        sum += bytes[i];
    return static_cast<uint8_t>(sum);
}

// start, length (tag + payload) high first, tag, payload, checksum (frame sums to 0).
inline std::vector<uint8_t> Frame(const std::vector<uint8_t>& payload) {
    const size_t length = payload.size() + 1;
    std::vector<uint8_t> f{kStart, static_cast<uint8_t>(length >> 8),
                           static_cast<uint8_t>(length & 0xFF), kTag};
    f.insert(f.end(), payload.begin(), payload.end());
    f.push_back(static_cast<uint8_t>(0x100 - Sum8(f.data(), f.size())));
    return f;
}

struct Request {
    uint16_t code = 0;
    std::vector<uint8_t> data;
};

// A request frame as the device checks it: start byte, a length that matches the
// frame, the tag, a code, requests below 1900 payload bytes, and a zero sum.
inline bool ParseRequest(const Message& f, Request& out) {
    if (f.size() < 7 || f[0] != kStart || f[3] != kTag)
        return false;
    const size_t length = static_cast<size_t>(f[1]) << 8 | f[2];
    if (length + 4 != f.size() || length - 1 >= 1900)
        return false;
    if (Sum8(f.data(), f.size()) != 0)
        return false;
    out.code = static_cast<uint16_t>(f[4] << 8 | f[5]);
    out.data.assign(f.begin() + 6, f.end() - 1);
    return true;
}

using Clock = std::chrono::steady_clock;

// The shortest time-out of any command the harnesses send: a wait that began at t
// cannot have ended without its answer before t + kShortestTimeout.
constexpr Clock::duration kShortestTimeout = std::chrono::milliseconds(100);

struct Exchange {
    Request request;
    // What the script made of the answer, which is how the host must take it: the
    // result Transact must give (0, or the code of the one fault the answer holds: -2
    // too short, -3 another command's code, -4 a failure status), and the data it
    // must pass on, none when the answer is refused.
    int32_t scripted = 0;
    std::vector<uint8_t> data;
    // What GetUpdateStatus showed when the request arrived.
    int32_t progress = -1;
    std::string status;
    // Just before the first byte of the answer was fed, and just after the last.
    Clock::time_point answerStart;
    Clock::time_point answerEnd;
};

// Whether every request of a call that ran from `start` to `end` was answered before
// its wait could end, so that the call's result tells what the library made of the
// answers. Each wait begins after the previous answer was fed (or after `start`)
// and lasts at least kShortestTimeout; a request the device never saw would have
// held the call that long after the last answer.
inline bool AnsweredInTime(const std::vector<Exchange>& log, Clock::time_point start,
                           Clock::time_point end) {
    Clock::time_point waitBegan = start;
    for (const Exchange& ex : log) {
        if (ex.answerEnd - waitBegan >= kShortestTimeout)
            return false;
        waitBegan = ex.answerStart;
    }
    return end - waitBegan < kShortestTimeout;
}

// The state flags as the command table defines them, a row a flag: the state command
// whose accepted answer sets it, the data bytes that answer needs, and the data bit
// that must be set for it (byte -1: none, the answer alone sets it).
struct StateFlag {
    uint32_t bit;
    uint16_t code;
    size_t minData;
    int byte;
    uint8_t mask;
};

constexpr StateFlag kStateFlags[] = {
    {0x00002, 185, 0, -1, 0},    {0x00004, 183, 0, -1, 0},    {0x00008, 177, 0, -1, 0},
    {0x00010, 181, 2, -1, 0},    {0x00020, 181, 2, 0, 0xFF},  {0x00040, 184, 0, -1, 0},
    {0x00080, 187, 1, -1, 0},    {0x00100, 187, 1, 0, 0xFF},  {0x00200, 189, 0, -1, 0},
    {0x00400, 181, 3, -1, 0},    {0x00800, 187, 2, 1, 0x01},  {0x01000, 200, 0, -1, 0},
    {0x02000, 202, 0, -1, 0},    {0x04000, 199, 0, -1, 0},    {0x10000, 187, 2, 1, 0x02},
};

// The flags that an accepted answer to `code` carrying `data` sets.
inline uint32_t FlagsShown(uint16_t code, const std::vector<uint8_t>& data) {
    uint32_t shown = 0;
    for (const StateFlag& flag : kStateFlags) {
        if (flag.code == code && data.size() >= flag.minData &&
            (flag.byte < 0 || (data[static_cast<size_t>(flag.byte)] & flag.mask) != 0))
            shown |= flag.bit;
    }
    return shown;
}

// The flags and version bytes that state commands must leave, from the answers the
// device gave: a command clears its mask, and an accepted answer sets what it shows;
// only the validation's answer of 3 bytes or more carries the version.
struct ExpectedState {
    uint32_t flags = 0;
    uint8_t minHigh = 0;
    uint8_t minLow = 0;

    void After(uint16_t code, uint32_t clearMask, const Exchange& ex) {
        flags &= ~clearMask;
        if (ex.scripted != 0)
            return;
        flags |= FlagsShown(code, ex.data);
        if (code == 181 && ex.data.size() >= 3) {
            minHigh = ex.data[1];
            minLow = ex.data[2];
        }
    }
};

// Runs one input until a run of it can be judged (`attempt` returns false when its
// timing does not prove that every answer came in time), at most kAttempts times.
// Inputs that no attempt could judge are counted and reported on stderr at exit.
class JudgedRuns {
public:
    static constexpr int kAttempts = 8;

    explicit JudgedRuns(const char* target) : target_(target) {}
    ~JudgedRuns() {
        if (unjudged_ != 0) {
            std::fprintf(stderr,
                         "%s: %zu inputs not judged: the device thread was not run within a "
                         "time-out in any of %d attempts\n",
                         target_, unjudged_, kAttempts);
        }
    }

    template <typename Attempt> void Run(Attempt attempt) {
        for (int i = 0; i < kAttempts; ++i) {
            if (attempt())
                return;
        }
        ++unjudged_;
    }

private:
    const char* target_;
    size_t unjudged_ = 0;
};

class ScriptedDevice;

// The one thread per process that plays the device, serving one ScriptedDevice at a
// time. Starting a thread per input would cost more than the exchanges themselves
// under the sanitizers, so it is made once and never ends (the process exits around
// it). While it serves a device it waits on that client's txQueue.
class DeviceThread {
public:
    static DeviceThread& Get() {
        static DeviceThread* const thread = new DeviceThread;
        return *thread;
    }
    void Serve(ScriptedDevice* device) {
        std::lock_guard<std::mutex> hold(mutex_);
        current_.store(device);
        wake_.notify_all();
    }
    // Returns once the thread has let go of the device, whose queue is `tx`. The thread
    // marks itself busy under the lock when it takes a device, and idle only once it
    // has stopped touching it.
    void Release(MessageQueue& tx) {
        current_.store(nullptr);
        const uint8_t wake = 0; // ends a wait for a request that will not come
        tx.Push(&wake, 1);
        std::unique_lock<std::mutex> hold(mutex_);
        wake_.wait(hold, [this] { return idle_; });
    }

private:
    DeviceThread() {
        std::thread([this] { Run(); }).detach();
    }
    inline void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::atomic<ScriptedDevice*> current_{nullptr};
    bool idle_ = true;
};

// One input's device: its script, its log and the client it answers.
class ScriptedDevice {
public:
    using Observer = std::function<void(Exchange&)>;

    ScriptedDevice(KXClient& client, Input& input, size_t maxExchanges = 2000)
        : client_(client), tx_(KXClientTestAccess::TxQueue(client)),
          input_(input), maxExchanges_(maxExchanges) {}
    ~ScriptedDevice() { Stop(); }
    ScriptedDevice(const ScriptedDevice&) = delete;
    ScriptedDevice& operator=(const ScriptedDevice&) = delete;

    // Runs on the device thread when a request arrives, before it is answered.
    void SetObserver(Observer observer) { observer_ = std::move(observer); }
    void Start() {
        started_ = true;
        DeviceThread::Get().Serve(this);
    }
    // A request still outstanding (its wait ended before the answer) is dropped.
    void Stop() {
        if (!started_)
            return;
        started_ = false;
        stopping_ = true;
        DeviceThread::Get().Release(tx_);
    }
    // Complete once Stop has returned. While the device runs, the entries of a call
    // whose answers all came in time (AnsweredInTime) are complete once it returned,
    // apart from answerEnd of the last one.
    const std::vector<Exchange>& Log() const { return log_; }

    // On the device thread: answers the request waiting, if there is one.
    void Poll() {
        Message frame;
        if (!tx_.WaitForMessage(1000) || !KXClientTestAccess::TakeRequest(client_, frame) ||
            stopping_)
            return;
        Exchange ex;
        ZV_FUZZ_CHECK(ParseRequest(frame, ex.request));
        if (observer_)
            observer_(ex);
        std::vector<std::vector<uint8_t>> chunks;
        BuildAnswer(ex, chunks);
        ex.answerStart = Clock::now();
        log_.push_back(std::move(ex));
        for (const auto& chunk : chunks)
            KXClientTestAccess::Feed(client_, chunk.data(), static_cast<uint32_t>(chunk.size()));
        log_.back().answerEnd = Clock::now();
    }

private:
    void BuildAnswer(Exchange& ex, std::vector<std::vector<uint8_t>>& chunks) {
        const uint16_t code = ex.request.code;
        std::vector<uint8_t> reply;
        if (input_.Empty() || log_.size() >= maxExchanges_) {
            reply = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code & 0xFF), 0};
            chunks.push_back(Frame(reply));
            return;
        }
        const uint8_t flags = input_.Byte();
        const unsigned kind = flags & 3u;
        if (kind == 3) {
            reply = input_.Fill(input_.Byte() % 3u);
            ex.scripted = -2;
        } else {
            const uint16_t echoed = kind == 1 ? input_.Word16() : code;
            const uint8_t status = kind == 2 ? input_.Byte() : 0;
            reply = {static_cast<uint8_t>(echoed >> 8), static_cast<uint8_t>(echoed & 0xFF),
                     status};
            ex.scripted = echoed != code ? -3 : status != 0 ? -4 : 0;
        }
        std::vector<uint8_t> junk;
        if (flags & 4u) {
            junk = input_.Fill(input_.Byte() % 16u);
            for (uint8_t& b : junk) {
                if (b == kStart)
                    b = 0xA5;
            }
        }
        const size_t chunk = (flags & 8u) ? input_.Byte() : 0xFFFF;
        if (kind != 3) {
            const unsigned sel = flags >> 4;
            const size_t length = sel < 12   ? input_.Byte()
                                  : sel < 15 ? input_.Word16() % (kMaxPayload - 2)
                                             : 1536;
            const std::vector<uint8_t> data = input_.Fill(length);
            reply.insert(reply.end(), data.begin(), data.end());
            if (ex.scripted == 0)
                ex.data = data;
        }
        std::vector<uint8_t> wire = junk;
        const std::vector<uint8_t> f = Frame(reply);
        wire.insert(wire.end(), f.begin(), f.end());
        const size_t step = chunk == 0 ? 1 : chunk;
        for (size_t i = 0; i < wire.size(); i += step) {
            chunks.emplace_back(wire.begin() + i, wire.begin() + std::min(wire.size(), i + step));
        }
    }

    KXClient& client_;
    MessageQueue& tx_;
    Input& input_;
    size_t maxExchanges_;
    Observer observer_;
    bool started_ = false;
    std::atomic<bool> stopping_{false};
    std::vector<Exchange> log_;
};

void DeviceThread::Run() {
    std::unique_lock<std::mutex> hold(mutex_);
    for (;;) {
        idle_ = true;
        wake_.notify_all();
        ScriptedDevice* device = nullptr;
        wake_.wait(hold, [this, &device] { return (device = current_.load()) != nullptr; });
        idle_ = false;
        hold.unlock();
        while (current_.load() == device)
            device->Poll();
        hold.lock();
    }
}

} // namespace zvfuzz
