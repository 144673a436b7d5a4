// The shared parse of outside JSON text: what it takes for one JSON value, and the depth bound
// as judged on the text and on an already parsed value.
#include "base/json_nesting.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo::core {
namespace {

using namespace std::string_literals;

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

TEST(JsonNesting, OnlyTextThatIsOneJsonValueParses) {
    const struct {
        std::string text;
        bool parses;
    } cases[] = {
        {"{\"a\":[1,2]}", true},
        {" \t\r\n1 \n", true},
        {"\"[[[[\"", true},
        {"", false},
        {"{\"a\":1} {}", false},
        // The parser would skip the mark and read the rest as JSON.
        {"\xEF\xBB\xBF{\"ok\":true}", false},
        {"\xEF\xBB\xBF", false},
        // The parser would stop at the NUL and never look at what follows it.
        {"{\"ok\":true}\0junk"s, false},
        {"{\"ok\":true}\0"s, false},
        {"\0"s, false},
        {"\"a\0b\""s, false},
        // A mark or a NUL written as an escape inside a string is ordinary text.
        {R"("\ufeff\u0000")", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_json_within(c.text, 8).has_value(), c.parses) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(*parse_json_within(R"("\ufeff\u0000")", 8), nlohmann::json("\xEF\xBB\xBF"s + '\0'));
}

TEST(JsonNesting, DepthIsBoundedAlikeOnTextAndOnValues) {
    const struct {
        std::string text;
        std::size_t depth;
    } cases[] = {
        {"1", 0},
        {"[]", 1},
        {"{}", 1},
        {R"({"a":[{"b":[]}],"c":2})", 4},
        {R"(["]]]]", {"[":"{{{"}])", 2},
        {nested_arrays(127), 127},
        {nested_arrays(20000), 20000},
    };
    for (const auto& c : cases) {
        const auto value = nlohmann::json::parse(c.text);
        for (const std::size_t limit : {c.depth, c.depth + 1}) {
            EXPECT_TRUE(json_nesting_within(c.text, limit)) << c.text.substr(0, 40) << " within " << limit;
            EXPECT_TRUE(json_value_nesting_within(value, limit)) << c.text.substr(0, 40) << " within " << limit;
        }
        if (c.depth > 0) {
            EXPECT_FALSE(json_nesting_within(c.text, c.depth - 1)) << c.text.substr(0, 40);
            EXPECT_FALSE(json_value_nesting_within(value, c.depth - 1)) << c.text.substr(0, 40);
            EXPECT_FALSE(parse_json_within(c.text, c.depth - 1).has_value()) << c.text.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace kelo::core
