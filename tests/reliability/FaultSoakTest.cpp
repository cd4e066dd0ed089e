// Many exchanges with one device that garbles about one answer in twenty, chosen by
// the simulator's seeded random fault. The draws are replayed here from the seed (the
// simulator documents its generator and the order of its draws) and checked against
// the kind the simulator logged for each request, so every result is known exactly,
// down to a delay's length and whether a stale answer came before or after the good
// one.
//
// Three test codes alternate, each answered with data of its own length, so that an
// answer taken for the wrong request shows up as a wrong echo (-3) or as wrong data.
// Two of them use a 100 ms timeout, which every random delay (150 to 300 ms) exceeds;
// the third waits 400 ms, long enough for any delayed answer. Those time-outs are used
// where no answer can come in time (a lost answer, a delay past them); an exchange
// whose answer does come waits up to 20 s, so that a busy machine is never taken for
// a lost answer. A stale answer sent before the good one must be refused by the echo
// check. Faults that leave an answer still to come when the call returns (a delay past
// the timeout, the good answer behind a stale one, a stale answer after the good one)
// are followed by a replug: once the simulator has sent everything, the device is
// closed and opened again, which discards it. Whether the next exchange would clear
// it away depends on whether the worker has read it by then, which only the machine's
// scheduling decides (and an answer that comes after the clear is taken by the next
// exchange, and so on); that clear is shown by
// Transact.ZeroTimeoutGivesNoResponseAndTheLateAnswerIsDropped, which can see the
// client's queue.
//
// ZV_SOAK_EXCHANGES sets the number of exchanges (CI: 2000), ZV_SOAK_SEED the seed.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include "Prng.h"
#include "api/ApiFixture.h"
#include "reliability/Reliability.h"

