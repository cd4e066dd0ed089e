#pragma once

#include <cstdint>
#include <vector>

#include "Bytes.h"
#include "Clock.h"
#include "Faults.h"
#include "OutputQueue.h"

namespace zvsim {

struct Outgoing {
    Millis after{0}; // relative to the time the answer is due
    std::vector<Piece> pieces;
};

// The payload of the answer frame under `fault` (null for none): the good payload
// (code, status, data) with another code or cut short; the other kinds keep it.
Bytes WirePayload(Bytes good, const AppliedFault* fault);

// Turns the answer frame's payload, as WirePayload made it, into what goes on the
// wire under `fault`. `previousCode` is the default code of a stale frame.
std::vector<Outgoing> ShapeAnswer(const Bytes& payload, const AppliedFault* fault,
                                  uint16_t previousCode);

} // namespace zvsim
