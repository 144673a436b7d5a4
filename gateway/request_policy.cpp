// Every check works on the exact bytes the page passed: nothing is decoded, normalised or
// re-encoded, so what is judged here is exactly what is sent.
#include "gateway/request_policy.h"

#include <array>

#include "storage/device_identity.h"
#include "storage/maintenance_state.h"
#include "storage/session_store.h"

namespace kelo::gateway {
namespace {

using nlohmann::json;

// Compared with the whole first path segment, case included, so "/authx" and "/Auth" are both
// refused.
constexpr std::array<std::string_view, 7> service_areas = {"auth",     "team",     "users",    "assets",
                                                           "trading",  "payments", "insurance"};

// Neither "." nor "%" is listed, so a path part can hold no ".." segment and no percent escape
// that could be read as a different path later.
bool is_path_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
           c == '_';
}

// The member `name` of `value` when `value` is an object holding a string there.
const std::string* string_member(const json& value, const char* name) {
    if (!value.is_object()) {
        return nullptr;
    }
    const auto found = value.find(name);
    // The pointer leads into `value` and lasts only while that object lives unchanged. A missing
    // member and one of another type both give null.
    return found != value.end() && found->is_string() ? &found->get_ref<const std::string&>() : nullptr;
}

}  // namespace

bool is_allowed_service_path(std::string_view path) {
    if (path.size() > max_path_bytes) {
        return false;
    }
    const std::string_view path_part = path.substr(0, path.find('?'));
    if (path_part.empty() || path_part.front() != '/' || path_part.find("//") != std::string_view::npos) {
        return false;
    }
    // This loop runs over the query as well, which the stricter byte test after it does not see.
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '#' || byte < 0x20 || c == '\\' || byte == 0x7F) {
            return false;
        }
    }
    for (const char c : path_part) {
        if (!is_path_byte(c)) {
            return false;
        }
    }
    // The match is exact: "/health/x" goes on to the area test and fails there, as "health" is not
    // an area.
    if (path_part == "/health") {
        return true;
    }
    // The leading "/" was checked above, so one character can be dropped. "/trading/start?x=1"
    // leaves "trading/start" here and gives the area "trading".
    const std::string_view rest = path_part.substr(1);
    const std::string_view area = rest.substr(0, rest.find('/'));
    for (const std::string_view allowed : service_areas) {
        if (area == allowed) {
            return true;
        }
    }
    return false;
}

bool is_public_path(std::string_view path) {
    // A query defeats the match: "/auth/login?x=1" is not public, so apply_request_policy asks for
    // a stored session.
    return path == "/health" || path == "/auth/challenge" || is_sign_in_path(path);
}

bool is_sign_in_path(std::string_view path) { return path == "/auth/login" || path == "/auth/register"; }

bool is_hand_over_path(std::string_view path) {
    // The last prefix ends in "/", so "/trading/requests" alone does not match.
    return path == "/trading/start" || path == "/trading/workspace" || path.starts_with("/trading/requests/");
}

std::expected<GatewayRequest, std::string> apply_request_policy(const core::AppHandle& app, const std::string& path,
                                                                const std::string& method,
                                                                const std::optional<json>& body) {
    // Comes before any storage is read, so a refused path or method touches neither the session
    // nor the device identity. Methods are matched in capitals only.
    if (!is_allowed_service_path(path) || (method != "GET" && method != "POST")) {
        return std::unexpected(std::string(unsupported_request_message));
    }

    GatewayRequest request;
    request.path = path;
    request.method = method;
    // A JSON null leaves both `body` and `body_text` absent, so the two are set together or not at
    // all.
    if (body && !body->is_null()) {
        request.body = *body;
        request.body_text = storage::compact_json(*body);
        if (!request.body_text) {
            return std::unexpected(std::string(body_unencodable_message));
        }
        // The limit applies to the encoded text, not the JSON value: 65536 bytes pass, 65537 do
        // not.
        if (request.body_text->size() > max_body_bytes) {
            return std::unexpected(std::string(body_too_large_message));
        }
    }

    if (method == "POST") {
        // A POST without a body ends here too, as does a "requestId" that is a number or an empty
        // string.
        const std::string* request_id = request.body ? string_member(*request.body, "requestId") : nullptr;
        if (request_id == nullptr || request_id->empty()) {
            return std::unexpected(std::string(missing_request_id_message));
        }
    }

    // Sign-in paths count as public, so of the two device checks below a request meets at most
    // one: the stored record's or the body's.
    request.is_public = is_public_path(path);
    request.is_sign_in = is_sign_in_path(path);

    if (!request.is_public) {
        auto stored = storage::read_stored_session(app.paths);
        if (!stored) {
            return std::unexpected(stored.error());
        }
        // The record moves into the request first, so the pointers string_member returns below
        // lead into `request` and stay good while they are used.
        request.stored_session = std::move(*stored);
        if (const std::string* token = string_member(request.stored_session.record, "token")) {
            request.token = *token;
        }
        // A missing, non-string or empty token ends the same way as a record bound to another
        // device, with the sentence that asks for a new sign-in.
        if (request.token.empty()) {
            return std::unexpected(std::string(session_device_mismatch_message));
        }
        auto device_id = storage::load_or_create_device_id(app.paths);
        if (!device_id) {
            return std::unexpected(device_id.error());
        }
        // The record must name this device's own id byte for byte, so a session record bound to
        // one device is refused on another.
        const std::string* bound_device = string_member(request.stored_session.record, "deviceId");
        if (bound_device == nullptr || *bound_device != *device_id) {
            return std::unexpected(std::string(session_device_mismatch_message));
        }
    }

    if (request.is_sign_in) {
        auto device_id = storage::load_or_create_device_id(app.paths);
        if (!device_id) {
            return std::unexpected(device_id.error());
        }
        // At sign-in there is no stored record to compare, so the id is taken from the body; a
        // sign-in without a body is refused.
        const std::string* sent_device = request.body ? string_member(*request.body, "deviceId") : nullptr;
        if (sent_device == nullptr || *sent_device != *device_id) {
            return std::unexpected(std::string(sign_in_device_mismatch_message));
        }
    }

    if (!request.is_public) {
        request.user_id = storage::maintenance_user_id(request.stored_session.record).value_or(0);
    }
    return request;
}

}  // namespace kelo::gateway
