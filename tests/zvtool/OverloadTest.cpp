/*
 * Tests how the tool tells a shared overload, where many ports time out together, from trouble on
 * a single port. Attempts are written as whole seconds, turned into time points and given to
 * FindOverload, whose set of ports is compared with the expected one. A second table checks which
 * result codes count as a time-out at all.
 */
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "Overload.h"
#include "zavurudiv.h"

namespace zvtool {
namespace {

using std::chrono::seconds;
// A fixed point instead of the current time, so the cases give the same spans on each run.
const auto kStart = std::chrono::steady_clock::time_point() + std::chrono::hours(1);

// Ports from 40, each an attempt from `from` to `to` s, timed out or not.
struct Span {
    int32_t port;
    int from;
    int to;
    // False covers success as well as a failure of another kind.
    bool timedOut;
};

// Passes the attempts on in the order written, without sorting or merging them; a port with a
// retry has two entries.
Overload Find(const std::vector<Span>& spans) {
    std::vector<AttemptSpan> attempts;
    for (const Span& span : spans) {
        attempts.push_back(
            {span.port, kStart + seconds(span.from), kStart + seconds(span.to), span.timedOut});
    }
    return FindOverload(attempts);
}

// `count` ports from 40 running 0..60 s, of which those in `timedOut` (port: end time)
// timed out instead.
std::vector<Span> Gang(int count, const std::vector<std::pair<int32_t, int>>& timedOut) {
    std::vector<Span> spans;
    for (int32_t port = 40; port < 40 + count; ++port) {
        Span span{port, 0, 60, false};
        // A match replaces the whole span, so the attempt also ends at the given second: {43, 20}
        // makes port 43 run 0..20 s. A port outside the gang is ignored without notice.
        for (const auto& [which, at] : timedOut) {
            if (which == port) {
                span = {port, 0, at, true};
            }
        }
        spans.push_back(span);
    }
    return spans;
}

TEST(FindOverload, TellsManyPortsTimingOutTogetherFromOnePort) {
    struct Case {
        const char* name;
        std::vector<Span> spans;
        std::set<int32_t> overloaded;
    };
    // The near misses mark the rule's edges: four of eight is not a majority, two of two is too
    // small a group, and five time-outs 12 s apart do not belong together. In the case with later
    // starters, ports 44 to 47 begin at 50 s or after, past the last time-out at 32 s, which
    // leaves four of four.
    const Case cases[] = {
        {"one port of eight: its cable", Gang(8, {{43, 20}}), {}},
        {"five of eight within seconds",
         Gang(8, {{40, 20}, {41, 21}, {42, 25}, {44, 22}, {47, 28}}),
         {40, 41, 42, 44, 47}},
        {"half is no majority", Gang(8, {{40, 20}, {41, 21}, {42, 22}, {43, 23}}), {}},
        {"five of eight, far apart",
         Gang(8, {{40, 5}, {41, 17}, {42, 29}, {43, 41}, {44, 53}}),
         {}},
        {"two of two are too few to tell", Gang(2, {{40, 20}, {41, 20}}), {}},
        {"three of three", Gang(3, {{40, 20}, {41, 20}, {42, 21}}), {40, 41, 42}},
        // Only the four that ran then count, as when the others waited their turn.
        {"four running of sixteen, all timed out",
         {{40, 0, 30, true},
          {41, 0, 31, true},
          {42, 0, 30, true},
          {43, 0, 32, true},
          {44, 50, 90, false},
          {45, 50, 90, false},
          {46, 50, 90, false},
          {47, 100, 140, false}},
         {40, 41, 42, 43}},
        // A retry that recovered still counts its timed-out first attempt.
        {"retries after a shared time-out",
         {{40, 0, 20, true},
          {40, 21, 40, false},
          {41, 0, 20, true},
          {41, 21, 40, false},
          {42, 0, 21, true},
          {42, 22, 41, false},
          {43, 0, 40, false}},
         {40, 41, 42}},
        {"failures that are no time-outs",
         {{40, 0, 20, false}, {41, 0, 20, false}, {42, 0, 20, false}},
         {}},
    };
    for (const Case& c : cases) {
        const Overload found = Find(c.spans);
        EXPECT_EQ(found.ports, c.overloaded) << c.name;
        // found() has to agree with the set of ports, so an empty set means no overload.
        EXPECT_EQ(found.found(), !c.overloaded.empty()) << c.name;
    }
    // Picks the five-of-eight case by its index, so it must stay second in the table. The running
    // count of 8 includes the five ports that timed out, not just the three that went on.
    const Overload five = Find(cases[1].spans);
    EXPECT_EQ(five.timedOut, 5u);
    EXPECT_EQ(five.running, 8u);
}

// The operation is passed along with the code, and success is in the table too, since ZOBA_DI_OK
// must not count as a time-out.
TEST(IsTimeoutFailure, TakesLostAnswersOnly) {
    struct Case {
        Operation operation;
        int32_t code;
        bool timedOut;
    };
    const Case cases[] = {
        {Operation::Upgrade, ZOBA_DI_CouldNotSendFlash, true},
        {Operation::Upgrade, ZOBA_DI_EcuIsNotPresent, true},
        {Operation::Upgrade, ZOBA_DI_CouldNotRunApp, true},
        {Operation::Device, ZOBA_DI_NoResponse, true},
        {Operation::Upgrade, ZOBA_DI_AppFileTooOld, false},
        {Operation::Upgrade, ZOBA_DI_ImageBadHeader, false},
        {Operation::Device, ZOBA_DI_ResponseStatusError, false},
        {Operation::Open, ZOBA_DI_PortOpenFailed, false},
        {Operation::Upgrade, ZOBA_DI_OK, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTimeoutFailure(c.operation, c.code), c.timedOut) << c.code;
    }
}

} // namespace
} // namespace zvtool
