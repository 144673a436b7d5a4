// Answers are written with sorted keys and no whitespace; the protocol version is 2.
#include "bridge/bridge_protocol.h"

#include <nlohmann/json.hpp>

namespace kelo::bridge {
namespace {

nlohmann::json error_answer(const char* code, const char* message) {
    return {{"v", 2}, {"ok", false}, {"error", {{"code", code}, {"message", message}}}};
}

nlohmann::json health_result() {
    return {{"simulation", true}, {"liveTrading", false}, {"realFunds", false},
            {"version", bridge_version}, {"driver", bridge_driver}};
}

nlohmann::json answer(const nlohmann::json& request) {
    if (!request.is_object()) {
        return error_answer("invalid_request", "请求必须是 JSON 对象");
    }
    const auto op = request.find("op");
    nlohmann::json reply;
    if (op == request.end() || !op->is_string()) {
        reply = error_answer("invalid_request", "请求缺少操作名");
    } else if (op->get_ref<const std::string&>() == "health") {
        reply = {{"v", 2}, {"ok", true}, {"result", health_result()}};
    } else {
        reply = error_answer("unsupported_operation", "不支持的操作");
    }
    if (const auto id = request.find("id"); id != request.end()) {
        reply["id"] = *id;
    }
    return reply;
}

}  // namespace

std::string answer_line(std::string_view request_line) {
    const nlohmann::json request = nlohmann::json::parse(request_line, nullptr, /*allow_exceptions=*/false);
    const nlohmann::json reply = request.is_discarded() ? error_answer("invalid_json", "请求不是有效 JSON") : answer(request);
    // Parsed strings are valid UTF-8 already; replacing keeps the dump from throwing regardless.
    return reply.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace kelo::bridge
