/*
 * Tests of the bounded queue. Reserved slots and queued values share the capacity. The receiver
 * sees the queue closed once every sender and unsent slot is gone, and senders see it closed once
 * the receiver is gone. Values from many producers arrive complete and in each producer's order. A
 * value goes in by reserving a slot with try_reserve and consuming it with send.
 */
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "agent/runtime/bounded_queue.hpp"
#include "agent/runtime/task.hpp"
#include "agent/runtime/tests/support.hpp"

namespace quarvel::agent::runtime {
namespace {

using namespace std::chrono_literals;

using BoundedQueueTest = testing::RuntimeTest;

TEST_F(BoundedQueueTest, ReservedSlotsAndQueuedValuesShareTheCapacity) {
    auto [sender, receiver] = make_bounded_queue<std::string>(2);
    auto first = sender.try_reserve();
    // Held in an optional, so it can be dropped unused later through reset.
    std::optional second(*sender.try_reserve());
    ASSERT_TRUE(first);
    // With capacity 2, the two reservations already fill the queue.
    EXPECT_EQ(sender.try_reserve().error(), ReserveError::Full);

    std::move(*first).send("a");
    EXPECT_EQ(sender.try_reserve().error(), ReserveError::Full) << "a queued value holds its place";

    second.reset(); // dropped unused: its place is free again
    auto third = sender.try_reserve();
    ASSERT_TRUE(third);

    // Receiving "a" frees its place; with third still reserved, exactly one place is left for
    // fourth.
    EXPECT_EQ(run(receiver.receive()), "a");
    auto fourth = sender.try_reserve();
    ASSERT_TRUE(fourth) << "a received value frees its place";
    EXPECT_EQ(sender.try_reserve().error(), ReserveError::Full);
}

TEST_F(BoundedQueueTest, ReceiverSeesTheQueueClosedOnceSendersAndSlotsAreGone) {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    std::optional slot(*sender.try_reserve());
    std::optional unused(*sender.try_reserve());
    { auto gone = std::move(sender); }
    unused.reset();
    EXPECT_FALSE(run(timeout(10ms, receiver.receive())).has_value()) << "the slot keeps it open";

    std::move(*slot).send(9);
    slot.reset();
    EXPECT_EQ(run(receiver.receive()), 9);
    // nullopt once the queue is drained and nothing is left that could send.
    EXPECT_EQ(run(receiver.receive()), std::nullopt);
}

TEST_F(BoundedQueueTest, SendersSeeTheQueueClosedOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_bounded_queue<int>(4);
    auto slot = sender.try_reserve();
    ASSERT_TRUE(slot);
    { auto gone = std::move(receiver); }
    EXPECT_EQ(sender.try_reserve().error(), ReserveError::Closed);
    std::move(*slot).send(1); // neither waits nor fails
}

asio::awaitable<std::vector<int>> drain(QueueReceiver<int>& receiver) {
    std::vector<int> values;
    for (;;) {
        auto value = co_await receiver.receive();
        if (!value)
            co_return values;
        values.push_back(*value);
    }
}

TEST_F(BoundedQueueTest, ManyProducersDeliverEveryValueThroughASmallQueue) {
    constexpr int producers = 4, each = 500;
    auto [sender, receiver] = make_bounded_queue<int>(8);
    auto drained = spawn(executor(), drain(receiver));
    {
        std::vector<std::jthread> threads;
        for (int p = 0; p < producers; ++p) {
            // Each thread owns a copy of the sender, so the queue closes only when all four
            // threads have ended.
            threads.emplace_back([own = sender, p] {
                for (int i = 0; i < each; ++i) {
                    for (;;) {
                        if (auto slot = own.try_reserve()) {
                            std::move(*slot).send(p * each + i);
                            break;
                        }
                        // The queue holds 8 against 2000 values, so producers often find it full
                        // and retry.
                        std::this_thread::yield();
                    }
                }
            });
        }
        // Declared after the threads, so it is destroyed first; the jthreads then join at the end
        // of the block.
        auto gone = std::move(sender);
    }
    auto values = run(drained.join());
    ASSERT_TRUE(values);
    ASSERT_EQ(values->size(), static_cast<std::size_t>(producers * each));
    std::vector<int> last(producers, -1);
    for (int v : *values) {
        // v / each is the producer's index, e.g. 1499 / 500 = 2, so each value must exceed the
        // last one seen from the same producer.
        EXPECT_GT(v, last[v / each]) << "each producer's values arrive in its order";
        last[v / each] = v;
    }
}

} // namespace
} // namespace quarvel::agent::runtime
