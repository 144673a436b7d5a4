// The request policy: any path, method and body, with a stored session bound to this device.
// The outcome is checked against a model of the policy written here from its rules, not from
// its code: which paths and methods may leave at all, the body's compact text and its size
// limit, the request number of a change request, which paths are public and which sign in,
// and the device a sign-in names. The first rule a request breaks gives its sentence; a
// request that breaks none is let through with its body's compact text and the stored session
// that its path calls for.
#include <array>
#include <set>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_client.h"
#include "gateway/request_policy.h"
#include "storage/device_identity.h"

namespace {

using nlohmann::json;
namespace gw = kelo::gateway;

constexpr std::array<const char*, 5> methods = {"GET", "POST", "PUT", "get", ""};

const std::string unsupported = "请求路径或方式不受支持";
const std::string too_large = "请求内容超过允许大小";
const std::string no_request_number = "变更请求缺少幂等请求编号";
const std::string foreign_device = "设备身份不匹配。";
constexpr std::size_t longest_path = 2048;
constexpr std::size_t largest_body = 65536;

// The path rules: at most 2048 bytes; no '#', control byte, DEL or backslash anywhere; the
// part before the first '?' is "/health", or a '/' followed by segments split at '/' of which
// the first names one of the service's areas and every one is letters, digits, '-' and '_',
// none of them empty but a last one (a trailing '/').
bool modelled_allowed_path(std::string_view path) {
    if (path.size() > longest_path) {
        return false;
    }
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == '#' || c == '\\') {
            return false;
        }
    }
    const std::string_view part = path.substr(0, path.find('?'));
    if (part == "/health") {
        return true;
    }
    if (!part.starts_with('/')) {
        return false;
    }
    std::vector<std::string_view> segments;
    for (std::string_view rest = part.substr(1);;) {
        const std::size_t slash = rest.find('/');
        segments.push_back(rest.substr(0, slash));
        if (slash == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(slash + 1);
    }
    static const std::set<std::string_view> areas = {"auth",    "team",     "users",    "assets",
                                                     "trading", "payments", "insurance"};
    if (!areas.contains(segments.front())) {
        return false;
    }
    for (std::size_t i = 0; i < segments.size(); ++i) {
        if (segments[i].empty() && i + 1 != segments.size()) {
            return false;
        }
        for (const char c : segments[i]) {
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
            const bool digit = c >= '0' && c <= '9';
            if (!letter && !digit && c != '-' && c != '_') {
                return false;
            }
        }
    }
    return true;
}

bool modelled_sign_in(std::string_view path) { return path == "/auth/login" || path == "/auth/register"; }

bool modelled_public(std::string_view path) {
    return path == "/health" || path == "/auth/challenge" || modelled_sign_in(path);
}

// The string member `name` of an object, or none.
std::optional<std::string> string_member(const std::optional<json>& value, const char* name) {
    if (!value || !value->is_object()) {
        return std::nullopt;
    }
    const auto found = value->find(name);
    if (found == value->end() || !found->is_string()) {
        return std::nullopt;
    }
    return found->get<std::string>();
}

// The sentence the model expects for a refusal, or none for a request let through.
std::optional<std::string> modelled_refusal(const std::string& path, const std::string& method,
                                            const std::optional<json>& body, const std::string& device_id) {
    if (!modelled_allowed_path(path) || (method != "GET" && method != "POST")) {
        return unsupported;
    }
    // Parsed text holds only UTF-8 and finite numbers, so it always has a compact form; the
    // library's compact dump keeps object keys in ascending byte order.
    if (body && body->dump().size() > largest_body) {
        return too_large;
    }
    if (method == "POST") {
        const auto number = string_member(body, "requestId");
        if (!number || number->empty()) {
            return no_request_number;
        }
    }
    // The stored session is bound to this device, so a private path passes the session check.
    if (modelled_sign_in(path) && string_member(body, "deviceId") != device_id) {
        return foreign_device;
    }
    return std::nullopt;
}

struct Signed {
    Signed() {
        auto device = kelo::storage::load_or_create_device_id(*client.paths);
        KELO_FUZZ_CHECK(device.has_value(), "the device identity can be made");
        device_id = *device;
        client.store_session_text(
            json{{"id", 7}, {"username", "trader"}, {"deviceId", device_id}, {"token", "token-7"}}.dump());
    }
    kelo::fuzz::FuzzClient client;
    std::string device_id;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Signed signed_in;
    kelo::fuzz::FieldReader fields(data, size);
    const std::string method = methods[fields.byte() % methods.size()];
    const std::uint8_t body_shape = fields.byte();
    const std::string path(fields.until('\n'));
    std::optional<json> body;
    if (body_shape % 4 != 0) {
        json parsed = json::parse(fields.rest(), nullptr, false);
        if (!parsed.is_discarded()) {
            // A sign-in body made for this device, so that the device check is passed as often
            // as it is failed.
            if (body_shape % 4 == 2 && parsed.is_object()) {
                parsed["deviceId"] = signed_in.device_id;
            }
            body = std::move(parsed);
        }
    }
    // JSON null is no body.
    const std::optional<json> sent = body && !body->is_null() ? body : std::nullopt;

    const auto outcome = gw::apply_request_policy(signed_in.client.app, path, method, body);
    const auto refusal = modelled_refusal(path, method, sent, signed_in.device_id);
    if (refusal) {
        KELO_FUZZ_CHECK(!outcome && outcome.error() == *refusal, "a refusal is the sentence of the first rule broken");
        return 0;
    }
    KELO_FUZZ_CHECK(outcome.has_value(), "a request that breaks no rule is let through");
    const gw::GatewayRequest& request = *outcome;
    KELO_FUZZ_CHECK(request.path == path && request.method == method, "the path and method are kept");
    KELO_FUZZ_CHECK(request.body == sent, "the body is kept exactly when one was given");
    KELO_FUZZ_CHECK(request.body_text == (sent ? std::optional(sent->dump()) : std::nullopt),
                    "the body text is the body's compact form");
    KELO_FUZZ_CHECK(request.is_public == modelled_public(path), "public paths are classified");
    KELO_FUZZ_CHECK(request.is_sign_in == modelled_sign_in(path), "sign-in paths are classified");
    if (request.is_public) {
        KELO_FUZZ_CHECK(request.token.empty() && request.user_id == 0, "a public request carries no session");
    } else {
        KELO_FUZZ_CHECK(request.token == "token-7" && request.user_id == 7, "a private request carries the session");
    }
    return 0;
}
