// The simulation service's request handling: any method, path, query and body, sent with a live
// session. The body is read as the HTTPS front reads it; every request gets an answer with a
// status the service uses and an object body, a refusal carries its sentence under `message`,
// and an answer written out parses to itself.
#include <array>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_client.h"
#include "simservice/request_body.h"
#include "simservice/sim_service.h"

namespace {

using nlohmann::json;
using kelo::sim::ApiRequest;
using kelo::sim::ApiResponse;

// The input bytes are spent in a fixed order: method, sign-in choice, path, query pairs, and
// whatever remains as the body. The request built from them goes to one service that lives as long
// as the process, so earlier inputs shape the state that later ones meet until a periodic reset.
// The checks judge the form of each answer, not whether it was the right one for the request.
constexpr std::array<const char*, 4> methods = {"GET", "POST", "DELETE", "PUT"};
constexpr std::array<int, 9> statuses = {200, 400, 401, 403, 404, 405, 409, 422, 429};

// A service with one signed-in account, made again now and then so the state stays small.
class Service {
public:
    Service() : service_(clock_, kelo::sim::ServiceOptions{1}) { sign_in(); }

    ApiResponse handle(const ApiRequest& request) {
        // Counting comes before the test, so requests 5000, 10000 and so on meet a fresh service.
        // A token read before such a call predates the reset; sign_in() then replaces it.
        if (++count_ % 5000 == 0) {
            service_.reset();
            sign_in();
        }
        return service_.handle(request);
    }

    const std::string& token() const { return token_; }

private:
    // Registers instead of logging in, since it runs only on a new or just reset service. The
    // challenge comes first because its id and answer go into the registration.
    void sign_in() {
        const ApiResponse challenge = service_.handle(ApiRequest{"GET", "/auth/challenge", {}, nullptr, {}});
        long a = 0, b = 0;
        // The width 7 leaves room for the terminator. "7 + 5" gives 7, "+" and 5, hence "12"; a
        // symbol other than plus or minus means multiplication.
        char op[8] = {};
        std::sscanf(challenge.body["question"].get<std::string>().c_str(), "%ld %7s %ld", &a, op, &b);
        const std::string symbol = op;
        const long answer = symbol == "+" ? a + b : symbol == "-" ? a - b : a * b;
        const json body = {{"requestId", "fuzz-" + std::to_string(count_)},
                           {"username", "fuzzer"},
                           {"password", "password-1"},
                           {"challengeId", challenge.body["challengeId"]},
                           {"answer", std::to_string(answer)},
                           {"deviceId", "0b6f3c2e-8d4a-4f1e-9c7b-2a5d8e9f1c3b"}};
        const ApiResponse signed_in = service_.handle(ApiRequest{"POST", "/auth/register", {}, body, {}});
        KELO_FUZZ_CHECK(signed_in.status == 200, "the fuzzing account signs in");
        token_ = signed_in.body["token"].get<std::string>();
    }

    // Declared before service_, whose constructor takes it: members are initialised in declaration
    // order.
    kelo::sim::SimClock clock_;
    kelo::sim::SimService service_;
    std::string token_;
    std::size_t count_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Service service;
    kelo::fuzz::FieldReader fields(data, size);
    ApiRequest request;
    request.method = methods[fields.byte() % methods.size()];
    // One remainder in four sends no token, which exercises requests without a session.
    const bool signed_in = fields.byte() % 4 != 0;
    request.path = "/" + std::string(fields.until('\n'));
    for (int i = fields.byte() % 3; i > 0; --i) {
        // The key needs its own statement: an assignment evaluates its right side first, so
        // inlined it would be read after the value.
        const std::string key(fields.until('='));
        request.query[key] = std::string(fields.until('&'));
    }
    if (signed_in) {
        request.bearer = service.token();
    }
    const std::string_view body_text = fields.rest();
    if (!body_text.empty()) {
        auto read = kelo::sim::read_request_body(body_text);
        if (const auto* refused = std::get_if<ApiResponse>(&read)) {
            KELO_FUZZ_CHECK(refused->status == 400 && (refused->body["message"] == kelo::sim::body_not_json ||
                                                       refused->body["message"] == kelo::sim::body_too_deep),
                            "a body refused is refused with its sentence");
            return 0;
        }
        request.body = std::move(std::get<json>(read));
        // A plain dump() throws on ill-formed UTF-8, so this also demands that the reader lets
        // none through.
        KELO_FUZZ_CHECK(json::parse(request.body.dump()) == request.body, "a body read writes out to itself");
    }

    const ApiResponse answer = service.handle(request);
    KELO_FUZZ_CHECK(std::find(statuses.begin(), statuses.end(), answer.status) != statuses.end(),
                    "the status is one the service uses");
    KELO_FUZZ_CHECK(answer.body.is_object(), "the answer is an object");
    if (answer.status != 200) {
        // The order matters: contains() guards the lookup in a const object, and is_string()
        // guards get_ref(), which throws on another type.
        KELO_FUZZ_CHECK(answer.body.contains("message") && answer.body["message"].is_string() &&
                            !answer.body["message"].get_ref<const std::string&>().empty(),
                        "a refusal says why");
    }
    const std::string written = answer.body.dump(-1, ' ', false, json::error_handler_t::replace);
    KELO_FUZZ_CHECK(!json::parse(written, nullptr, false).is_discarded(), "the answer writes out as JSON");
    return 0;
}
