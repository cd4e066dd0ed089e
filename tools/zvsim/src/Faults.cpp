/*
 * Parses a fault command into a checked rule and decides, request by request, which stored rule
 * shapes the answer. ParseFault finds the kind in a fixed table, then checks the key names, the
 * selectors and the kind's own parameters, stopping at the first error. FaultSet keeps the
 * accepted rules in the order added, each with its own match counter and random generator. Select
 * moves those counters on, lets Resolve turn a rule into concrete parameters, and drops rules that
 * are used up. The order of random draws is part of the behaviour, because a seed has to replay
 * the same faults.
 */
#include "Faults.h"

#include <algorithm>
#include <cstdlib>
#include <set>

#include "Frame.h"

namespace zvsim {
namespace {

// The keys here are only the kind's own parameters; cmd, count and nth are handled apart through
// kSelectorKeys.
struct KindInfo {
    const char* name;
    FaultKind kind;
    std::set<std::string> keys;
};

// Built on the first call and kept for the rest of the run, so pointers to its rows stay valid.
// Row order matters: DefaultRandomKinds copies it, and a random draw is an index into that copy,
// so moving or inserting a row changes what a given seed produces.
const std::vector<KindInfo>& Kinds() {
    static const std::vector<KindInfo> kinds = {
        {"drop", FaultKind::Drop, {}},
        {"delay", FaultKind::Delay, {"ms"}},
        {"status", FaultKind::Status, {"value"}},
        {"wrong-code", FaultKind::WrongCode, {"code"}},
        {"short", FaultKind::Short, {"len"}},
        {"bad-checksum", FaultKind::BadChecksum, {}},
        {"bad-tag", FaultKind::BadTag, {}},
        {"long-length", FaultKind::LongLength, {"value"}},
        {"noise", FaultKind::Noise, {"bytes", "len"}},
        {"split", FaultKind::Split, {"piece", "gap"}},
        {"stale", FaultKind::Stale, {"code", "when", "ms"}},
        {"hangup", FaultKind::Hangup, {"ms"}},
        {"bl-never-confirms", FaultKind::BlNeverConfirms, {}},
        {"app-never-runs", FaultKind::AppNeverRuns, {}},
        {"random", FaultKind::Random, {"rate", "seed", "kinds"}},
    };
    return kinds;
}

const std::set<std::string> kSelectorKeys = {"cmd", "count", "nth"};

// Used for delay alone; stale and hangup leave ms empty when it is not given.
constexpr uint32_t kDefaultDelayMs = 200;
constexpr uint32_t kMaxMs = 600000;
constexpr size_t kMaxNoise = 256;
constexpr uint64_t kMaxCount = 1000000000;

// Random fault parameters, documented in the help text.
constexpr uint32_t kRandomDelayMin = 150;
// A span is the number of possible values, not the largest one: 150 plus a draw from 0 to 150
// gives 150 to 300 ms.
constexpr uint32_t kRandomDelaySpan = 151;
// 126 values starting at 1, so the highest status drawn is 0x7E and never the 0x7F that the help
// text gives for a command in the wrong mode.
constexpr uint32_t kRandomStatusSpan = 0x7E;
constexpr uint32_t kRandomNoiseMax = 8;
constexpr uint32_t kRandomPartsMin = 2;
constexpr uint32_t kRandomPartsSpan = 3;
constexpr uint32_t kRandomGapMax = 10;
constexpr uint32_t kRandomStaleMsSpan = 51;
constexpr uint32_t kRandomReconnectMin = 200;
constexpr uint32_t kRandomReconnectSpan = 301;
// A start byte inside the noise could make the receiver begin a frame there and swallow the good
// answer that follows.
constexpr uint8_t kNoiseForbidden = kFrameStart;
constexpr uint8_t kNoiseReplacement = 0xA5;

// Null means the name is unknown; the match is exact, including case.
const KindInfo* FindKind(const std::string& name) {
    for (const auto& info : Kinds()) {
        if (name == info.name) {
            return &info;
        }
    }
    return nullptr;
}

// Depends on the order of the enumerators: the mode-switch faults and Random itself come after
// Hangup, so kinds=random is refused and random faults cannot nest. A new kind placed before
// Hangup becomes drawable.
bool Randomizable(FaultKind kind) {
    return kind <= FaultKind::Hangup;
}

// The strict comparison leaves Hangup out of the default, although kinds=hangup may still ask for
// it.
std::vector<FaultKind> DefaultRandomKinds() {
    std::vector<FaultKind> kinds;
    for (const auto& info : Kinds()) {
        if (info.kind < FaultKind::Hangup) {
            kinds.push_back(info.kind);
        }
    }
    return kinds;
}

// Reads the key=value arguments of one fault; the first bad one sets `error`.
class Args {
public:
    // Keeps references, so the map and the error string must outlive this object.
    Args(const std::map<std::string, std::string>& named, std::string& error)
        : named_(named), error_(error) {}

