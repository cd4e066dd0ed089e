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

// Turns the good answer payload (code, status, data) into what goes on the wire
// under `fault` (null for none). `previousCode` is the default code of a stale frame.
std::vector<Outgoing> ShapeAnswer(const Bytes& payload, const AppliedFault* fault,
                                  uint16_t previousCode);

} // namespace zvsim
