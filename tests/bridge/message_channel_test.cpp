// The bridge channel: order, time-outs, and what each end learns when the other has gone.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/message_channel.h"

namespace kelo::core {
namespace {

using namespace std::chrono_literals;
using Receive = ChannelReceiver<std::string>::Receive;

// Checks the channel that make_channel creates as a pair of sender and receiver. receive waits up
// to a limit and reports item, timed_out or closed, handing the item over through its second
// argument. Destroying one end is how the other learns of it: a lost sender shows as closed once
// the queue is empty, and a lost receiver makes send return false.
TEST(MessageChannel, DeliversItemsInOrderThenTimesOut) {
    auto [sender, receiver] = make_channel<std::string>();
    ASSERT_TRUE(sender.send("first"));
    ASSERT_TRUE(sender.send("second"));
    std::optional<std::string> item;
    ASSERT_EQ(receiver.receive(10ms, item), Receive::item);
    EXPECT_EQ(*item, "first");
    item.reset();
    ASSERT_EQ(receiver.receive(10ms, item), Receive::item);
    EXPECT_EQ(*item, "second");
    // Cleared so that the last check cannot be upset by the earlier item.
    item.reset();
    EXPECT_EQ(receiver.receive(20ms, item), Receive::timed_out);
    EXPECT_FALSE(item.has_value());
}

TEST(MessageChannel, QueuedItemsOutliveTheSenderAndThenTheChannelIsClosed) {
    auto [sender, receiver] = make_channel<std::string>();
    {
        // Moving the sender into this block destroys it at the closing brace.
        auto gone = std::move(sender);
        ASSERT_TRUE(gone.send("last words"));
    }
    std::optional<std::string> item;
    ASSERT_EQ(receiver.receive(10ms, item), Receive::item);
    EXPECT_EQ(*item, "last words");
    // Closed is reported at once, without waiting out the limit.
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiver.receive(5s, item), Receive::closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST(MessageChannel, SenderLearnsThatTheReceiverHasGone) {
    auto [sender, receiver] = make_channel<std::string>();
    ASSERT_TRUE(sender.send("unread"));
    { auto gone = std::move(receiver); }
    EXPECT_FALSE(sender.send("nobody listens"));
}

TEST(MessageChannel, WaitingReceiverWakesForAnItemFromAnotherThread) {
    auto [sender, receiver] = make_channel<std::string>();
    std::thread writer([&sender] {
        std::this_thread::sleep_for(50ms);
        sender.send("late");
    });
    std::optional<std::string> item;
    // Not an ASSERT: returning before the join would destroy a joinable std::thread, which calls
    // std::terminate.
    EXPECT_EQ(receiver.receive(5s, item), Receive::item);
    EXPECT_EQ(item, "late");
    writer.join();
}

}  // namespace
}  // namespace kelo::core
