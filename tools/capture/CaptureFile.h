#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace zvcapture {

// A classic pcap file (microsecond timestamps, little-endian) of link type
// LINKTYPE_USER0; each packet is one direction byte and the bytes as on the wire.
// docs/CAPTURE.md describes it.
constexpr uint32_t kLinkTypeUser0 = 147;
constexpr uint32_t kSnapLength = 65535;

enum class Direction : uint8_t { HostToDevice = 0x00, DeviceToHost = 0x01 };

// Microseconds since the Unix epoch for points of a monotonic clock: the wall-clock
// time at the anchor plus the monotonic time since, so that the gaps between packets
// are exact even if the wall clock is set meanwhile.
class CaptureClock {
public:
    using Monotonic = std::chrono::steady_clock;

    // Anchored at `start`, taken to be now.
    explicit CaptureClock(Monotonic::time_point start = Monotonic::now());
    uint64_t Microseconds(Monotonic::time_point when) const;

private:
    Monotonic::time_point start_;
    int64_t wallStart_; // microseconds since the epoch
};

// Writes a capture. Packets are queued and written by Flush, each packet whole, so
// that a writer killed at any moment leaves a file that ends after a whole packet.
class CaptureWriter {
public:
    // Creates or truncates the file and writes the file header; throws
    // std::runtime_error when the file cannot be written.
    explicit CaptureWriter(const std::string& path);
    ~CaptureWriter();
    CaptureWriter(const CaptureWriter&) = delete;
    CaptureWriter& operator=(const CaptureWriter&) = delete;

    // Queues the bytes as one packet, or as several of the same time when they do not
    // fit into kSnapLength with the direction byte (only a long run of noise can).
    void Add(Direction direction, uint64_t microseconds, const uint8_t* data, size_t size);
    // Writes what is queued. False once a write has failed: the file is then cut back to
    // its last whole packet, error() says why, and nothing more is written.
    bool Flush();
    const std::string& error() const { return error_; }
    uint64_t packets() const { return packets_; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
    std::FILE* file_ = nullptr;
    std::vector<uint8_t> queued_;
    uint64_t packets_ = 0;
    uint64_t written_ = 0; // bytes in the file, all whole packets
    bool failed_ = false;
    std::string error_;
};

} // namespace zvcapture
