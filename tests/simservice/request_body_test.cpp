// Reading a request body: exactly one JSON value within the nesting bound, or a refusal.
#include "simservice/request_body.h"

#include <string>

#include <gtest/gtest.h>

namespace kelo::sim {
namespace {

using namespace std::string_literals;

TEST(RequestBody, OnlyOneJsonValueWithinTheBoundIsRead) {
    const struct {
        std::string text;
        const char* refusal;  // null when the body is read
    } cases[] = {
        {R"({"requestId":"r-1","amount":"1.5"})", nullptr},
        {" [1, {\"a\": null}] \n", nullptr},
        {std::string(64, '[') + std::string(64, ']'), nullptr},
        {std::string(65, '[') + std::string(65, ']'), body_too_deep},
        {R"({"a":"[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["})", nullptr},
        {"{\"a\":1", body_not_json},
        {"{} {}", body_not_json},
        // The parser alone would skip the mark, or stop at the NUL and never read what follows.
        {"\xEF\xBB\xBF{\"requestId\":\"r-1\"}", body_not_json},
        {"{\"requestId\":\"r-1\"}\0{\"x\":"s, body_not_json},
    };
    for (const auto& c : cases) {
        const auto read = read_request_body(c.text);
        if (c.refusal == nullptr) {
            ASSERT_TRUE(std::holds_alternative<nlohmann::json>(read)) << c.text;
            EXPECT_EQ(std::get<nlohmann::json>(read), nlohmann::json::parse(c.text)) << c.text;
        } else {
            ASSERT_TRUE(std::holds_alternative<ApiResponse>(read)) << c.text;
            EXPECT_EQ(std::get<ApiResponse>(read).status, 400) << c.text;
            EXPECT_EQ(std::get<ApiResponse>(read).body["message"], c.refusal) << c.text;
        }
    }
}

}  // namespace
}  // namespace kelo::sim
