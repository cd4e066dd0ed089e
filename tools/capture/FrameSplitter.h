#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace zvcapture {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kFrameStart = 0x5A;
constexpr uint8_t kFrameTag = 0xBB;
// The length field counts the tag and the payload; a frame on the wire is the start
// byte, the length (2 bytes, high first), that many bytes and the checksum.
constexpr size_t kMaxFrameLength = 2048;
constexpr size_t kFrameOverhead = 4;
constexpr size_t kTagOffset = 3;

// Two's complement of the 8-bit sum, so that a whole frame sums to zero.
uint8_t FrameChecksum(const uint8_t* data, size_t size);

enum class FrameCheck { Good, BadChecksum, BadTag };

// `frame` is a whole frame as the splitter delimits it (kFrameOverhead + length bytes).
// The checksum is checked before the tag, as a receiver does.
FrameCheck CheckFrame(const Bytes& frame);

enum class PieceKind {
    Frame,     // start byte, a length from 1 to kMaxFrameLength and all the bytes it counts;
               // its checksum and tag may still be wrong (CheckFrame)
    Noise,     // bytes read while hunting for a start byte
    BadLength, // a start byte and a length of 0 or above kMaxFrameLength
    Cut,       // the head of a frame that never got its last bytes (Flush)
};

struct Piece {
    PieceKind kind;
    Bytes bytes;
};

// Delimits a byte stream the way the receiver does: it hunts for the start byte, reads
// the length, and takes the body whole. Bytes of a dropped frame (a bad length) are not
// scanned again, so a receiver and this splitter agree on every byte. Every byte fed
// comes out in exactly one piece, in order.
class FrameSplitter {
public:
    // Appends the pieces these bytes complete. Noise comes out at the end of each call
    // (or when a frame starts), a frame once its checksum byte is in; the head of an
    // unfinished frame waits for the next call.
    void Feed(const uint8_t* data, size_t size, std::vector<Piece>& pieces);
    // The head of an unfinished frame, as a Cut piece; the splitter then hunts afresh.
    std::optional<Piece> Flush();

private:
    enum class State { Hunt, LengthHigh, LengthLow, Body };

    void TakeNoise(std::vector<Piece>& pieces);

    State state_ = State::Hunt;
    size_t length_ = 0;
    Bytes noise_;
    Bytes frame_; // from the start byte on
};

} // namespace zvcapture
