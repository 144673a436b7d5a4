// The request policy: any path, method and body, with a stored session bound to this device.
// A refusal is one of the policy's sentences; a request let through has an allowed path, GET
// or POST, its body's compact text within the size limit, a request number when it is a POST,
// and the classification and stored session that its path calls for.
#include <array>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_client.h"
#include "gateway/request_policy.h"
#include "storage/device_identity.h"

namespace {

using nlohmann::json;
namespace gw = kelo::gateway;

constexpr std::array<const char*, 5> methods = {"GET", "POST", "PUT", "get", ""};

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

    const auto outcome = gw::apply_request_policy(signed_in.client.app, path, method, body);
    if (!outcome) {
        const std::string& error = outcome.error();
        KELO_FUZZ_CHECK(error == gw::unsupported_request_message || error == gw::body_too_large_message ||
                            error == gw::body_unencodable_message || error == gw::missing_request_id_message ||
                            error == gw::sign_in_device_mismatch_message,
                        "a refusal is one of the policy's sentences");
        if (error == gw::unsupported_request_message) {
            KELO_FUZZ_CHECK(!gw::is_allowed_service_path(path) || (method != "GET" && method != "POST"),
                            "an allowed path and method are not unsupported");
        }
        return 0;
    }
    const gw::GatewayRequest& request = *outcome;
    KELO_FUZZ_CHECK(gw::is_allowed_service_path(path) && request.path == path, "the path is allowed and kept");
    KELO_FUZZ_CHECK(method == "GET" || method == "POST", "the method is GET or POST");
    const bool has_body = body && !body->is_null();
    KELO_FUZZ_CHECK(request.body.has_value() == has_body && request.body_text.has_value() == has_body,
                    "a body is kept exactly when one was given");
    if (has_body) {
        KELO_FUZZ_CHECK(request.body_text->size() <= gw::max_body_bytes, "the body fits the limit");
        KELO_FUZZ_CHECK(json::parse(*request.body_text) == *body, "the body text is the body");
        KELO_FUZZ_CHECK(request.body_text == kelo::storage::compact_json(*body), "the body text is compact");
    }
    if (method == "POST") {
        const auto id = body->find("requestId");
        KELO_FUZZ_CHECK(id != body->end() && id->is_string() && !id->get_ref<const std::string&>().empty(),
                        "a change request carries a request number");
    }
    KELO_FUZZ_CHECK(request.is_public == gw::is_public_path(path), "public paths are classified");
    KELO_FUZZ_CHECK(request.is_sign_in == gw::is_sign_in_path(path), "sign-in paths are classified");
    if (request.is_public) {
        KELO_FUZZ_CHECK(request.token.empty() && request.user_id == 0, "a public request carries no session");
    } else {
        KELO_FUZZ_CHECK(request.token == "token-7" && request.user_id == 7, "a private request carries the session");
    }
    if (request.is_sign_in) {
        KELO_FUZZ_CHECK((*body)["deviceId"] == signed_in.device_id, "a sign-in names this device");
    }
    return 0;
}
