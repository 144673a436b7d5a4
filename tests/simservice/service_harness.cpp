// The in-process test harness.
#include "service_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "simservice/secure_random.h"

namespace kelo::sim::testing {

// Turns short test calls into ApiRequest objects, hands them straight to SimService::handle and
// reads texts from its answers back into numbers and times. Signing a user in first fetches a
// challenge, solves its question and puts the answer into the request; starting a strategy first
// takes a preview and carries its previewId along. Requests share the harness's one service and
// clock, so earlier calls and clock moves shape later answers. Unexpected answers are recorded as
// test failures without stopping the helper, which goes on with fallback values such as 0 or an
// empty token.
std::int64_t solve(const std::string& question) {
    // The × sign takes two bytes in UTF-8, so it stands as an alternative of the group and not in
    // a character class, which would match one byte. Operands may be negative: "-3 × 4 = ?" gives
    // -12.
    static const std::regex pattern(R"(^(-?\d+) (\+|-|×) (-?\d+) = \?$)");
    std::smatch match;
    if (!std::regex_match(question, match, pattern)) {
        ADD_FAILURE() << "unexpected challenge question: " << question;
        return 0;
    }
    const std::int64_t a = std::stoll(match[1]), b = std::stoll(match[3]);
    return match[2] == "+" ? a + b : match[2] == "-" ? a - b : a * b;
}

std::string fresh_device_id() { return random_uuid(); }

Decimal signed_amount(const nlohmann::json& text) {
    if (!text.is_string()) {
        ADD_FAILURE() << "not an amount: " << text;
        return {};
    }
    std::string value = text.get<std::string>();
    const bool negative = value.starts_with("-");
    // The sign is taken off before parsing and put back at the end: "-3.00" is parsed as "3.00"
    // and then negated.
    if (negative) value.erase(0, 1);
    const auto parsed = Decimal::parse(value);
    if (!parsed) ADD_FAILURE() << "not an amount: " << text;
    return negative ? -parsed.value_or(Decimal{}) : parsed.value_or(Decimal{});
}

TimePoint parse_iso(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
    // sscanf returns how many numbers it filled, so a text that breaks off before the milliseconds
    // gives fewer than 7 and is refused.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &y, &mo, &d, &h, &mi, &s, &ms) != 7) {
        ADD_FAILURE() << "not a service time: " << text;
        return {};
    }
    using namespace std::chrono;
    // The name day is already the variable being declared here, so the chrono type needs its full
    // name.
    const sys_days day{year{y} / month{static_cast<unsigned>(mo)} / std::chrono::day{static_cast<unsigned>(d)}};
    return time_point_cast<TimePoint::duration>(day + hours(h) + minutes(mi) + seconds(s) + milliseconds(ms));
}

// Few iterations keep the tests fast; the hash format and checks are the same.
ServiceHarness::ServiceHarness(ServiceOptions options) : service(clock, options) {}

ApiResponse ServiceHarness::get(const std::string& path, const std::string& token,
                                const std::map<std::string, std::string>& query) {
    ApiRequest request;
    request.method = "GET";
    request.path = path;
    request.query = query;
    request.bearer = token;
    return service.handle(request);
}

ApiResponse ServiceHarness::post(const std::string& path, nlohmann::json body, const std::string& token) {
    // A number set by the caller is kept, which lets a test repeat a request or look it up later;
    // bodies that are not objects go out unchanged.
    if (body.is_object() && !body.contains("requestId")) body["requestId"] = random_uuid();
    ApiRequest request;
    request.method = "POST";
    request.path = path;
    request.body = std::move(body);
    request.bearer = token;
    return service.handle(request);
}

nlohmann::json ServiceHarness::with_challenge(nlohmann::json body) {
    const auto challenge = get("/auth/challenge");
    EXPECT_EQ(challenge.status, 200);
    body["challengeId"] = challenge.body["challengeId"];
    body["answer"] = std::to_string(solve(challenge.body["question"].get<std::string>()));
    return body;
}

Account ServiceHarness::register_user(const std::string& username, const std::string& password,
                                      const std::string& device_id) {
    const std::string device = device_id.empty() ? fresh_device_id() : device_id;
    const auto answer = post("/auth/register", with_challenge({{"username", username},
                                                                {"password", password},
                                                                {"deviceId", device},
                                                                {"deviceName", "Linux 客户端"}}));
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return Account{answer.body.value("token", ""), device, answer.body};
}

Account ServiceHarness::login(const std::string& username, const std::string& password, const std::string& device_id) {
    const auto answer = post("/auth/login", with_challenge({{"username", username},
                                                             {"password", password},
                                                             {"deviceId", device_id},
                                                             {"deviceName", "Linux 客户端"}}));
    EXPECT_EQ(answer.status, 200) << answer.body.dump();
    return Account{answer.body.value("token", ""), device_id, answer.body};
}

std::int64_t ServiceHarness::connected_pair(const Account& account, const std::string& a, const std::string& b) {
    const auto pair = post("/trading/pairs", {{"accountA", a}, {"accountB", b}, {"symbol", "XAUUSD"}}, account.token);
    EXPECT_EQ(pair.status, 200) << pair.body.dump();
    // Pairs read as connected after 3 seconds, so 4 leaves a margin.
    advance(std::chrono::seconds(4));
    return pair.body.value("id", std::int64_t{0});
}

nlohmann::json ServiceHarness::strategy_body(std::int64_t pair_id, bool insured, const std::string& mode,
                                             std::int64_t groups) {
    return {{"mode", mode},          {"lots", "0.10"},       {"direction", "BUY"}, {"totalGroups", groups},
            {"stopLoss", "50"},      {"takeProfit", "80.5"}, {"pairId", pair_id},  {"insured", insured}};
}

ApiResponse ServiceHarness::start_strategy(const Account& account, nlohmann::json body) {
    nlohmann::json preview_body = body;
    // The preview goes out under a fresh number from post, so the caller's requestId is left for
    // the start alone.
    preview_body.erase("requestId");
    const auto preview = post("/trading/preview", preview_body, account.token);
    EXPECT_EQ(preview.status, 200) << preview.body.dump();
    EXPECT_EQ(preview.body.value("allowed", false), true) << preview.body.dump();
    body["previewId"] = preview.body.value("previewId", "");
    return post("/trading/start", body, account.token);
}

}  // namespace kelo::sim::testing
