#include "transport/LineCapture.h"

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/CriticalSection.h"
#include "transport/CaptureSink.h"

namespace zv {
namespace {

constexpr const char* CAPTURE_VARIABLE = "ZAVURUDIV_CAPTURE";
// What the worker may queue before the next drain; beyond it records are dropped and
// counted. A second buffer of the same size is swapped in at each drain, so that the
// worker never allocates or waits while a calling thread writes.
constexpr size_t QUEUE_LIMIT = 1u << 20;
constexpr size_t NOTE_LIMIT = 200;
constexpr uint32_t LINKTYPE_USER0 = 147;
constexpr uint8_t FRAME_START = 0x5A;
constexpr size_t FRAME_LENGTH_LIMIT = 2048;

enum RecordType : uint8_t { TO_DEVICE = 0, TO_HOST = 1, NOTE = 2, INTERFACE = 3 };
constexpr size_t RECORD_HEADER = 1 + 4 + 8 + 4;

void Put(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

template <typename T> void PutValue(std::vector<uint8_t>& out, T value) { Put(out, &value, sizeof value); }

template <typename T> T GetValue(const uint8_t* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// pcapng blocks, in the host's byte order (the section header's magic tells readers).
class PcapngBlock {
public:
    explicit PcapngBlock(uint32_t type) {
        PutValue(bytes, type);
        PutValue<uint32_t>(bytes, 0);
    }
    void Add(const void* data, size_t size) {
        Put(bytes, data, size);
        Pad();
    }
    void Option(uint16_t code, const void* data, size_t size) {
        PutValue(bytes, code);
        PutValue(bytes, static_cast<uint16_t>(size));
        Add(data, size);
    }
    std::vector<uint8_t>& Finish() {
        PutValue<uint32_t>(bytes, 0); // opt_endofopt
        const auto total = static_cast<uint32_t>(bytes.size() + 4);
        std::memcpy(bytes.data() + 4, &total, 4);
        PutValue(bytes, total);
        return bytes;
    }
    std::vector<uint8_t> bytes;

private:
    void Pad() {
        while (bytes.size() % 4 != 0) {
            bytes.push_back(0);
        }
    }
};

// Cuts one direction's bytes into the packets a receiver would see: whole frames, runs of
// noise, a start byte with a bad length, as zvsim and zvtool sniff do.
struct Splitter {
    enum class State { Hunt, LengthHigh, LengthLow, Body } state = State::Hunt;
    size_t length = 0;
    std::vector<uint8_t> noise;
    std::vector<uint8_t> frame;
};

} // namespace

class LineCapture {
public:
    LineCapture()
        : start(std::chrono::steady_clock::now()),
          wallStartMicros(std::chrono::duration_cast<std::chrono::microseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count()) {
        queue.reserve(QUEUE_LIMIT);
        writing.reserve(QUEUE_LIMIT);
        PcapngBlock header(0x0A0D0D0A);
        const uint32_t byteOrder = 0x1A2B3C4D;
        const uint16_t version[2] = {1, 0};
        const int64_t sectionLength = -1;
        header.Add(&byteOrder, 4);
        header.Add(version, 4);
        header.Add(&sectionLength, 8);
        const char application[] = "zavurudiv library capture";
        header.Option(4, application, sizeof application - 1); // shb_userappl
        Write(header.Finish());
    }

    // The capture at `path` once its section header is in place, or null.
    static LineCapture* Create(const char* path) {
        LineCapture* capture = new LineCapture();
        if (capture != nullptr && !(capture->sink.Open(path) && capture->Flush() &&
                                    capture->sink.Commit())) {
            delete capture;
            capture = nullptr;
        }
        return capture;
    }

    // One capture per process, from the first open that finds the variable set.
    static LineCapture* ForOpen();

    uint32_t AddInterface(int32_t portNumber) {
        LockHold hold(queueLock);
        const auto known = interfaces.find(portNumber);
        if (known != interfaces.end()) {
            return known->second;
        }
        const auto id = static_cast<uint32_t>(interfaces.size());
        interfaces[portNumber] = id;
        char name[16];
        std::snprintf(name, sizeof name, "COM%d", static_cast<int>(portNumber));
        // Never dropped: every later record names it.
        QueueLocked(INTERFACE, id, reinterpret_cast<const uint8_t*>(name), std::strlen(name), true);
        return id;
    }

    void Queue(RecordType type, uint32_t id, const uint8_t* data, size_t size) {
        LockHold hold(queueLock);
        QueueLocked(type, id, data, size, false);
    }

    void Drain() {
        LockHold writer(writeLock);
        {
            LockHold hold(queueLock);
            queue.swap(writing);
            droppedNow = dropped;
            dropped = 0;
        }
        for (size_t at = 0; at + RECORD_HEADER <= writing.size();) {
            const auto type = static_cast<RecordType>(writing[at]);
            const auto id = GetValue<uint32_t>(&writing[at + 1]);
            const auto micros = GetValue<uint64_t>(&writing[at + 5]);
            const auto size = GetValue<uint32_t>(&writing[at + 13]);
            const uint8_t* data = &writing[at + RECORD_HEADER];
            at += RECORD_HEADER + size;
            switch (type) {
            case INTERFACE:
                WriteInterface(data, size);
                break;
            case NOTE:
                WriteNote(id, micros, std::string(data, data + size));
                break;
            case TO_DEVICE:
            case TO_HOST:
                Split(id, type, micros, data, size);
                break;
            }
        }
        if (droppedNow != 0) {
            WriteNote(0, Now(), "capture buffer full: " + std::to_string(droppedNow) +
                                    " records dropped");
        }
        writing.clear();
        Flush();
    }

private:
    uint64_t Now() const {
        const auto since = std::chrono::duration_cast<std::chrono::microseconds>(
            std::chrono::steady_clock::now() - start);
        return static_cast<uint64_t>(wallStartMicros + since.count());
    }

    void QueueLocked(RecordType type, uint32_t id, const uint8_t* data, size_t size, bool always) {
        if (!always && queue.size() + RECORD_HEADER + size > QUEUE_LIMIT) {
            ++dropped;
            return;
        }
        queue.push_back(type);
        PutValue(queue, id);
        PutValue(queue, Now());
        PutValue(queue, static_cast<uint32_t>(size));
        Put(queue, data, size);
    }

    void Write(const std::vector<uint8_t>& block) {
        output.insert(output.end(), block.begin(), block.end());
    }

    // One write per drain. After a failed one (the reader of a FIFO gone, a full disk)
    // nothing more is written: the file ends after a whole block.
    bool Flush() {
        const bool written = output.empty() || sink.Write(output.data(), output.size());
        output.clear();
        return written;
    }

    void WriteInterface(const uint8_t* name, size_t size) {
        PcapngBlock block(1);
        const uint16_t linkType[2] = {LINKTYPE_USER0, 0};
        const uint32_t snapLength = 0;
        block.Add(linkType, 4);
        block.Add(&snapLength, 4);
        block.Option(2, name, size); // if_name
        const std::string description = "serial port " + std::string(name, name + size) +
                                        " as the zavurudiv library used it";
        block.Option(3, description.data(), description.size()); // if_description
        Write(block.Finish());
        sides.resize(sides.size() + 2);
    }

    void WritePacket(uint32_t id, uint64_t micros, uint8_t direction, const uint8_t* data,
                     size_t size, const std::string& comment) {
        PcapngBlock block(6);
        const auto length = static_cast<uint32_t>(size + 1);
        const uint32_t head[5] = {id, static_cast<uint32_t>(micros >> 32),
                                  static_cast<uint32_t>(micros), length, length};
        Put(block.bytes, head, sizeof head);
        block.bytes.push_back(direction);
        block.Add(data, size);
        if (!comment.empty()) {
            block.Option(1, comment.data(), comment.size()); // opt_comment
        }
        Write(block.Finish());
    }

    // A note is a packet of direction 2 holding its text, with the text as its comment.
    void WriteNote(uint32_t id, uint64_t micros, const std::string& text) {
        WritePacket(id, micros, NOTE, reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                    text);
    }

    void Split(uint32_t id, RecordType direction, uint64_t micros, const uint8_t* data,
               size_t size) {
        Splitter& side = sides[id * 2 + direction];
        const auto emit = [&](std::vector<uint8_t>& bytes) {
            if (!bytes.empty()) {
                WritePacket(id, micros, direction, bytes.data(), bytes.size(), std::string());
                bytes.clear();
            }
        };
        for (size_t i = 0; i < size; ++i) {
            const uint8_t byte = data[i];
            switch (side.state) {
            case Splitter::State::Hunt:
                if (byte == FRAME_START) {
                    emit(side.noise);
                    side.frame.assign(1, byte);
                    side.state = Splitter::State::LengthHigh;
                } else {
                    side.noise.push_back(byte);
                }
                break;
            case Splitter::State::LengthHigh:
                side.frame.push_back(byte);
                side.length = size_t{byte} << 8;
                side.state = Splitter::State::LengthLow;
                break;
            case Splitter::State::LengthLow:
                side.frame.push_back(byte);
                side.length |= byte;
                if (side.length == 0 || side.length > FRAME_LENGTH_LIMIT) {
                    emit(side.frame);
                    side.state = Splitter::State::Hunt;
                } else {
                    side.state = Splitter::State::Body;
                }
                break;
            case Splitter::State::Body:
                side.frame.push_back(byte);
                if (side.frame.size() == side.length + 4) {
                    emit(side.frame);
                    side.state = Splitter::State::Hunt;
                }
                break;
            }
        }
        emit(side.noise);
    }

    CaptureSink sink;
    std::vector<uint8_t> output; // the blocks of the drain being written
    const std::chrono::steady_clock::time_point start;
    const int64_t wallStartMicros;
    CriticalSection queueLock; // the queue, the drop count and the interfaces
    std::vector<uint8_t> queue;
    uint64_t dropped = 0;
    std::map<int32_t, uint32_t> interfaces;
    CriticalSection writeLock; // the file and what is being written
    std::vector<uint8_t> writing;
    uint64_t droppedNow = 0;
    std::vector<Splitter> sides; // two per interface, in the order written
};

namespace {

// Namespace-scope rather than function-local statics: the guard of a function-local
// static takes a lock of the runtime that keeps a system handle per load of the DLL.
// The capture itself stays until the library is unloaded: clients still close during
// the unload's teardown and write into it, and ReleaseCaptureForUnload frees it after.
CriticalSection captureCreation;
LineCapture* processCapture = nullptr;

} // namespace

LineCapture* LineCapture::ForOpen() {
    const char* path = std::getenv(CAPTURE_VARIABLE);
    if (path == nullptr || path[0] == '\0') {
        return nullptr;
    }
    LockHold hold(captureCreation);
    if (processCapture == nullptr) {
        processCapture = LineCapture::Create(path);
    }
    return processCapture;
}

void ReleaseCaptureForUnload() {
    delete processCapture;
    processCapture = nullptr;
}

void CapturePort::Open(int32_t portNumber) {
    capture = LineCapture::ForOpen();
    if (capture != nullptr) {
        interfaceId = capture->AddInterface(portNumber);
        Note("port COM%d opened", static_cast<int>(portNumber));
        Drain();
    }
}

void CapturePort::Close() {
    if (capture != nullptr) {
        Note("port closed");
        Drain();
        capture = nullptr;
    }
}

void CapturePort::Sent(const uint8_t* bytes, uint32_t count) {
    if (capture != nullptr && count != 0) {
        capture->Queue(TO_DEVICE, interfaceId, bytes, count);
    }
}

void CapturePort::Received(const uint8_t* bytes, uint32_t count) {
    if (capture != nullptr && count != 0) {
        capture->Queue(TO_HOST, interfaceId, bytes, count);
    }
}

void CapturePort::Note(const char* format, ...) {
    if (capture == nullptr) {
        return;
    }
    char text[NOTE_LIMIT];
    va_list arguments;
    va_start(arguments, format);
    const int n = std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    if (n > 0) {
        capture->Queue(NOTE, interfaceId, reinterpret_cast<const uint8_t*>(text),
                       std::strlen(text));
    }
}

void CapturePort::Drain() {
    if (capture != nullptr) {
        capture->Drain();
    }
}

} // namespace zv
