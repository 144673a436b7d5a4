// The bridge output reader over real fixture programs that write known byte sequences: which
// items reach the channel, in which order, and when the reader stops.
#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "launcher/bridge_output_reader.h"
#include "tests/bridge/bridge_test_support.h"

namespace kelo::core {
namespace {

using namespace std::chrono_literals;

// What a test expects of one item: a JSON value, or an error sentence.
using Expected = std::variant<nlohmann::json, std::string>;

// Everything the reader queued, in order, until the channel closed.
std::vector<BridgeMessage> drain(ChannelReceiver<BridgeMessage>& receiver) {
    std::vector<BridgeMessage> items;
    for (;;) {
        std::optional<BridgeMessage> item;
        const auto outcome = receiver.receive(5s, item);
        if (outcome != ChannelReceiver<BridgeMessage>::Receive::item) {
            EXPECT_EQ(outcome, ChannelReceiver<BridgeMessage>::Receive::closed);
            return items;
        }
        items.push_back(std::move(*item));
    }
}

platform::StartedChild start_fixture(const test::TempHome& home, const char* name) {
    auto child = platform::start_child({test::fixture_program(name), {}, {}, home.root()});
    if (!child) {
        throw std::runtime_error("fixture did not start");
    }
    return std::move(*child);
}

// Arrays nested `depth` levels deep, the innermost empty.
nlohmann::json nested_arrays(int depth) {
    nlohmann::json value = nlohmann::json::array();
    for (int level = 1; level < depth; ++level) {
        nlohmann::json outer = nlohmann::json::array();
        outer.push_back(std::move(value));
        value = std::move(outer);
    }
    return value;
}

struct ReaderCase {
    const char* fixture;
    std::vector<Expected> items;
};

void PrintTo(const ReaderCase& c, std::ostream* os) { *os << c.fixture; }

class ReaderCases : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderCases, QueuesTheItemsInOrderAndClosesTheChannel) {
    test::TempHome home;
    auto child = start_fixture(home, GetParam().fixture);
    auto [sender, receiver] = make_channel<BridgeMessage>();
    read_bridge_output(*child.output, sender);
    { auto closed = std::move(sender); }

    const auto items = drain(receiver);
    const auto& expected = GetParam().items;
    ASSERT_EQ(items.size(), expected.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        EXPECT_EQ(items[i].index(), expected[i].index()) << "item " << i;
        if (items[i].index() == 0) {
            EXPECT_EQ(std::get<0>(items[i]), std::get<0>(expected[i])) << "item " << i;
        } else if (items[i].index() == expected[i].index()) {
            EXPECT_EQ(std::get<1>(items[i]), std::get<1>(expected[i])) << "item " << i;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Fixtures, ReaderCases,
    testing::Values(
        // A line of exactly the limit is parsed; one byte more, or far more, is reported and
        // skipped; reading goes on after it. Blank and non-JSON lines are reported; white space
        // around a value is allowed; a last line without its line feed still counts.
        ReaderCase{"reader_lines",
                   {nlohmann::json(std::string(bridge_line_limit - 3, 'a')), std::string(bridge_line_too_long_message),
                    std::string(bridge_line_too_long_message), std::string(bridge_not_json_message),
                    std::string(bridge_not_json_message), nlohmann::json({{"a", 1}}),
                    nlohmann::json("\xe4\xbb\xb7\xe6\xa0\xbc"), nlohmann::json({1, 2})}},
        // Values nested up to 128 levels are parsed; one level more is not taken as JSON.
        ReaderCase{"reader_nesting",
                   {nested_arrays(128), std::string(bridge_not_json_message), nlohmann::json({{"n", 1}})}},
        // Bytes that are not UTF-8 are reported once and nothing after them is read.
        ReaderCase{"reader_bad_utf8",
                   {nlohmann::json({{"n", 1}}), std::string(bridge_read_failed_message)}},
        // The stream ending inside a character is a read failure, not a line.
        ReaderCase{"reader_cut_character",
                   {nlohmann::json({{"n", 1}}), std::string(bridge_read_failed_message)}}),
    [](const testing::TestParamInfo<ReaderCase>& info) { return std::string(info.param.fixture); });

TEST(BridgeOutputReader, StopsWhenTheReceivingEndHasGone) {
    test::TempHome home;
    // This bridge keeps its output open while its input is open, so only the failed send can
    // end the reader.
    auto child = start_fixture(home, "non_json_first");
    auto [sender, receiver] = make_channel<BridgeMessage>();
    { auto gone = std::move(receiver); }
    read_bridge_output(*child.output, sender);
    EXPECT_EQ(child.process->poll(), platform::ChildProcess::State::running);
}

}  // namespace
}  // namespace kelo::core