    const std::string* Find(const std::string& key) const {
        const auto it = named_.find(key);
        return it == named_.end() ? nullptr : &it->second;
    }

    // A missing key counts as success and leaves out untouched, which is how the defaults in
    // FaultParams survive. The lower bound is checked here, while the upper one is handed to
    // ParseNumber.
    template <typename T> bool Number(const std::string& key, uint64_t min, uint64_t max, T& out) {
        const std::string* text = Find(key);
        if (!text) {
            return true;
        }
        const auto value = ParseNumber(*text, max);
        if (!value || *value < min) {
            return Fail(key + " must be a number from " + std::to_string(min) + " to " +
                        std::to_string(max));
        }
        // The caller's max must fit the target type, as 0xFFFF does for a uint16_t, or this cast
        // would cut the value.
        out = static_cast<typename Unwrap<T>::type>(*value);
        return true;
    }

    // Returns false so that a parser can report and leave in one statement.
    bool Fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

private:
    // Turns optional<uint16_t> into uint16_t, so Number casts to the stored width and the
    // assignment then also marks the optional as set.
    template <typename T> struct Unwrap { using type = T; };
    template <typename T> struct Unwrap<std::optional<T>> { using type = T; };

    const std::map<std::string, std::string>& named_;
    std::string& error_;
};

// Rejects a misspelt or misplaced key instead of quietly using a default: drop with ms=5 gives
// "fault drop takes no ms=".
bool CheckKeys(const KindInfo& info, const std::map<std::string, std::string>& named,
               std::string& error) {
    for (const auto& [key, value] : named) {
        if (kSelectorKeys.count(key) == 0 && info.keys.count(key) == 0) {
            error = std::string("fault ") + info.name + " takes no " + key + "=";
            return false;
        }
    }
    return true;
}

// Absent selectors stay empty rather than becoming 1, because InWindow and UsedUp treat a rule
// with neither count nor nth as unlimited. With kMaxCount on both, nth + count is at most
// 2000000000 and cannot overflow.
bool ParseSelectors(Args& args, FaultRule& rule) {
    return args.Number("cmd", 0, 0xFFFF, rule.cmd) &&
           args.Number("count", 1, kMaxCount, rule.count) &&
           args.Number("nth", 1, kMaxCount, rule.nth);
}

// With bytes= the length stays 0 and Resolve keeps the fixed bytes; with len= it is at least 1 and
// Resolve draws new ones for each answer. With neither, the three default bytes remain.
bool ParseNoise(Args& args, FaultParams& params) {
    const std::string* bytes = args.Find("bytes");
    if (bytes && args.Find("len")) {
        return args.Fail("noise takes bytes= or len=, not both");
    }
    if (bytes) {
        const auto noise = FromHex(*bytes);
        if (!noise || noise->empty() || noise->size() > kMaxNoise) {
            return args.Fail("bytes must be 1 to 256 bytes of hex");
        }
        params.noise = *noise;
    }
    return args.Number("len", 1, kMaxNoise, params.noiseLength);
}

bool ParseStale(Args& args, FaultParams& params) {
    if (const std::string* when = args.Find("when")) {
        if (*when != "before" && *when != "after") {
            return args.Fail("when must be before or after");
        }
        params.staleAfter = *when == "after";
    }
    return args.Number("code", 0, 0xFFFF, params.code) && args.Number("ms", 0, kMaxMs, params.ms);
}

// Repeated names are not filtered here, so a kind pushed twice is twice as likely to be drawn.
bool ParseRandomKinds(Args& args, FaultParams& params) {
    const std::string* list = args.Find("kinds");
    if (!list) {
        params.kinds = DefaultRandomKinds();
        return true;
    }
    for (const auto& name : SplitList(*list)) {
        const KindInfo* info = FindKind(name);
        if (!info || !Randomizable(info->kind)) {
            return args.Fail("random cannot choose " + name);
        }
        params.kinds.push_back(info->kind);
    }
    // Resolve indexes this vector with a draw below its size, so it must never be empty.
    return params.kinds.empty() ? args.Fail("kinds is empty") : true;
}

bool ParseRandom(Args& args, FaultParams& params) {
    const std::string* rate = args.Find("rate");
    if (!rate) {
        return args.Fail("random needs rate=R");
    }
    char* end = nullptr;
    params.rate = std::strtod(rate->c_str(), &end);
    // Empty text needs its own test, since strtod then leaves end on the terminator as if all had
    // been read. The negated range also refuses "nan", for which both comparisons are false.
    if (rate->empty() || *end != '\0' || !(params.rate >= 0.0 && params.rate <= 1.0)) {
        return args.Fail("rate must be from 0 to 1");
    }
    return args.Number("seed", 0, UINT64_MAX, params.seed) && ParseRandomKinds(args, params);
}

// Kinds without parameters reach the default branch; CheckKeys has already refused any stray key
// for them.
bool ParseParams(FaultKind kind, Args& args, FaultParams& params) {
    switch (kind) {
    case FaultKind::Delay:
        params.ms = kDefaultDelayMs;
        return args.Number("ms", 0, kMaxMs, params.ms);
    case FaultKind::Status:
        return args.Number("value", 1, 0xFF, params.status);
    case FaultKind::WrongCode:
        return args.Number("code", 0, 0xFFFF, params.code);
    case FaultKind::Short:
        // Three bytes would hold the code and the status, already a complete answer without data,
        // so 2 is the longest short one.
        return args.Number("len", 0, 2, params.shortLength);
    case FaultKind::LongLength:
        // Starts one past the largest valid length, so the announced length is always out of
        // range.
        return args.Number("value", kMaxFrameLength + 1, 0xFFFF, params.lengthValue);
    case FaultKind::Noise:
        return ParseNoise(args, params);
    case FaultKind::Split:
        return args.Number("piece", 1, kMaxFrameLength, params.piece) &&
               args.Number("gap", 0, kMaxMs, params.gapMs);
    case FaultKind::Stale:
        return ParseStale(args, params);
    case FaultKind::Hangup:
        return args.Number("ms", 0, kMaxMs, params.ms);
    case FaultKind::Random:
        return ParseRandom(args, params);
    default:
        return true;
    }
}

// The mode-switch faults belong to the command that switches.
bool ApplyImplicitCommand(FaultRule& rule, std::string& error) {
    if (rule.kind != FaultKind::BlNeverConfirms && rule.kind != FaultKind::AppNeverRuns) {
        return true;
    }
    // Even the matching code is refused, so cmd=185 with bl-never-confirms is an error.
    if (rule.cmd) {
        error = std::string(FaultKindName(rule.kind)) + " takes no cmd=";
        return false;
    }
    // In decimal these are 185 (ENTER_BL) and 184 (RUN_APP). With cmd set, count and nth count
    // mode switches only, not other requests.
    rule.cmd = rule.kind == FaultKind::BlNeverConfirms ? 0xB9 : 0xB8;
    return true;
}

// Lists the arguments in key order, not as typed, and without defaults: ms=5 cmd=177 for delay
// becomes "delay cmd=177 ms=5".
std::string Describe(const std::string& kind, const std::map<std::string, std::string>& named) {
    std::string text = kind;
    for (const auto& [key, value] : named) {
        text.append(" ").append(key).append("=").append(value);
    }
    return text;
}

// Takes one draw per byte even when the byte is replaced, so later draws depend on the length and
// not on the values.
Bytes RandomNoise(Prng& rng, size_t length) {
    Bytes noise;
    for (size_t i = 0; i < length; ++i) {
        const auto byte = static_cast<uint8_t>(rng.Next());
        noise.push_back(byte == kNoiseForbidden ? kNoiseReplacement : byte);
    }
    return noise;
}

// Draws the parameters of a randomly chosen kind, in a fixed order per kind.
FaultParams RandomParams(FaultKind kind, Prng& rng) {
    FaultParams params;
    switch (kind) {
    case FaultKind::Delay:
        params.ms = kRandomDelayMin + rng.Below(kRandomDelaySpan);
        break;
    case FaultKind::Status:
        params.status = static_cast<uint8_t>(1 + rng.Below(kRandomStatusSpan));
        break;
    case FaultKind::Short:
        params.shortLength = rng.Below(3);
        break;
    case FaultKind::LongLength:
        // 65535 - 2048 gives 63487 possible values, so the result runs from 2049 to 65535 and
        // still fits 16 bits.
        params.lengthValue =
            static_cast<uint16_t>(kMaxFrameLength + 1 + rng.Below(0xFFFF - kMaxFrameLength));
        break;
    case FaultKind::Noise:
        // The count is drawn first, as an argument, and the bytes after it.
        params.noise = RandomNoise(rng, 1 + rng.Below(kRandomNoiseMax));
        break;
    case FaultKind::Split:
        params.parts = kRandomPartsMin + rng.Below(kRandomPartsSpan);
        params.gapMs = 1 + rng.Below(kRandomGapMax);
        break;
    case FaultKind::Stale:
        params.staleAfter = rng.Below(2) == 1;
        params.ms = rng.Below(kRandomStaleMsSpan);
        break;
    case FaultKind::Hangup:
        params.ms = kRandomReconnectMin + rng.Below(kRandomReconnectSpan);
        break;
    // Drop, wrong-code, bad-checksum and bad-tag draw nothing and keep the default parameters.
    default:
        break;
    }
    return params;
}

} // namespace

const char* FaultKindName(FaultKind kind) {
    for (const auto& info : Kinds()) {
        if (info.kind == kind) {
            return info.name;
        }
    }
    return "?";
}

// On failure the result is empty and error holds the reason; on success error is left alone.
// ApplyImplicitCommand runs last because it must see whether ParseSelectors found a cmd.
std::optional<FaultRule> ParseFault(const std::string& kind,
                                    const std::map<std::string, std::string>& named,
                                    std::string& error) {
    const KindInfo* info = FindKind(kind);
    if (!info) {
        error = "unknown fault kind " + kind;
        return std::nullopt;
    }
    FaultRule rule;
    rule.kind = info->kind;
    rule.text = Describe(kind, named);
    Args args(named, error);
    const bool ok = CheckKeys(*info, named, error) && ParseSelectors(args, rule) &&
                    ParseParams(rule.kind, args, rule.params) && ApplyImplicitCommand(rule, error);
    if (!ok) {
        return std::nullopt;
    }
    return rule;
}

void FaultSet::Add(uint64_t id, FaultRule rule) {
    // Read before the rule is moved from. Other kinds are seeded with their id, so noise with len=
    // repeats for the same id but differs between faults.
    const uint64_t seed = rule.kind == FaultKind::Random ? rule.params.seed : id;
    faults_.push_back(Active{id, std::move(rule), Prng(seed)});
}

// Erasing keeps the order of the remaining faults, and with it their precedence.
bool FaultSet::Remove(uint64_t id) {
    const auto it =
        std::find_if(faults_.begin(), faults_.end(), [id](const Active& f) { return f.id == id; });
    if (it == faults_.end()) {
        return false;
    }
    faults_.erase(it);
    return true;
}

size_t FaultSet::Clear() {
    const size_t count = faults_.size();
    faults_.clear();
    return count;
}

// Call this once per request, since each call advances the counters and may consume random draws.
// An empty result means the request is answered normally.
std::optional<AppliedFault> FaultSet::Select(uint16_t code) {
    std::optional<AppliedFault> chosen;
    for (auto& fault : faults_) {
        if (fault.rule.cmd && *fault.rule.cmd != code) {
            continue;
        }
        ++fault.matched;
        if (!InWindow(fault)) {
            continue;
        }
        // Resolved even when an earlier fault has taken the request, so the draws stay in step
        // with the requests. A random fault that does not fire returns nothing and leaves the
        // request to the next fault in the list.
        auto applied = Resolve(fault);
        if (!chosen) {
            chosen = std::move(applied);
        }
    }
    // Done after the loop because erasing inside it would invalidate the iteration. The chosen
    // fault holds its own copy of the parameters, so it survives the removal of its rule.
    faults_.erase(std::remove_if(faults_.begin(), faults_.end(), UsedUp), faults_.end());
    return chosen;
}

std::vector<std::string> FaultSet::Describe() const {
    std::vector<std::string> lines;
    for (const auto& fault : faults_) {
        lines.push_back("id=" + std::to_string(fault.id) +
                        " matched=" + std::to_string(fault.matched) + " " + fault.rule.text);
    }
    return lines;
}

// Expects matched to include the current request already. With nth=3 and count=2 the window is
// matches 3 and 4; with nth=3 alone it is match 3; with count=2 alone, 1 and 2.
bool FaultSet::InWindow(const Active& fault) {
    const uint64_t first = fault.rule.nth.value_or(1);
    if (fault.matched < first) {
        return false;
    }
    if (fault.rule.count) {
        return fault.matched < first + *fault.rule.count;
    }
    return !fault.rule.nth || fault.matched == first;
}

bool FaultSet::UsedUp(const Active& fault) {
    if (!fault.rule.count && !fault.rule.nth) {
        return false;
    }
    // This is the last match of the window: nth=3 and count=2 give 3 + 2 - 1 = 4, so the rule goes
    // once the fourth match is counted, whether or not it was applied.
    return fault.matched >= fault.rule.nth.value_or(1) + fault.rule.count.value_or(1) - 1;
}

std::optional<AppliedFault> FaultSet::Resolve(Active& fault) {
    const FaultRule& rule = fault.rule;
    if (rule.kind != FaultKind::Random) {
        AppliedFault applied{fault.id, rule.kind, rule.params};
        if (rule.kind == FaultKind::Noise && rule.params.noiseLength > 0) {
            applied.params.noise = RandomNoise(fault.rng, rule.params.noiseLength);
        }
        return applied;
    }
    // Drawn first for each request in the window. A draw equal to the rate does not fire, so
    // rate=0 never does.
    if (fault.rng.NextUnit() >= rule.params.rate) {
        return std::nullopt;
    }
    const FaultKind kind =
        rule.params.kinds[fault.rng.Below(static_cast<uint32_t>(rule.params.kinds.size()))];
    // The id is that of the random rule, while the kind is the drawn one.
    return AppliedFault{fault.id, kind, RandomParams(kind, fault.rng)};
}

} // namespace zvsim
