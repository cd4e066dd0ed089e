#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "KXClientTestAccess.h"
#include "client/KXClient.h"
#include "device/SimFixture.h"

namespace zvtest {
namespace {

constexpr uint16_t kCode = 0x0777;

class Transact : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        Sim().Set(device_.dev, "data", "0x0777 0102030405");
        ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    }

    ResultCode Exchange(uint16_t code = kCode, uint16_t timeoutMs = kAnsweredTimeoutMs) {
        return client_.Transact(code, nullptr, 0, response_, sizeof response_, &count_, timeoutMs);
    }

    // Swaps the device for a fresh one, so that nothing a previous case left on the
    // line (a late or extra answer, a request still queued) can reach the next.
    void Replug() {
        client_.Close();
        Sim().RemoveDevice(device_.dev);
        device_ = AddDevice();
        Sim().Set(device_.dev, "data", "0x0777 0102030405");
        ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    }

    // Waits (bounded) until an answer has been received and not yet taken.
    bool WaitForReceivedAnswer() {
        ReceiveQueue& received = KXClientTestAccess::RxQueue(client_);
        const auto start = Clock::now();
        while (!received.HasMessages() && MillisecondsSince(start) < kEventuallyMs) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return received.HasMessages();
    }

    KXClient client_;
    uint8_t response_[64] = {};
    uint32_t count_ = 99;
};

// Faults after which no answer ever comes can use a short time-out; a delay that
// outlasts its time-out cannot come early, however slow the machine.
constexpr uint16_t kShortTimeoutMs = 100;

struct FaultCase {
    const char* fault;
    ResultCode expected;
    uint16_t timeoutMs;
};

TEST_F(Transact, EachDeviceAnswerGivesItsResult) {
    const FaultCase cases[] = {
        {"", ZOBA_DI_OK, kAnsweredTimeoutMs},
        {"status value=5", ZOBA_DI_ResponseStatusError, kAnsweredTimeoutMs},
        {"wrong-code", ZOBA_DI_ResponseWrongCommand, kAnsweredTimeoutMs},
        {"short len=2", ZOBA_DI_ResponseTooShort, kAnsweredTimeoutMs},
        {"short len=0", ZOBA_DI_ResponseTooShort, kAnsweredTimeoutMs},
        {"drop", ZOBA_DI_NoResponse, kShortTimeoutMs},
        {"delay ms=300", ZOBA_DI_NoResponse, kShortTimeoutMs},
        {"bad-checksum", ZOBA_DI_NoResponse, kShortTimeoutMs},
        {"bad-tag", ZOBA_DI_NoResponse, kShortTimeoutMs},
        {"long-length value=0x0801", ZOBA_DI_OK, kAnsweredTimeoutMs},
        {"long-length value=0xFFFF", ZOBA_DI_OK, kAnsweredTimeoutMs},
        {"noise bytes=00ff13", ZOBA_DI_OK, kAnsweredTimeoutMs},
        {"noise len=256", ZOBA_DI_OK, kAnsweredTimeoutMs},
        {"split piece=1 gap=3", ZOBA_DI_OK, kAnsweredTimeoutMs},
        {"stale code=0x0999 when=before", ZOBA_DI_ResponseWrongCommand, kAnsweredTimeoutMs},
    };
    for (const FaultCase& c : cases) {
        Replug();
        if (*c.fault != '\0') {
            Fault(std::string(c.fault) + " count=1");
        }
        count_ = 99;
        std::memset(response_, 0xEE, sizeof response_);
        EXPECT_EQ(Exchange(kCode, c.timeoutMs), c.expected) << c.fault;
        if (c.expected == ZOBA_DI_OK) {
            EXPECT_EQ(count_, 5u) << c.fault;
            EXPECT_EQ(response_[0], 0x01);
            EXPECT_EQ(response_[4], 0x05);
        } else {
            EXPECT_EQ(count_, 0u) << c.fault;
            EXPECT_EQ(response_[0], 0xEE) << c.fault << ": response untouched";
        }
    }
}

TEST_F(Transact, DataBeyondTheCapacityIsDropped) {
    uint8_t small[2] = {};
    EXPECT_EQ(client_.Transact(kCode, nullptr, 0, small, sizeof small, &count_, kAnsweredTimeoutMs),
              ZOBA_DI_OK);
    EXPECT_EQ(count_, 2u);
    EXPECT_EQ(small[1], 0x02);

    Sim().Set(device_.dev, "data", "0x0777 -");
    EXPECT_EQ(Exchange(), ZOBA_DI_OK);
    EXPECT_EQ(count_, 0u) << "a 3-byte answer carries no data";
}

