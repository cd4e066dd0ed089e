#include "Shaping.h"

#include <algorithm>

#include "Frame.h"

namespace zvsim {
namespace {

constexpr uint8_t kBadTag = 0xBC;

Outgoing Now(Bytes bytes) {
    return Outgoing{Millis{0}, {Piece{Millis{0}, std::move(bytes)}}};
}

Bytes Concatenate(Bytes first, const Bytes& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

Bytes WithCode(Bytes payload, uint16_t code) {
    payload[0] = static_cast<uint8_t>(code >> 8);
    payload[1] = static_cast<uint8_t>(code);
    return payload;
}

uint16_t RequestCode(const Bytes& payload) {
    return GetBe16(payload.data());
}

Outgoing Split(const Bytes& frame, const FaultParams& params) {
    // Rounding up keeps the number of pieces at or below params.parts: 10 bytes in 3 parts give a
    // size of 4 and pieces of 4, 4 and 2, while 5 bytes in 4 parts give just 2, 2 and 1.
    const size_t piece =
        params.parts ? (frame.size() + *params.parts - 1) / *params.parts : params.piece;
    Outgoing outgoing;
    for (size_t offset = 0; offset < frame.size(); offset += piece) {
        const size_t end = std::min(frame.size(), offset + piece);
        const Millis gap{offset == 0 ? 0 : params.gapMs};
        outgoing.pieces.push_back(Piece{gap, Bytes(frame.data() + offset, frame.data() + end)});
    }
    return outgoing;
}

std::vector<Outgoing> Stale(const Bytes& frame, const FaultParams& params, uint16_t previousCode) {
    const uint16_t code = params.code.value_or(previousCode);
    Bytes answer;
    PutBe16(answer, code);
    answer.push_back(0);
    const Bytes stale = EncodeFrame(answer);
    if (!params.staleAfter) {
        return {Now(Concatenate(stale, frame))};
    }
    Outgoing later = Now(stale);
    later.after = Millis{params.ms.value_or(0)};
    return {Now(frame), later};
}

} // namespace

Bytes WirePayload(Bytes good, const AppliedFault* fault) {
    if (!fault) {
        return good;
    }
    if (fault->kind == FaultKind::WrongCode) {
        // The code is read before good is moved from. The cast wraps, so the default after 0xFFFF
        // is 0x0000.
        const auto code = fault->params.code.value_or(static_cast<uint16_t>(RequestCode(good) + 1));
        return WithCode(std::move(good), code);
    }
    if (fault->kind == FaultKind::Short) {
        good.resize(std::min(good.size(), fault->params.shortLength));
    }
    return good;
}

std::vector<Outgoing> ShapeAnswer(const Bytes& payload, const AppliedFault* fault,
                                  uint16_t previousCode) {
    const Bytes frame = EncodeFrame(payload);
    if (!fault) {
        return {Now(frame)};
    }
    const FaultParams& params = fault->params;
    switch (fault->kind) {
    case FaultKind::Delay: {
        Outgoing delayed = Now(frame);
        delayed.after = Millis{params.ms.value_or(0)};
        return {delayed};
    }
    case FaultKind::BadChecksum: {
        Bytes bad = frame;
        ++bad.back();
        return {Now(bad)};
    }
    case FaultKind::BadTag:
        return {Now(EncodeFrame(payload, kBadTag))};
    case FaultKind::LongLength: {
        Bytes prefix{kFrameStart};
        PutBe16(prefix, params.lengthValue);
        return {Now(Concatenate(prefix, frame))};
    }
    case FaultKind::Noise:
        return {Now(Concatenate(params.noise, frame))};
    case FaultKind::Split:
        return {Split(frame, params)};
    case FaultKind::Stale:
        return Stale(frame, params, previousCode);
    default:
        return {Now(frame)};
    }
}

} // namespace zvsim
