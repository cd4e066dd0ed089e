#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "Bytes.h"
#include "Prng.h"

namespace zvsim {

// The kinds up to Hangup affect one answer and are the ones random may draw.
enum class FaultKind {
    Drop,
    Delay,
    Status,
    WrongCode,
    Short,
    BadChecksum,
    BadTag,
    LongLength,
    Noise,
    Split,
    Stale,
    Hangup,
    BlNeverConfirms,
    AppNeverRuns,
    Random,
};

const char* FaultKindName(FaultKind kind);

struct FaultParams {
    std::optional<uint32_t> ms; // delay; stale after the answer; hangup: reconnect after
    uint8_t status = 1;
    std::optional<uint16_t> code; // wrong-code, stale
    size_t shortLength = 2;
    uint16_t lengthValue = 0x0801;
    Bytes noise{0x00, 0xFF, 0x13};
    size_t noiseLength = 0; // non-zero: that many random bytes per answer instead
    size_t piece = 1;
    std::optional<size_t> parts; // split into this many pieces instead of `piece` bytes
    uint32_t gapMs = 10;
    bool staleAfter = false;
    double rate = 0;
    uint64_t seed = 1;
    std::vector<FaultKind> kinds;
};

struct FaultRule {
    FaultKind kind = FaultKind::Drop;
    std::optional<uint16_t> cmd;
    std::optional<uint64_t> count;
    std::optional<uint64_t> nth;
    FaultParams params;
    std::string text; // as given, for listings
};

// `named` holds the key=value arguments of the control line.
std::optional<FaultRule> ParseFault(const std::string& kind,
                                    const std::map<std::string, std::string>& named,
                                    std::string& error);

// A fault made concrete for one request: random choices are already drawn.
struct AppliedFault {
    uint64_t id = 0;
    FaultKind kind = FaultKind::Drop;
    FaultParams params;
};

// The faults of one device in the order they were added.
//
// Every fault whose cmd selector matches a request counts that request, so nth=K
// is the K-th matching request since the fault was added, and count=N (starting at
// nth, or at the first) spans N of them, whether or not an earlier fault took the
// request. Of the faults whose window contains the request, the one added first
// applies; the others only count it. Random faults draw for every request in their
// window, taken or not, so the draws depend only on the request sequence.
class FaultSet {
public:
    void Add(uint64_t id, FaultRule rule);
    bool Remove(uint64_t id);
    size_t Clear();
    std::optional<AppliedFault> Select(uint16_t code);
    std::vector<std::string> Describe() const;

private:
    struct Active {
        uint64_t id;
        FaultRule rule;
        Prng rng;
        uint64_t matched = 0;
    };

    static bool InWindow(const Active& fault);
    static bool UsedUp(const Active& fault);
    static std::optional<AppliedFault> Resolve(Active& fault);

    std::vector<Active> faults_;
};

} // namespace zvsim
