// The gateway's handling of a service answer: a real TLS peer answers the environment probe
// correctly and the request itself with a status, headers and body taken from the input. With
// well-formed headers the outcome must be exactly what the answer rules give (the JSON value,
// "NNN:" and the service's message, or the sentence for an answer that is cut, not JSON or too
// large); with headers that break the framing it must still be one of those forms.
//
// The input's first byte picks the status (its value modulo 16) and the second the content
// type. When both are 0xf0 or more, the body is padded with spaces to one byte below, exactly
// at or one byte above the 2,097,152 bytes an answer may hold (by the first byte's value
// modulo 3), so that small inputs reach the size rule too: a JSON text may end in spaces.
// Such answers take a second or so each, hence the narrow way in.
#include <array>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/json_nesting.h"
#include "fuzz/fuzz_client.h"
#include "gateway/api_request.h"
#include "gateway/utf8_text.h"
#include "tests/support/https_peer.h"
#include "tests/support/test_ca.h"

namespace {

using nlohmann::json;
using kelo::test::PeerReply;

constexpr std::array<int, 16> statuses = {200, 201, 202, 204, 299, 301, 304, 400, 401, 403, 404, 409, 429, 500, 502, 599};
constexpr std::array<const char*, 5> content_types = {"application/json", "", "text/html", "application/json; charset=utf-8",
                                                      "text/plain"};

const std::string unreachable = "无法连接 Kelo 服务，请检查服务状态与网络；超时后请先查询原请求结果。";
const std::string incomplete = "服务响应未能完整读取";
const std::string too_large = "服务响应超过允许大小";
const std::string unrecognised = "服务返回了无法识别的响应格式";
const std::string status_default = "操作未完成，请检查业务状态后重试。";

// The most bytes an answer's decoded text may hold.
constexpr std::size_t answer_limit = 2097152;

// The body's size after padding for the first two bytes of the input, or none when it is not
// padded.
std::optional<std::size_t> padded_size(std::uint8_t status_byte, std::uint8_t type_byte) {
    if (status_byte < 0xf0 || type_byte < 0xf0) {
        return std::nullopt;
    }
    return answer_limit - 1 + status_byte % 3;
}

std::string not_json_text(int status) { return "请求未完成（HTTP " + std::to_string(status) + "）"; }

bool is_success(int status) { return status >= 200 && status <= 299; }

// A header that keeps the answer's framing as the peer writes it.
bool benign_header(std::string_view name, std::string_view value) {
    if (name.empty()) {
        return false;
    }
    for (const char c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') {
            return false;
        }
    }
    for (const char c : value) {
        if (c == '\r' || c == '\n' || c == '\0') {
            return false;
        }
    }
    std::string lower(name);
    for (char& c : lower) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return lower != "content-length" && lower != "transfer-encoding" && lower != "content-encoding" &&
           lower != "connection" && lower != "content-type";
}

struct Peer {
    Peer() {
        const auto credentials = ca.issue_server_certificate();
        auto started = kelo::test::HttpsPeer::start({credentials.certificate_pem, credentials.private_key_pem, 0});
        KELO_FUZZ_CHECK(started.has_value(), "the test peer starts");
        peer = std::move(*started);
        peer->on("/health", PeerReply::json(200, kelo::test::simulation_health()));
        client = std::make_unique<kelo::fuzz::FuzzClient>(peer->base_url(), ca.certificate_pem());
    }
    kelo::test::TestCa ca;
    std::unique_ptr<kelo::test::HttpsPeer> peer;
    std::unique_ptr<kelo::fuzz::FuzzClient> client;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Peer peer;
    kelo::fuzz::FieldReader fields(data, size);
    PeerReply reply;
    const std::uint8_t status_byte = fields.byte();
    const std::uint8_t type_byte = fields.byte();
    reply.status = statuses[status_byte % statuses.size()];
    reply.content_type = content_types[type_byte % content_types.size()];
    const std::uint8_t shape = fields.byte();
    bool benign = true;
    for (int i = shape % 3; i > 0; --i) {
        const std::string name(fields.until(':'));
        const std::string value(fields.until('\n'));
        benign = benign && benign_header(name, value);
        reply.headers.emplace_back(name, value);
    }
    reply.body = std::string(fields.rest());
    if (const auto size = padded_size(status_byte, type_byte); size && reply.body.size() < *size) {
        reply.body.resize(*size, ' ');
    }
    // Headers that break the framing may announce more than is sent; closing after the answer
    // ends the client's wait for it at once instead of at the overall timeout.
    reply.close_after = true;
    const bool has_body = reply.status != 204 && reply.status != 304;
    const bool cut = has_body && (shape & 0x80) != 0;
    if (cut) {
        reply.content_length = reply.body.size() + 1 + (shape & 0x0F);
    }
    peer.peer->on("/auth/challenge", reply);

    const auto outcome = kelo::gateway::api_request(peer.client->app, "/auth/challenge", "GET", std::nullopt);
    const std::string status_prefix = std::to_string(reply.status) + ":";

    if (!benign) {
        if (outcome) {
            KELO_FUZZ_CHECK(!outcome->is_discarded(), "a result is a JSON value");
        } else {
            const std::string& error = outcome.error();
            KELO_FUZZ_CHECK(error == unreachable || error == incomplete || error == too_large || error == unrecognised ||
                                error.starts_with("请求未完成（HTTP ") ||
                                (error.size() > 4 && error[3] == ':' && std::isdigit(static_cast<unsigned char>(error[0]))),
                            "a failure is one of the answer's forms");
        }
        return 0;
    }

    if (cut) {
        KELO_FUZZ_CHECK(!outcome && outcome.error() == incomplete, "a cut answer is incomplete");
        return 0;
    }
    const std::string text = kelo::gateway::decode_utf8_lossy(has_body ? reply.body : std::string());
    if (text.size() > answer_limit) {
        KELO_FUZZ_CHECK(!outcome && outcome.error() == too_large, "an answer over the limit is too large");
        return 0;
    }
    json answer = json{{"ok", true}};
    if (!text.empty()) {
        auto parsed = kelo::core::parse_json_within(text, 512);
        if (!parsed) {
            KELO_FUZZ_CHECK(!outcome && outcome.error() == (is_success(reply.status) ? unrecognised : not_json_text(reply.status)),
                            "an answer that is not JSON gets its sentence");
            return 0;
        }
        answer = std::move(*parsed);
    }
    if (!is_success(reply.status)) {
        const json message = answer.is_object() && answer.contains("message") ? answer["message"] : json();
        const std::string shown = message.is_string()
                                      ? kelo::gateway::first_scalar_values(message.get<std::string>(), 220)
                                      : status_default;
        KELO_FUZZ_CHECK(!outcome && outcome.error() == status_prefix + shown, "a refusal is NNN: and its message");
        return 0;
    }
    KELO_FUZZ_CHECK(outcome.has_value() && *outcome == answer, "a 2xx JSON answer is the result");
    return 0;
}
