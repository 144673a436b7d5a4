// The bridge's answers, line by line.
#include <ostream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/bridge_protocol.h"

namespace kelo::bridge {
namespace {

using nlohmann::json;

// Checks answer_line, which turns one request line into one JSON answer. Each case pairs a raw
// request with the whole expected answer, so an extra or missing member fails it too. The expected
// refusals are put together by error_answer and with_id: an answer repeats the request's id
// whatever its JSON type, and has none where the request is not an object.
struct ProtocolCase {
    const char* name;
    std::string request;
    json answer;
};

void PrintTo(const ProtocolCase& c, std::ostream* os) { *os << c.name; }

class ProtocolCases : public testing::TestWithParam<ProtocolCase> {};

TEST_P(ProtocolCases, AnswerEachLineOnOneLine) {
    const std::string line = answer_line(GetParam().request);
    // Answers are read line by line, so a line feed inside one would split it in two.
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Compared as JSON values, so member order and spacing do not matter.
    EXPECT_EQ(json::parse(line), GetParam().answer);
}

const json health_result = {{"simulation", true}, {"liveTrading", false}, {"realFunds", false},
                            {"version", "2.0.0"}, {"driver", "memory"}};

json error_answer(const char* code, const char* message) {
    return {{"v", 2}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

json with_id(json answer, json id) {
    answer["id"] = std::move(id);
    return answer;
}

// The second case sends no v or data and is still answered as version 2; its trailing carriage
// return, as left by a CR LF line end, counts as JSON whitespace.
INSTANTIATE_TEST_SUITE_P(
    Requests, ProtocolCases,
    testing::Values(
        ProtocolCase{"health", R"({"data":{},"id":"kelo-1","op":"health","v":2})",
                     {{"id", "kelo-1"}, {"v", 2}, {"ok", true}, {"result", health_result}}},
        ProtocolCase{"health_with_spaces_and_carriage_return", " {\"op\" : \"health\", \"id\" : \"x\"} \r",
                     {{"id", "x"}, {"v", 2}, {"ok", true}, {"result", health_result}}},
        ProtocolCase{"other_operation_keeps_the_id", R"({"id":"kelo-2","op":"trade","v":2})",
                     with_id(error_answer("unsupported_operation", "不支持的操作"), "kelo-2")},
        ProtocolCase{"id_of_another_type_is_kept", R"({"id":[7],"op":"trade"})",
                     with_id(error_answer("unsupported_operation", "不支持的操作"), json::array({7}))},
        ProtocolCase{"missing_operation", R"({"id":"kelo-3"})",
                     with_id(error_answer("invalid_request", "请求缺少操作名"), "kelo-3")},
        ProtocolCase{"not_an_object", R"(["health"])", error_answer("invalid_request", "请求必须是 JSON 对象")},
        ProtocolCase{"not_json", "health please", error_answer("invalid_json", "请求不是有效 JSON")},
        ProtocolCase{"empty_line", "", error_answer("invalid_json", "请求不是有效 JSON")}),
    [](const testing::TestParamInfo<ProtocolCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kelo::bridge