namespace zvtest {
namespace {

struct TestCode {
    uint32_t code;
    const char* data; // hex
    uint32_t length;
    uint64_t value;
    uint32_t timeoutMs;
};

const TestCode kCodes[] = {
    {0x7A01, "3412", 2, 0x1234, 100},
    {0x7A02, "78563412", 4, 0x12345678, 100},
    {0x7A03, "efcdab8967", 5, 0x89ABCDEF, 400},
};

// How much longer than its time-out a call may take: enough for a busy machine, far
// less than a call that ignored its time-out would wait.
constexpr double kBoundMs = 10000;

const char* const kKinds[] = {"drop",  "delay",        "status",  "wrong-code",
                              "short", "bad-checksum", "bad-tag", "long-length",
                              "noise", "split",        "stale"};
constexpr uint32_t kKindCount = sizeof kKinds / sizeof kKinds[0];

struct Drawn {
    std::string kind; // empty: no fault
    uint32_t ms = 0;  // delay, or how long after the good answer a stale one follows
    bool after = false;
};

// One request's draws, in the simulator's order.
Drawn Draw(zvsim::Prng& draws, double rate) {
    Drawn drawn;
    if (draws.NextUnit() >= rate) {
        return drawn;
    }
    drawn.kind = kKinds[draws.Below(kKindCount)];
    if (drawn.kind == "delay") {
        drawn.ms = 150 + draws.Below(151);
    } else if (drawn.kind == "status" || drawn.kind == "short") {
        draws.Below(drawn.kind == "status" ? 126 : 3);
    } else if (drawn.kind == "long-length") {
        draws.Below(0xFFFF - 2048);
    } else if (drawn.kind == "noise") {
        const uint32_t count = 1 + draws.Below(8);
        for (uint32_t i = 0; i < count; ++i) {
            draws.Next();
        }
    } else if (drawn.kind == "split") {
        draws.Below(3);
        draws.Below(10);
    } else if (drawn.kind == "stale") {
        drawn.after = draws.Below(2) == 1;
        drawn.ms = draws.Below(51);
    }
    return drawn;
}

// The name under which a drawn fault is counted.
std::string Label(const Drawn& drawn, uint32_t timeoutMs) {
    if (drawn.kind.empty()) {
        return "none";
    }
    if (drawn.kind == "stale") {
        return drawn.after ? "stale-after" : "stale-before";
    }
    if (drawn.kind == "delay") {
        return drawn.ms > timeoutMs ? "delay-late" : "delay-in-time";
    }
    return drawn.kind;
}

// The time-out a call is given: its code's own where the answer cannot come in time.
uint32_t TimeoutFor(const Drawn& drawn, uint32_t codeTimeoutMs) {
    const bool neverAnswered =
        drawn.kind == "drop" || drawn.kind == "bad-checksum" || drawn.kind == "bad-tag";
    const bool late = drawn.kind == "delay" && drawn.ms > codeTimeoutMs;
    return neverAnswered || late ? codeTimeoutMs : kAnsweredTimeoutMs;
}

// Faults after which an answer is still to come once the call has returned: a late
// one, the good answer behind a stale one, an extra one after the good one.
bool LeavesAnAnswerBehind(const std::string& label) {
    return label == "delay-late" || label == "stale-before" || label == "stale-after";
}

// The result a fault implies for its own exchange.
ResultCode ExpectedFor(const std::string& label) {
    static const std::map<std::string, ResultCode> results = {
        {"none", ZOBA_DI_OK},
        {"noise", ZOBA_DI_OK},
        {"long-length", ZOBA_DI_OK},
        {"split", ZOBA_DI_OK},
        {"stale-after", ZOBA_DI_OK},
        {"delay-in-time", ZOBA_DI_OK},
        {"status", ZOBA_DI_ResponseStatusError},
        {"wrong-code", ZOBA_DI_ResponseWrongCommand},
        {"stale-before", ZOBA_DI_ResponseWrongCommand},
        {"short", ZOBA_DI_ResponseTooShort},
        {"drop", ZOBA_DI_NoResponse},
        {"bad-checksum", ZOBA_DI_NoResponse},
        {"bad-tag", ZOBA_DI_NoResponse},
        {"delay-late", ZOBA_DI_NoResponse},
    };
    return results.at(label);
}

class FaultSoak : public OpenDeviceTest {
protected:
    // Waits (bounded) until the simulator has written every answer it holds, late ones
    // included, to the line.
    bool OutputSent() {
        const auto start = Clock::now();
        while (MillisecondsSince(start) < kEventuallyMs) {
            const std::string counters = Sim().Get(device_.dev, "counters");
            if (counters.find(" output-pending=0") != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
};

TEST_F(FaultSoak, EveryResultIsTheOneItsFaultImplies) {
    const long exchanges = SizeFromEnvironment("ZV_SOAK_EXCHANGES", 2000);
    const long seed = SizeFromEnvironment("ZV_SOAK_SEED", 20261222);
    constexpr double kRate = 0.05;
    for (const TestCode& c : kCodes) {
        Sim().Set(device_.dev, "data", std::to_string(c.code) + " " + c.data);
    }
    std::string kinds;
    for (const char* kind : kKinds) {
        kinds += (kinds.empty() ? "" : ",") + std::string(kind);
    }
    Fault("random rate=0.05 seed=" + std::to_string(seed) + " kinds=" + kinds);
    zvsim::Prng draws(static_cast<uint64_t>(seed));

    std::map<std::string, long> counts;
    std::map<std::string, long> failures;
    double worstMs = 0;
    const auto start = Clock::now();
    uint64_t logged = 0;
    for (long i = 0; i < exchanges; ++i) {
        const TestCode& c = kCodes[i % 3];
        uint64_t value = 0xDEADBEEFCAFEF00Dull;
        uint32_t length = 0xABCD;
        const Drawn drawn = Draw(draws, kRate);
        const std::string label = Label(drawn, c.timeoutMs);
        const uint32_t timeoutMs = TimeoutFor(drawn, c.timeoutMs);
        const auto begin = Clock::now();
        const ResultCode result =
            ZAVURUDIV_TestRoutine(handle_, c.code, 0, &value, &length, timeoutMs);
        const double ms = MillisecondsSince(begin);
        worstMs = ms > worstMs ? ms : worstMs;

        ++counts[label];
        // The request of a call that timed out may reach the device only after it returned.
        const auto entries = WaitForLog(1, logged);
        ASSERT_EQ(entries.size(), 1u) << "exchange " << i << ": one request per call";
        logged = entries[0].n + 1;
        ASSERT_EQ(entries[0].cmd, static_cast<int>(c.code)) << "exchange " << i;
        ASSERT_EQ(entries[0].fault, drawn.kind) << "exchange " << i << ": replayed draw";

        const ResultCode expected = ExpectedFor(label);
        const bool dataRight = result != ZOBA_DI_OK || (length == c.length && value == c.value);
        const bool untouched =
            result == ZOBA_DI_OK || (length == 0xABCDu && value == 0xDEADBEEFCAFEF00Dull);
        const bool inTime =
            ms <= timeoutMs + kBoundMs && (result != ZOBA_DI_NoResponse || ms >= timeoutMs - 2.0);
        if (result != expected || !dataRight || !untouched || !inTime) {
            ++failures[label];
        }
        EXPECT_EQ(result, expected) << "exchange " << i << " code " << c.code << " " << label;
        EXPECT_TRUE(dataRight) << "exchange " << i << " " << label << ": length " << length
                               << " value " << value << ", its own data expected";
        EXPECT_TRUE(untouched) << "exchange " << i << " " << label << ": written on failure";
        EXPECT_TRUE(inTime) << "exchange " << i << " " << label << ": " << ms << " ms for a "
                            << timeoutMs << " ms timeout";

        if (LeavesAnAnswerBehind(label)) {
            ASSERT_TRUE(OutputSent()) << "exchange " << i << ": the late answer never went out";
            ZAVURUDIV_CloseDevice(handle_);
            ASSERT_EQ(ZAVURUDIV_OpenDevice(&handle_, device_.com), ZOBA_DI_OK) << "exchange " << i;
        }
    }
    const double seconds = MillisecondsSince(start) / 1000;

    std::printf("fault soak: %ld exchanges, seed %ld, %.1f s, slowest call %.1f ms\n", exchanges,
                seed, seconds, worstMs);
    std::printf("  %-14s %8s %8s %8s\n", "fault", "count", "result", "failed");
    for (const auto& [label, count] : counts) {
        std::printf("  %-14s %8ld %8d %8ld\n", label.c_str(), count, ExpectedFor(label),
                    failures[label]);
    }
    RecordProperty("exchanges", std::to_string(exchanges));
    RecordProperty("seconds", std::to_string(seconds));
}

} // namespace
} // namespace zvtest
