/*
 * Queues pcap records in memory and writes them to the file in whole batches. The constructor and
 * Add append to the queue; Flush alone writes it out, and runs after the header, when the queue
 * grows large, on a caller's request and at destruction. The first failed write is final: Flush
 * cuts the file back to the bytes counted as written, and later calls discard what is queued.
 * CaptureClock turns monotonic times into the epoch microseconds that Add takes.
 */
#include "CaptureFile.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <stdexcept>

#include "ByteOrder.h"

namespace zvcapture {
namespace {

using zvcommon::PutLe16;
using zvcommon::PutLe32;

constexpr uint32_t kMagicMicroseconds = 0xA1B2C3D4;
constexpr uint16_t kVersionMajor = 2;
constexpr uint16_t kVersionMinor = 4;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;
// Past this much queued, Add writes at once rather than let a flood grow the queue.
constexpr size_t kFlushThreshold = 1 << 20;

} // namespace

CaptureClock::CaptureClock(Monotonic::time_point start)
    : start_(start), wallStart_(std::chrono::duration_cast<std::chrono::microseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count()) {}

uint64_t CaptureClock::Microseconds(Monotonic::time_point when) const {
    const auto since = std::chrono::duration_cast<std::chrono::microseconds>(when - start_);
    // A time far enough before the anchor to fall below the epoch becomes 0 instead of wrapping to
    // a huge unsigned value.
    return static_cast<uint64_t>(std::max<int64_t>(0, wallStart_ + since.count()));
}

CaptureWriter::CaptureWriter(const std::string& path) : path_(path) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_ == nullptr) {
        throw std::runtime_error("cannot create capture file " + path + ": " +
                                 std::generic_category().message(errno));
    }
    // Unbuffered: each Flush is one write of whole packets.
    std::setvbuf(file_, nullptr, _IONBF, 0);
    PutLe32(queued_, kMagicMicroseconds);
    PutLe16(queued_, kVersionMajor);
    PutLe16(queued_, kVersionMinor);
    PutLe32(queued_, 0); // time zone offset
    PutLe32(queued_, 0); // timestamp accuracy
    PutLe32(queued_, kSnapLength);
    PutLe32(queued_, kLinkTypeUser0);
    if (!Flush()) {
        // A constructor that throws never reaches the destructor, so the file is closed here.
        std::fclose(file_);
        throw std::runtime_error("cannot write capture file " + path + ": " + error_);
    }
}

CaptureWriter::~CaptureWriter() {
    Flush();
    std::fclose(file_);
}

void CaptureWriter::Add(Direction direction, uint64_t microseconds, const uint8_t* data,
                        size_t size) {
    const auto seconds = static_cast<uint32_t>(microseconds / kMicrosecondsPerSecond);
    const auto fraction = static_cast<uint32_t>(microseconds % kMicrosecondsPerSecond);
    constexpr size_t kMaxBytes = kSnapLength - 1;
    size_t offset = 0;
    // Runs at least once, so empty input still gives a packet of just the direction byte. 70000
    // bytes give two packets: 65534 and 4466 data bytes, with lengths 65535 and 4467.
    do {
        const size_t count = std::min(kMaxBytes, size - offset);
        const auto length = static_cast<uint32_t>(count + 1);
        PutLe32(queued_, seconds);
        PutLe32(queued_, fraction);
        PutLe32(queued_, length); // captured
        PutLe32(queued_, length); // on the wire
        queued_.push_back(static_cast<uint8_t>(direction));
        queued_.insert(queued_.end(), data + offset, data + offset + count);
        offset += count;
        ++packets_;
    } while (offset < size);
    if (queued_.size() >= kFlushThreshold) {
        Flush();
    }
}

bool CaptureWriter::Flush() {
    if (!failed_ && !queued_.empty()) {
        // fwrite may fail without setting errno; clearing it keeps an older error out of the
        // message.
        errno = 0;
        if (std::fwrite(queued_.data(), 1, queued_.size(), file_) == queued_.size()) {
            written_ += queued_.size();
        } else {
            failed_ = true;
            error_ = errno != 0 ? std::generic_category().message(errno) : "write failed";
            // A reader then finds whole packets to the end, not half of one.
            std::error_code ignored;
            std::filesystem::resize_file(path_, written_, ignored);
        }
    }
    // Dropped after a failure too, so the queue cannot keep growing.
    queued_.clear();
    return !failed_;
}

} // namespace zvcapture
