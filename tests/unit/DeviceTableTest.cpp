/*
 * Tests how DeviceTable hands out int32_t handles and finds the KXClient behind each. A test takes
 * clients through Issue, which also checks the handle, then looks them up, removes them or moves
 * the counter with SetNextHandle. The expected handles follow from the order of the calls: the
 * counter starts at 3310 and goes up by one per IssueHandle call, even a refused one, and removal
 * does not turn it back.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "client/KXClient.h"
#include "interface/DeviceTable.h"

namespace zvtest {
namespace {

// A table of its own per test; the library's process-wide one is left alone. The table
// frees its clients only when told to, as the unload teardown does.
class DeviceTableTest : public testing::Test {
protected:
    // Also runs after tests that emptied the table themselves, so RemoveAll has to accept an empty
    // one.
    void TearDown() override { table_.RemoveAll(); }

    // Uses EXPECT because gtest's fatal assertions need a void function. A mismatch is recorded
    // and the test goes on with whatever client came back.
    KXClient* Issue(int32_t expectedHandle) {
        int32_t slot = 0;
        KXClient* client = table_.IssueHandle(&slot);
        EXPECT_NE(client, nullptr);
        EXPECT_EQ(slot, expectedHandle);
        return client;
    }

    DeviceTable table_;
};

TEST_F(DeviceTableTest, IssuesHandlesUpwardFrom3310) {
    EXPECT_TRUE(table_.IsEmpty());
    EXPECT_EQ(table_.NextHandle(), 3310);
    KXClient* first = Issue(3310);
    EXPECT_EQ(table_.NextHandle(), 3311);
    KXClient* second = Issue(3311);
    EXPECT_EQ(table_.NextHandle(), 3312);
    EXPECT_NE(first, second);
    EXPECT_EQ(table_.FindDevice(3310), first);
    EXPECT_EQ(table_.FindDevice(3311), second);
    EXPECT_FALSE(table_.IsEmpty());
    // A client is entered not yet opened.
    EXPECT_FALSE(first->IsOpen());
}

TEST_F(DeviceTableTest, FindsNothingUnderHandlesNeverIssued) {
    Issue(3310);
    Issue(3311);
    // 3309 and 3312 lie right beside the issued pair. 3310 + 65536 = 68846 has the same low 16
    // bits as 3310 and would be found if a lookup cut handles to 16 bits.
    for (int32_t handle : {0, 1, -1, 3309, 3312, 3310 + 65536, INT32_MIN, INT32_MAX}) {
        EXPECT_EQ(table_.FindDevice(handle), nullptr) << handle;
    }
}

TEST_F(DeviceTableTest, RemovedHandleIsGoneForGood) {
    Issue(3310);
    KXClient* kept = Issue(3311);
    table_.RemoveDevice(3310);
    EXPECT_EQ(table_.FindDevice(3310), nullptr);
    EXPECT_EQ(table_.FindDevice(3311), kept);
    table_.RemoveDevice(3310); // already gone: no effect
    table_.RemoveDevice(4000);
    EXPECT_EQ(table_.FindDevice(3311), kept);

    // The new client gets 3312 and not the freed 3310, so a stale handle cannot reach a newer
    // device.
    Issue(3312);
    EXPECT_EQ(table_.FindDevice(3310), nullptr);
    EXPECT_EQ(table_.NextHandle(), 3313);
}

TEST_F(DeviceTableTest, RemoveAllEmptiesTheTable) {
    Issue(3310);
    Issue(3311);
    Issue(3312);
    table_.RemoveAll();
    EXPECT_TRUE(table_.IsEmpty());
    for (int32_t handle : {3310, 3311, 3312}) {
        EXPECT_EQ(table_.FindDevice(handle), nullptr) << handle;
    }
    EXPECT_EQ(table_.NextHandle(), 3313);
    table_.RemoveAll(); // on an empty table
    EXPECT_TRUE(table_.IsEmpty());
}

// Handles beyond 0x7FFFFFFF are negative as signed numbers; the counter runs on
// through them and through 0 without overflowing, and each stays findable.
TEST_F(DeviceTableTest, CounterWrapsAroundThroughNegativeHandles) {
    table_.SetNextHandle(INT32_MAX);
    std::vector<std::pair<int32_t, KXClient*>> issued;
    issued.emplace_back(INT32_MAX, Issue(INT32_MAX));
    issued.emplace_back(INT32_MIN, Issue(INT32_MIN));
    EXPECT_EQ(table_.NextHandle(), INT32_MIN + 1);

    table_.SetNextHandle(-3); // 0xFFFFFFFD
    for (int32_t handle : {-3, -2, -1, 0, 1}) {
        issued.emplace_back(handle, Issue(handle));
    }
    EXPECT_EQ(table_.NextHandle(), 2);

    for (const auto& entry : issued) {
        EXPECT_EQ(table_.FindDevice(entry.first), entry.second) << entry.first;
    }
    EXPECT_EQ(table_.FindDevice(2), nullptr);
    EXPECT_EQ(table_.FindDevice(-4), nullptr);

    table_.RemoveDevice(-1);
    EXPECT_EQ(table_.FindDevice(-1), nullptr);
    // The two extreme handles were stored first, so index 5 is handle 0 and index 3 is handle -2,
    // the neighbours of the removed -1.
    EXPECT_EQ(table_.FindDevice(0), issued[5].second);
    EXPECT_EQ(table_.FindDevice(-2), issued[3].second);

    table_.RemoveAll();
    EXPECT_TRUE(table_.IsEmpty());
    for (const auto& entry : issued) {
        EXPECT_EQ(table_.FindDevice(entry.first), nullptr) << entry.first;
    }
}

// Sets the counter back onto handles in use. A refused call still moves it on, so the refusals at
// 3310 and 3311 lead to 3312, which is free and can be issued.
TEST_F(DeviceTableTest, CandidateStillHeldYieldsNoClient) {
    KXClient* held = Issue(3310);
    KXClient* next = Issue(3311);
    table_.SetNextHandle(3310);

    int32_t slot = 12345;
    EXPECT_EQ(table_.IssueHandle(&slot), nullptr);
    EXPECT_EQ(slot, 12345) << "the handle slot must not be written";
    EXPECT_EQ(table_.NextHandle(), 3311);
    EXPECT_EQ(table_.FindDevice(3310), held);

    EXPECT_EQ(table_.IssueHandle(&slot), nullptr);
    EXPECT_EQ(slot, 12345);
    EXPECT_EQ(table_.NextHandle(), 3312);
    EXPECT_EQ(table_.FindDevice(3311), next);

    Issue(3312);
    EXPECT_EQ(table_.NextHandle(), 3313);
}

} // namespace
} // namespace zvtest
