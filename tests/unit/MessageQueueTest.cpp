/*
 * Pins down the contract of the message queue: messages come out in the order they went in, and
 * the event behind WaitForMessage is set exactly while something is queued. Waiting never takes a
 * message; Pop and Clear do, and they must reset the event when the queue runs empty. The
 * single-threaded tests check this step by step with zero time-outs, which only poll. The last
 * test repeats the check while a second thread is pushing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

#include "TestBytes.h"
#include "transport/MessageQueue.h"

namespace zvtest {
namespace {

using zv::Message;

void PushHex(MessageQueue& queue, const char* hex) {
    const Bytes bytes = Hex(hex);
    // The local vector is gone once this returns, so the helper relies on Push copying the bytes,
    // which PushedBytesAreCopied checks.
    queue.Push(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

TEST(MessageQueue, NewQueueHoldsNothing) {
    MessageQueue queue;
    EXPECT_FALSE(queue.HasMessages());

    Message into = Hex("11 22 33");
    EXPECT_FALSE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "11 22 33") << "a failed pop must leave the caller's vector alone";

    testing::internal::CaptureStdout();
    // The result is stored and checked only after the capture has ended, so that a failure report
    // is not swallowed by it. A poll that finds nothing is no error and must print nothing.
    const bool signalled = queue.WaitForMessage(0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_FALSE(signalled);
}

TEST(MessageQueue, EmptyMessageCountsLikeAnyOther) {
    MessageQueue queue;
    const uint8_t unused = 0xEE;
    // A length of 0 still queues one message and sets the event. The target is filled before the
    // pop, so an empty result proves that its old content was replaced.
    queue.Push(&unused, 0);
    EXPECT_TRUE(queue.HasMessages());
    EXPECT_TRUE(queue.WaitForMessage(0));

    Message into = Hex("11 22");
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_TRUE(into.empty());
    EXPECT_FALSE(queue.HasMessages());
    EXPECT_FALSE(queue.WaitForMessage(0));
}

TEST(MessageQueue, PopsInOrderAndResetsOnlyWithTheLastMessage) {
    MessageQueue queue;
    PushHex(queue, "0A");
    PushHex(queue, "0B 0B");

    Message into;
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "0A");
    EXPECT_TRUE(queue.WaitForMessage(0)) << "one message is still queued";
    EXPECT_TRUE(queue.HasMessages());

    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "0B 0B") << "a shorter previous content must be fully replaced";
    EXPECT_FALSE(queue.WaitForMessage(0));
    EXPECT_FALSE(queue.HasMessages());

    EXPECT_FALSE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "0B 0B");
}

TEST(MessageQueue, PushedBytesAreCopied) {
    MessageQueue queue;
    Bytes source = Hex("01 02 03");
    queue.Push(source.data(), 3);
    // Changed between Push and Pop: a queue that kept the pointer would hand out FF 02 03.
    source[0] = 0xFF;
    Message into;
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "01 02 03");
}

TEST(MessageQueue, WaitForMessageLeavesAWaitingMessageQueued) {
    MessageQueue queue;
    PushHex(queue, "42");
    const auto start = std::chrono::steady_clock::now();
    // The event is already set, so this must return at once. The 30 second bound lies far below
    // the time-out and so catches a wait that sleeps it out, without depending on the machine's
    // speed.
    EXPECT_TRUE(queue.WaitForMessage(60000));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
    EXPECT_TRUE(queue.WaitForMessage(0));
    EXPECT_TRUE(queue.HasMessages());

    Message into;
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "42");
    EXPECT_FALSE(queue.HasMessages());
}

TEST(MessageQueue, ClearDropsEverythingAndTheQueueWorksOnAfterwards) {
    MessageQueue queue;
    PushHex(queue, "01");
    PushHex(queue, "02");
    // Clear has to reset the event along with the messages, or the next wait would report a
    // message that Pop cannot deliver.
    queue.Clear();
    EXPECT_FALSE(queue.HasMessages());
    EXPECT_FALSE(queue.WaitForMessage(0));
    Message into = Hex("77");
    EXPECT_FALSE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "77");

    queue.Clear(); // clearing an empty queue is harmless
    PushHex(queue, "03");
    EXPECT_TRUE(queue.WaitForMessage(0));
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "03");
    EXPECT_FALSE(queue.WaitForMessage(0));
}

TEST(MessageQueue, LimitedQueueDropsTheOldestWhenFull) {
    // With room for two, the third push drops 01. The event must follow the messages still queued,
    // not the number of pushes: it stays set after the first pop and is reset by the second.
    MessageQueue queue(2);
    PushHex(queue, "01");
    PushHex(queue, "02");
    PushHex(queue, "03");
    Message into;
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "02");
    EXPECT_TRUE(queue.WaitForMessage(0)) << "still signalled for the last one";
    ASSERT_TRUE(queue.Pop(into));
    EXPECT_EQ(ToHex(into), "03");
    EXPECT_FALSE(queue.Pop(into));
    EXPECT_FALSE(queue.WaitForMessage(0));
}

// One producer and one consumer, as between a client's calling thread and its worker.
// Each message carries its sequence number and a length that varies with it.
TEST(MessageQueue, ProducerAndConsumerThreadsExchangeMessagesInOrder) {
    constexpr uint32_t kMessages = 3000;
    MessageQueue queue;

    std::thread producer([&] {
        // Four bytes of sequence number, low byte first, and at most 7 more. Message 2999 = 0x0BB7
        // starts B7 0B 00 00 and, as 2999 % 8 is 7, is 11 bytes long. The array is reused for each
        // message, so this too needs Push to copy.
        uint8_t bytes[4 + 7];
        for (uint32_t i = 0; i < kMessages; ++i) {
            bytes[0] = static_cast<uint8_t>(i);
            bytes[1] = static_cast<uint8_t>(i >> 8);
            bytes[2] = static_cast<uint8_t>(i >> 16);
            bytes[3] = static_cast<uint8_t>(i >> 24);
            const uint32_t extra = i % 8;
            for (uint32_t k = 0; k < extra; ++k) {
                bytes[4 + k] = static_cast<uint8_t>(i + k);
            }
            queue.Push(bytes, 4 + extra);
            if (i % 64 == 0) {
                std::this_thread::yield();
            }
        }
    });

    uint32_t received = 0;
    uint32_t outOfOrder = 0;
    uint32_t brokenInvariant = 0;
    Message into;
    // A lost message would otherwise keep the loop waiting for ever. Each wait lasts at most a
    // second, so the deadline is looked at regularly.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received < kMessages && std::chrono::steady_clock::now() < deadline) {
        queue.WaitForMessage(1000);
        while (queue.Pop(into)) {
            // The count received so far is also the number expected next. After a lost message the
            // later ones no longer match either, so outOfOrder can be far larger than the number
            // lost.
            const bool expected =
                into.size() == 4 + received % 8 &&
                (static_cast<uint32_t>(into[0]) | static_cast<uint32_t>(into[1]) << 8 |
                 static_cast<uint32_t>(into[2]) << 16 | static_cast<uint32_t>(into[3]) << 24) ==
                    received;
            if (!expected) {
                ++outOfOrder;
            }
            ++received;
            // Only this thread takes messages away, so the count can only grow while it
            // looks: a queued message before the poll means the event must be set, and
            // a set event means a message must still be there after the poll.
            const bool queuedBefore = queue.HasMessages();
            const bool signalled = queue.WaitForMessage(0);
            const bool queuedAfter = queue.HasMessages();
            // Signalled with nothing queued before is not counted, because the producer may have
            // pushed between the two calls.
            if ((queuedBefore && !signalled) || (signalled && !queuedAfter)) {
                ++brokenInvariant;
            }
        }
    }
    // Joined before the final checks, so that no push can still change the queue, and because
    // destroying a joinable thread ends the program.
    producer.join();

    EXPECT_EQ(received, kMessages);
    EXPECT_EQ(outOfOrder, 0u);
    EXPECT_EQ(brokenInvariant, 0u);
    EXPECT_FALSE(queue.HasMessages());
    EXPECT_FALSE(queue.WaitForMessage(0));
}

} // namespace
} // namespace zvtest
