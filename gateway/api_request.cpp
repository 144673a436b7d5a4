// The body of the api_request command: policy, client, environment gate, the hand-over lock
// and intent record, the exchange, the bounded and decoded answer, the session checks and the
// outcome records, in that order. Every exit leaves through the guards declared in
// api_request(), which release the trading lock and the client.
#include "gateway/api_request.h"

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "base/json_nesting.h"
#include "gateway/https_client.h"
#include "gateway/request_policy.h"
#include "gateway/service_environment.h"
#include "gateway/utf8_text.h"
#include "storage/device_identity.h"
#include "storage/maintenance_state.h"
#include "storage/protected_store.h"
#include "storage/session_store.h"

namespace kelo::gateway {
namespace {

using nlohmann::json;

constexpr const char* maintenance_dir_unknown_message = "无法定位维护状态目录。";
constexpr const char* strategy_owner_unknown_message = "无法确认策略归属。";
constexpr const char* hand_over_record_failed_message = "无法记录交易交接状态。";
constexpr const char* failed_start_record_failed_message = "无法更新维护状态。";
constexpr const char* service_unreachable_message =
    "无法连接 Kelo 服务，请检查服务状态与网络；超时后请先查询原请求结果。";
constexpr const char* answer_incomplete_message = "服务响应未能完整读取";
constexpr const char* answer_too_large_message = "服务响应超过允许大小";
constexpr const char* answer_unrecognised_message = "服务返回了无法识别的响应格式";
constexpr const char* session_switched_message = "会话已切换，忽略上一会话的响应。";
constexpr const char* sign_in_answer_invalid_message = "登录响应无效。";
constexpr const char* status_default_message = "操作未完成，请检查业务状态后重试。";

constexpr std::size_t max_answer_bytes = 2097152;
constexpr std::size_t max_message_characters = 220;
// Arrays and objects nested deeper than this make an answer unrecognisable.
constexpr std::size_t max_answer_nesting = 512;
constexpr std::string_view requests_prefix = "/trading/requests/";

using Result = std::expected<json, std::string>;

Result fail(const char* message) { return std::unexpected(std::string(message)); }

// "请求未完成（HTTP 502）": the answer of a failed request that is not JSON.
std::string incomplete_request_text(long status) { return "请求未完成（HTTP " + std::to_string(status) + "）"; }

bool is_success(long status) { return status >= 200 && status <= 299; }

// The request URL: the base and the path exactly as the page wrote it, except that a space,
// which the policy allows in a query but no request line can carry, goes out as %20.
std::string service_url(const std::string& base_url, std::string_view path) {
    std::string url = base_url;
    for (const char c : path) {
        if (c == ' ') {
            url += "%20";
        } else {
            url.push_back(c);
        }
    }
    return url;
}

// The member `name` of an object, or JSON null when the value is no object or lacks it.
json member_or_null(const json& value, const char* name) {
    if (value.is_object()) {
        if (const auto found = value.find(name); found != value.end()) {
            return *found;
        }
    }
    return nullptr;
}

std::vector<std::string> request_headers(const GatewayRequest& request) {
    std::vector<std::string> headers = {"Accept: application/json", "Content-Type: application/json",
                                        "User-Agent: Kelo/2.0.0"};
    const bool credential_path =
        request.path != "/auth/challenge" && request.path != "/auth/register" && request.path != "/auth/login";
    if (!request.token.empty() && credential_path) {
        headers.push_back("Authorization: Bearer " + request.token);
    }
    return headers;
}

// Steps after the hand-over lock may have been taken; `trading` holds it for hand-over paths
// and is released here once a 2xx outcome is recorded.
Result exchange_and_settle(const core::AppHandle& app, const GatewayRequest& request, HttpsClient& client,
                           const std::filesystem::path& app_data_dir, std::unique_lock<std::mutex>& trading) {
    const bool hand_over = is_hand_over_path(request.path);
    const json* body = request.body ? &*request.body : nullptr;

    const HttpResponse response = client.exchange(
        HttpRequest{request.method, service_url(app.service.service_base_url, request.path), request_headers(request),
                    request.body_text});
    if (response.outcome == HttpResponse::Outcome::not_sent) {
        return fail(service_unreachable_message);
    }
    if (response.outcome == HttpResponse::Outcome::body_incomplete) {
        return fail(answer_incomplete_message);
    }

    const std::string text = decode_utf8_lossy(response.body);
    if (text.size() > max_answer_bytes) {
        return fail(answer_too_large_message);
    }
    json answer = json{{"ok", true}};
    if (!text.empty()) {
        auto parsed = core::parse_json_within(text, max_answer_nesting);
        if (!parsed) {
            if (is_success(response.status)) {
                return fail(answer_unrecognised_message);
            }
            return std::unexpected(incomplete_request_text(response.status));
        }
        answer = std::move(*parsed);
    }

    if (!request.is_public) {
        auto current = storage::reread_stored_session(app.paths, request.stored_session);
        if (!current) {
            return std::unexpected(current.error());
        }
        if (!storage::json_exactly_equal(member_or_null(*current, "token"),
                                         member_or_null(request.stored_session.record, "token"))) {
            return fail(session_switched_message);
        }
        if (response.status == 401) {
            auto session_file = storage::store_file_path(app.paths, storage::session_file_name);
            if (!session_file) {
                return std::unexpected(session_file.error());
            }
            // The session is refused either way; a file that cannot be deleted changes nothing
            // about what the page is told.
            (void)storage::remove_file(*session_file);
        }
    }

    if (request.path == "/trading/start" && response.status >= 400 && response.status <= 499) {
        const json request_id = body ? member_or_null(*body, "requestId") : json(nullptr);
        if (request_id.is_string()) {
            const std::string status_path = std::string(requests_prefix) + request_id.get<std::string>();
            const json failed = {{"status", "FAILED"}};
            if (!storage::record_maintenance_state(app_data_dir, request.user_id, status_path, nullptr, &failed)) {
                return fail(failed_start_record_failed_message);
            }
        }
    }

    if (!is_success(response.status)) {
        const json message = member_or_null(answer, "message");
        const std::string shown = message.is_string() ? message.get<std::string>() : status_default_message;
        return std::unexpected(std::to_string(response.status) + ":" +
                               first_scalar_values(shown, max_message_characters));
    }

    if (hand_over) {
        if (!storage::record_maintenance_state(app_data_dir, request.user_id, request.path, body, &answer)) {
            return fail(hand_over_record_failed_message);
        }
        trading.unlock();
    }

    if (request.is_sign_in) {
        const json token = member_or_null(answer, "token");
        const json device = member_or_null(answer, "deviceId");
        if (!token.is_string() || token.get_ref<const std::string&>().empty() || !device.is_string()) {
            return fail(sign_in_answer_invalid_message);
        }
        auto device_id = storage::load_or_create_device_id(app.paths);
        if (!device_id) {
            return std::unexpected(device_id.error());
        }
        if (device.get_ref<const std::string&>() != *device_id) {
            return fail(sign_in_answer_invalid_message);
        }
        json view = storage::public_session_view(answer);
        auto pending = app.state.pending_session.lock();
        if (!pending) {
            return fail(storage::session_unavailable_message);
        }
        **pending = std::move(answer);
        return view;
    }
    if (request.path == "/users/password" || request.path == "/auth/logout") {
        if (auto cleared = storage::clear_session(app.paths, app.state); !cleared) {
            return std::unexpected(cleared.error());
        }
        return answer;
    }
    if (request.path == "/auth/me") {
        return storage::public_session_view(answer);
    }
    return answer;
}

}  // namespace

std::expected<json, std::string> api_request(const core::AppHandle& app, const std::string& path,
                                             const std::string& method, const std::optional<json>& body) {
    auto request = apply_request_policy(app, path, method, body);
    if (!request) {
        return std::unexpected(request.error());
    }

    auto client = HttpsClient::create(app.service);
    if (!client) {
        return std::unexpected(client.error());
    }

    if (request->path != "/health") {
        if (auto confirmed = confirm_service_environment(*client, app.service.service_base_url); !confirmed) {
            return std::unexpected(confirmed.error());
        }
    }

    const auto app_data_dir = app.paths.app_data_dir();
    if (!app_data_dir) {
        return fail(maintenance_dir_unknown_message);
    }

    // Declared after the client so that the lock is released before the client is dropped.
    std::unique_lock<std::mutex> trading(app.state.trading_lock, std::defer_lock);
    if (is_hand_over_path(request->path)) {
        trading.lock();
        if (request->user_id == 0) {
            return fail(strategy_owner_unknown_message);
        }
        const json* request_body = request->body ? &*request->body : nullptr;
        if (!storage::record_maintenance_state(*app_data_dir, request->user_id, request->path, request_body,
                                               nullptr)) {
            return fail(hand_over_record_failed_message);
        }
    }
    return exchange_and_settle(app, *request, *client, *app_data_dir, trading);
}

}  // namespace kelo::gateway