TEST_F(Transact, LargestRequestIsSentAndOneByteMoreIsNot) {
    const std::vector<uint8_t> payload(1898, 0x22);
    EXPECT_EQ(client_.Transact(kCode, payload.data(), 1897, response_, sizeof response_, &count_,
                               kAnsweredTimeoutMs),
              ZOBA_DI_OK);
    const auto log = WaitForLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].len, 1897u);

    // Refused at once: a wait would take the late answer to the request before it.
    Fault("delay ms=50 count=1");
    EXPECT_EQ(client_.Transact(kCode, nullptr, 0, response_, sizeof response_, &count_, 0),
              ZOBA_DI_NoResponse);
    EXPECT_EQ(client_.Transact(kCode, payload.data(), 1898, response_, sizeof response_,
                               &count_, kAnsweredTimeoutMs),
              ZOBA_DI_NoResponse);
    // The worker sends in order: had the oversized request been queued, the device
    // would have logged it before this one.
    EXPECT_EQ(Exchange(0x0778), ZOBA_DI_OK);
    const auto after = Sim().Log(device_.dev);
    ASSERT_EQ(after.size(), 3u) << "nothing reached the device";
    EXPECT_EQ(after[2].cmd, 0x0778);
}

TEST_F(Transact, ZeroTimeoutGivesNoResponseAndTheLateAnswerIsDropped) {
    EXPECT_EQ(Exchange(kCode, 0), ZOBA_DI_NoResponse);
    // The answer to the first request is waiting; the next exchange clears it first.
    ASSERT_TRUE(WaitForReceivedAnswer());
    EXPECT_EQ(Exchange(0x0778), ZOBA_DI_OK);
    EXPECT_EQ(count_, 0u);
}

// The answer to a request given up at once reaches the port before the next request is
// written: unread in the port, or parsed already, it is dropped either way.
TEST_F(Transact, AnswerArrivingBeforeTheNextRequestIsWrittenIsDropped) {
    ReceiveQueue& parsed = KXClientTestAccess::RxQueue(client_);
    for (int round = 0; round < 10; ++round) {
        // A caller held up past the answer takes it as its own: then nothing is late.
        if (Exchange(kCode, 0) == ZOBA_DI_OK) {
            continue;
        }
        const auto start = Clock::now();
        while (UnreadInput(device_.com) <= 0 && !parsed.HasMessages() &&
               MillisecondsSince(start) < kEventuallyMs) {
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
        EXPECT_EQ(Exchange(0x0778), ZOBA_DI_OK) << "round " << round;
        EXPECT_EQ(count_, 0u);
    }
}

TEST_F(Transact, AnswerArrivingAfterTheNextRequestFailsTheEchoCheck) {
    // The answer to kCode comes only with the next request, ahead of that one's own
    // answer: it arrives while the next exchange waits, however the two are scheduled.
    Fault("drop count=1 cmd=0x0777");
    Fault("stale code=0x0777 when=before count=1 cmd=0x0778");
    EXPECT_EQ(Exchange(kCode, 50), ZOBA_DI_NoResponse);
    EXPECT_EQ(Exchange(0x0778), ZOBA_DI_ResponseWrongCommand);
}

// The worker parses and resets its parser while the host waits and decodes, against a
// line that sends noise, cut-off frame heads, answers in pieces and frames of another
// command on its own. Every call ends on the first frame after its request: the answer,
// or an unasked frame that came first (-3).
TEST_F(Transact, RequestsAgainstANoisyLine) {
    Fault("random rate=0.6 seed=7 kinds=noise,split,long-length");
    const std::string dev = " dev=" + std::to_string(device_.dev);
    ASSERT_EQ(Sim().Command("flood rate=300 code=0x0999 len=3" + dev).substr(0, 2), "ok");
    for (int i = 0; i < 150; ++i) {
        const ResultCode result = Exchange();
        ASSERT_TRUE(result == ZOBA_DI_OK || result == ZOBA_DI_ResponseWrongCommand)
            << "exchange " << i << ": " << result;
    }
    Sim().Command("flood rate=0" + dev);
}

TEST_F(Transact, FailingPortRefusesUntilReopened) {
    Sim().Hangup(device_.dev);
    // The worker's status queries fail each cycle; after more than ten in a row the
    // exchange refuses at once.
    ResultCode result = ZOBA_DI_OK;
    const auto start = Clock::now();
    while (result != ZOBA_DI_PortErrorLimit && MillisecondsSince(start) < kEventuallyMs) {
        result = Exchange(kCode, 20);
    }
    ASSERT_EQ(result, ZOBA_DI_PortErrorLimit);
    // Refused at once: far sooner than the time-out that a wait would take.
    const auto refused = Clock::now();
    EXPECT_EQ(Exchange(kCode, kAnsweredTimeoutMs), ZOBA_DI_PortErrorLimit);
    EXPECT_LT(MillisecondsSince(refused), kAnsweredTimeoutMs / 2.0) << "refused without waiting";

    Sim().Reconnect(device_.dev);
    client_.Close();
    ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    EXPECT_EQ(Exchange(), ZOBA_DI_OK);
}

TEST_F(Transact, WorkerWritesQueuedFramesInOrder) {
    for (uint16_t code = 0x0701; code <= 0x0706; ++code) {
        Exchange(code, 0);
    }
    const auto log = WaitForLog(6);
    ASSERT_EQ(log.size(), 6u);
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].cmd, 0x0701 + static_cast<int>(i));
    }
}

