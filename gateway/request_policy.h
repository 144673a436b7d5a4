// The first stage of every service request: whether it may leave the machine at all (path,
// method, body size, request number, the stored session's binding to this device) and how
// the later stages must treat it.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "storage/session_store.h"

namespace kelo::gateway {

inline constexpr const char* unsupported_request_message = "请求路径或方式不受支持";
inline constexpr const char* body_too_large_message = "请求内容超过允许大小";
// A body holding text that cannot be written as JSON (only a value built in code can).
inline constexpr const char* body_unencodable_message = "请求内容无法编码";
inline constexpr const char* missing_request_id_message = "变更请求缺少幂等请求编号";
inline constexpr const char* session_device_mismatch_message = "401:本机会话与设备不匹配，请重新登录。";
inline constexpr const char* sign_in_device_mismatch_message = "设备身份不匹配。";

inline constexpr std::size_t max_path_bytes = 2048;
inline constexpr std::size_t max_body_bytes = 65536;

struct GatewayRequest {
    std::string path;
    std::string method;
    // Absent for no body (JSON null counts as none).
    std::optional<nlohmann::json> body;
    // The body's compact JSON text, as it is sent.
    std::optional<std::string> body_text;
    // No stored session is needed or used.
    bool is_public = false;
    // "/auth/login" or "/auth/register".
    bool is_sign_in = false;
    // The stored record as loaded, with the sealed bytes it came from, for a non-public path;
    // a null record for a public one.
    storage::StoredSession stored_session{nullptr, std::nullopt};
    // The stored session's token; empty for a public path.
    std::string token;
    // The stored session's whole-number id; 0 when there is none and for a public path.
    std::uint64_t user_id = 0;
};

// The path may be sent at all: judged on its bytes alone.
bool is_allowed_service_path(std::string_view path);

// Whole-text comparisons (query included) against the paths the gateway treats apart.
bool is_public_path(std::string_view path);
bool is_sign_in_path(std::string_view path);
// "/trading/start", "/trading/workspace" and everything under "/trading/requests/".
bool is_hand_over_path(std::string_view path);

// Checks the request in order and classifies it; sends nothing. Reads the stored session and
// the device identity for paths that need them; their failure texts pass through unchanged.
std::expected<GatewayRequest, std::string> apply_request_policy(const core::AppHandle& app, const std::string& path,
                                                                const std::string& method,
                                                                const std::optional<nlohmann::json>& body);

}  // namespace kelo::gateway
