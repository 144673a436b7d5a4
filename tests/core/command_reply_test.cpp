// Command messages and results as the shell carries them between the page's engine and the core:
// a message is the JSON text the bootstrap posts, and a result goes back as its JSON text in a
// string of the engine, which the page parses into exactly the value the core answered.
#include <string>

#include <gtest/gtest.h>
#include <jsc/jsc.h>
#include <nlohmann/json.hpp>

#include "platform/linux/webkitgtk_shell.h"

namespace kelo::platform::webkitgtk {
namespace {

using nlohmann::json;

// One engine for the whole run, never destroyed: tearing down its machine runs the standard
// library's inline code, as compiled into this sanitized test, on objects of an engine built
// without run-time type information, which the undefined-behaviour sanitizer misreads as a
// call through a wrong type.
JSCContext* engine() {
    static JSCContext* const context = jsc_context_new();
    return context;
}

class CommandReply : public ::testing::Test {
protected:

    // Runs `code` in the engine with `value` bound to `reply`.
    std::string evaluate(JSCValue* value, const char* code) {
        jsc_context_set_value(context, "reply", value);
        JSCValue* result = jsc_context_evaluate(context, code, -1);
        char* text = jsc_value_to_string(result);
        std::string copy = text != nullptr ? text : "";
        g_free(text);
        g_object_unref(result);
        return copy;
    }

    static std::string text_of(JSCValue* value) {
        char* text = jsc_value_to_string(value);
        std::string copy = text != nullptr ? text : "";
        g_free(text);
        return copy;
    }

    JSCContext* const context = engine();
};

// A desk of 2,000 group rows, about the size of the largest answers the page reads.
std::string large_desk() {
    json groups = json::array();
    for (int i = 0; i < 2000; ++i) {
        groups.push_back({{"id", 100000 + i}, {"status", i % 7 == 0 ? "OPEN" : "CLOSED"}, {"profit", "12.50"},
                          {"openedAt", "2026-12-26T05:50:00Z"}, {"reason", "止盈"}});
    }
    return json{{"strategies", json::array({{{"id", 1}, {"groups", groups}}})}}.dump();
}

TEST_F(CommandReply, ResultsReachThePageAsTheirJsonText) {
    const std::string texts[] = {
        "null",
        R"("0f8b1c2e-4d5a-4b6c-8d7e-9f0a1b2c3d4e")",
        R"({"a":[1,-2.5,true,null,18446744073709551615],"b":"中文 😀","c":"\u0000\n\"\\\u2028","d":{}})",
        large_desk(),
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text.substr(0, 60));
        JSCValue* value = result_value(context, text);
        ASSERT_TRUE(jsc_value_is_string(value));
        EXPECT_EQ(text_of(value), text);
        // What the page's command client makes of it.
        EXPECT_EQ(json::parse(evaluate(value, "JSON.stringify(JSON.parse(reply))")), json::parse(text));
        g_object_unref(value);
    }
}

TEST_F(CommandReply, MessagesAreTheJsonTextThePagePosts) {
    const struct {
        const char* code;
        std::string text;
    } cases[] = {
        {R"(JSON.stringify({ name: 'api_request', args: { path: '/trading/stop', body: { note: '全平 😀' } } }))",
         R"({"name":"api_request","args":{"path":"/trading/stop","body":{"note":"全平 😀"}}})"},
        {"''", ""},
        // A message in any other form names no command.
        {"({ name: 'device_id', args: {} })", "null"},
        {"42", "null"},
        {"null", "null"},
        {"undefined", "null"},
    };
    for (const auto& c : cases) {
        JSCValue* message = jsc_context_evaluate(context, c.code, -1);
        EXPECT_EQ(message_text(message), c.text) << c.code;
        g_object_unref(message);
    }
}

}  // namespace
}  // namespace kelo::platform::webkitgtk
