#include "Frame.h"

namespace zvsim {

Bytes EncodeFrame(const Bytes& payload, uint8_t tag) {
    const size_t length = payload.size() + 1;
    Bytes frame;
    frame.reserve(length + 4);
    frame.push_back(kFrameStart);
    PutBe16(frame, static_cast<uint16_t>(length));
    frame.push_back(tag);
    frame.insert(frame.end(), payload.begin(), payload.end());
    frame.push_back(FrameChecksum(frame.data(), frame.size()));
    return frame;
}

std::vector<Bytes> FrameParser::Feed(const uint8_t* data, size_t size) {
    std::vector<Bytes> payloads;
    pieces_.clear();
    splitter_.Feed(data, size, pieces_);
    for (const auto& piece : pieces_) {
        if (piece.kind == zvcapture::PieceKind::BadLength) {
            ++counters_.badLength;
        }
        if (piece.kind != zvcapture::PieceKind::Frame) {
            continue;
        }
        switch (zvcapture::CheckFrame(piece.bytes)) {
        case zvcapture::FrameCheck::BadChecksum:
            ++counters_.badChecksum;
            break;
        case zvcapture::FrameCheck::BadTag:
            ++counters_.badTag;
            break;
        case zvcapture::FrameCheck::Good:
            ++counters_.frames;
            // Skips everything up to and including the tag and leaves out the checksum at the end.
            payloads.emplace_back(piece.bytes.begin() + zvcapture::kTagOffset + 1,
                                  piece.bytes.end() - 1);
            break;
        }
    }
    return payloads;
}

// The counters keep their values.
void FrameParser::Reset() {
    splitter_.Flush();
}

} // namespace zvsim
