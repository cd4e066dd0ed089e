#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "client/KXClient.h"
#include "device/SimFixture.h"

namespace {

constexpr uint16_t kCode = 0x0777;

class Transact : public SimDeviceTest {
protected:
    void SetUp() override {
        SimDeviceTest::SetUp();
        Sim().Set(device.dev, "data", "0x0777 0102030405");
        ASSERT_EQ(client.Open(device.com), ZOBA_DI_OK);
    }

    ResultCode Exchange(uint16_t code = kCode, uint16_t timeoutMs = 100) {
        return client.Transact(code, nullptr, 0, response, sizeof response, &count, timeoutMs);
    }

    std::vector<zvsim_test::SimLogEntry> WaitForLog(size_t entries) {
        std::vector<zvsim_test::SimLogEntry> log;
        const auto start = Clock::now();
        while (log.size() < entries && MillisecondsSince(start) < 3000) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            log = Sim().Log(device.dev);
        }
        return log;
    }

    KXClient client;
    uint8_t response[64] = {};
    uint32_t count = 99;
};

struct FaultCase {
    const char* fault;
    ResultCode expected;
};

TEST_F(Transact, EachDeviceAnswerGivesItsResult) {
    const FaultCase cases[] = {
        {"", ZOBA_DI_OK},
        {"status value=5", ZOBA_DI_ResponseStatusError},
        {"wrong-code", ZOBA_DI_ResponseWrongCommand},
        {"short len=2", ZOBA_DI_ResponseTooShort},
        {"short len=0", ZOBA_DI_ResponseTooShort},
        {"drop", ZOBA_DI_NoResponse},
        {"delay ms=300", ZOBA_DI_NoResponse},
        {"bad-checksum", ZOBA_DI_NoResponse},
        {"bad-tag", ZOBA_DI_NoResponse},
        {"long-length value=0x0801", ZOBA_DI_OK},
        {"long-length value=0xFFFF", ZOBA_DI_OK},
        {"noise bytes=00ff13", ZOBA_DI_OK},
        {"noise len=256", ZOBA_DI_OK},
        {"split piece=1 gap=3", ZOBA_DI_OK},
        {"stale code=0x0999 when=before", ZOBA_DI_ResponseWrongCommand},
    };
    for (const FaultCase& c : cases) {
        Sim().Clear(device.dev);
        if (*c.fault != '\0') {
            Fault(std::string(c.fault) + " count=1");
        }
        count = 99;
        std::memset(response, 0xEE, sizeof response);
        EXPECT_EQ(Exchange(), c.expected) << c.fault;
        if (c.expected == ZOBA_DI_OK) {
            EXPECT_EQ(count, 5u) << c.fault;
            EXPECT_EQ(response[0], 0x01);
            EXPECT_EQ(response[4], 0x05);
        } else {
            EXPECT_EQ(count, 0u) << c.fault;
            EXPECT_EQ(response[0], 0xEE) << c.fault << ": response untouched";
        }
        // A late answer must not leak into the next case.
        std::this_thread::sleep_for(std::chrono::milliseconds(c.expected == ZOBA_DI_OK ? 0 : 250));
    }
}

TEST_F(Transact, DataBeyondTheCapacityIsDropped) {
    uint8_t small[2] = {};
    EXPECT_EQ(client.Transact(kCode, nullptr, 0, small, sizeof small, &count, 100), ZOBA_DI_OK);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(small[1], 0x02);

    Sim().Set(device.dev, "data", "0x0777 -");
    EXPECT_EQ(Exchange(), ZOBA_DI_OK);
    EXPECT_EQ(count, 0u) << "a 3-byte answer carries no data";
}

TEST_F(Transact, LargestRequestIsSentAndOneByteMoreIsNot) {
    const std::vector<uint8_t> payload(1898, 0x22);
    EXPECT_EQ(client.Transact(kCode, payload.data(), 1897, response, sizeof response, &count, 200),
              ZOBA_DI_OK);
    const auto log = WaitForLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].len, 1897u);

    const auto start = Clock::now();
    EXPECT_EQ(client.Transact(kCode, payload.data(), 1898, response, sizeof response, &count, 100),
              ZOBA_DI_NoResponse);
    EXPECT_GE(MillisecondsSince(start), 95.0) << "an unsent request still waits out its time-out";
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(Sim().Log(device.dev).size(), 1u) << "nothing reached the device";
}

TEST_F(Transact, ZeroTimeoutGivesNoResponseAndTheLateAnswerIsDropped) {
    EXPECT_EQ(Exchange(kCode, 0), ZOBA_DI_NoResponse);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The answer to the first request is waiting; the next exchange clears it first.
    EXPECT_EQ(Exchange(0x0778), ZOBA_DI_OK);
    EXPECT_EQ(count, 0u);
}

TEST_F(Transact, AnswerArrivingAfterTheNextRequestFailsTheEchoCheck) {
    Fault("delay ms=150 count=1 cmd=0x0777");
    Fault("delay ms=300 count=1 cmd=0x0778");
    EXPECT_EQ(Exchange(kCode, 50), ZOBA_DI_NoResponse);
    // The late answer to kCode arrives while this exchange waits for its own.
    EXPECT_EQ(Exchange(0x0778, 400), ZOBA_DI_ResponseWrongCommand);
}

TEST_F(Transact, FailingPortRefusesUntilReopened) {
    Sim().Hangup(device.dev);
    // The worker's status queries fail each cycle; after more than ten in a row the
    // exchange refuses at once.
    ResultCode result = ZOBA_DI_OK;
    const auto start = Clock::now();
    while (result != ZOBA_DI_PortErrorLimit && MillisecondsSince(start) < 5000) {
        result = Exchange(kCode, 20);
    }
    ASSERT_EQ(result, ZOBA_DI_PortErrorLimit);
    const auto refused = Clock::now();
    EXPECT_EQ(Exchange(kCode, 100), ZOBA_DI_PortErrorLimit);
    EXPECT_LT(MillisecondsSince(refused), 90.0) << "refused without waiting";

    Sim().Reconnect(device.dev);
    client.Close();
    ASSERT_EQ(client.Open(device.com), ZOBA_DI_OK);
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
    client.Close();
    EXPECT_EQ(Exchange(0x0731, 20), ZOBA_DI_NoResponse);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(Sim().Log(device.dev).empty());
    ASSERT_EQ(client.Open(device.com), ZOBA_DI_OK);
    const auto log = WaitForLog(1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].cmd, 0x0731);
}

TEST_F(Transact, StopAndOpenAreQuick) {
    const auto closing = Clock::now();
    client.Close();
    EXPECT_LT(MillisecondsSince(closing), 400.0) << "the worker leaves within a cycle";
    EXPECT_FALSE(client.IsOpen());

    KXClient fresh;
    const auto opening = Clock::now();
    EXPECT_EQ(fresh.Open(9999), ZOBA_DI_PortOpenFailed);
    EXPECT_LT(MillisecondsSince(opening), 400.0) << "no wait for a worker that never ran";
    EXPECT_FALSE(fresh.IsOpen());

    // Open on an open client replaces its port and worker.
    ASSERT_EQ(client.Open(device.com), ZOBA_DI_OK);
    ASSERT_EQ(client.Open(device.com), ZOBA_DI_OK);
    EXPECT_EQ(Exchange(), ZOBA_DI_OK);
}

} // namespace