TEST_F(Transact, FramesQueuedWhileClosedGoOutOnceAWorkerRuns) {
    client_.Close();
    EXPECT_EQ(Exchange(0x0731, 20), ZOBA_DI_NoResponse);
    EXPECT_TRUE(KXClientTestAccess::TxQueue(client_).HasMessages()) << "held, not sent";
    EXPECT_TRUE(Sim().Log(device_.dev).empty());
    ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    const auto log = WaitForLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cmd, 0x0731);
}

// Each is timed a few times and judged by its quickest: a busy machine can stretch any
// one of them, but one that waited out the worker's 500 ms stop wait is slow in every try.
TEST_F(Transact, StopAndOpenAreQuick) {
    constexpr int kTries = 5;
    double closeMs = 1e9;
    double openMs = 1e9;
    KXClient fresh;
    for (int i = 0; i < kTries; ++i) {
        if (i > 0) {
            ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
        }
        const auto closing = Clock::now();
        client_.Close();
        closeMs = std::min(closeMs, MillisecondsSince(closing));
        EXPECT_FALSE(client_.IsOpen());

        const auto opening = Clock::now();
        EXPECT_EQ(fresh.Open(9999), ZOBA_DI_PortOpenFailed);
        openMs = std::min(openMs, MillisecondsSince(opening));
        EXPECT_FALSE(fresh.IsOpen());
    }
    EXPECT_LT(closeMs, 400.0) << "the worker leaves within a cycle";
    EXPECT_LT(openMs, 400.0) << "no wait for a worker that never ran";

    // Open on an open client replaces its port and worker.
    ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    ASSERT_EQ(client_.Open(device_.com), ZOBA_DI_OK);
    EXPECT_EQ(Exchange(), ZOBA_DI_OK);
}

// Hand-made frames: the answer to 0x0777 with data 01 02, an answer to 0x0999, and the
// head of a frame whose rest never comes.
const uint8_t kAnswer[] = {0x5A, 0x00, 0x06, 0xBB, 0x07, 0x77, 0x00, 0x01, 0x02, 0x64};
const uint8_t kOtherCode[] = {0x5A, 0x00, 0x04, 0xBB, 0x09, 0x99, 0x00, 0x45};
const uint8_t kFrameHead[] = {0x5A, 0x00, 0x09, 0xBB, 0x07};

// In place of the worker: what is fed before the request is taken for writing came from
// before it, whatever the host did meanwhile; only what follows can answer it.
TEST(TransactWithoutWorker, OnlyWhatArrivesAfterTheRequestIsWrittenAnswersIt) {
    struct Case {
        const char* what;
        std::vector<std::vector<uint8_t>> before; // fed while the request waits to go out
        std::vector<uint8_t> after;               // fed once it is taken
        ResultCode expected;
    };
    const std::vector<uint8_t> answer(std::begin(kAnswer), std::end(kAnswer));
    const std::vector<uint8_t> other(std::begin(kOtherCode), std::end(kOtherCode));
    const std::vector<uint8_t> head(std::begin(kFrameHead), std::end(kFrameHead));
    const Case cases[] = {
        {"a frame of another code before", {other}, answer, ZOBA_DI_OK},
        {"a same-code frame before", {answer}, other, ZOBA_DI_ResponseWrongCommand},
        {"a frame cut off before", {head}, answer, ZOBA_DI_OK},
        {"another code after", {}, other, ZOBA_DI_ResponseWrongCommand},
        {"a 2-byte answer after", {}, {0x5A, 0x00, 0x03, 0xBB, 0x07, 0x77, 0x6A}, ZOBA_DI_ResponseTooShort},
    };
    for (const Case& c : cases) {
        KXClient client;
        std::thread worker([&client, &c] {
            zv::Message frame;
            MessageQueue& requests = KXClientTestAccess::TxQueue(client);
            while (!requests.WaitForMessage(1000)) {
            }
            for (const auto& bytes : c.before) {
                KXClientTestAccess::Feed(client, bytes.data(), static_cast<uint32_t>(bytes.size()));
            }
            ASSERT_TRUE(KXClientTestAccess::TakeRequest(client, frame));
            KXClientTestAccess::Feed(client, c.after.data(), static_cast<uint32_t>(c.after.size()));
        });
        uint8_t response[8] = {};
        uint32_t count = 99;
        EXPECT_EQ(client.Transact(0x0777, nullptr, 0, response, sizeof response, &count,
                                  kAnsweredTimeoutMs),
                  c.expected)
            << c.what;
        worker.join();
        EXPECT_EQ(count, c.expected == ZOBA_DI_OK ? 2u : 0u) << c.what;
    }
}

} // namespace
} // namespace zvtest
