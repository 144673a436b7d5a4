// api_request end to end against a real HTTPS peer: answers and their texts, headers, the
// environment gate, the session effects, the hand-over records and the request concurrency.
#include "gateway/api_request.h"

#include <fstream>
#include <future>

#include "storage/session_store.h"
#include "tests/gateway/gateway_fixture.h"

namespace kelo::test {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr const char* unreachable_text = "无法连接 Kelo 服务，请检查服务状态与网络；超时后请先查询原请求结果。";
// The lower case matters: marker names carry the request number in lower case, and one test sends
// the same number in capitals and still expects the marker built from this constant.
constexpr const char* request_number = "6f9619ff-8b86-4011-b42d-00c04fc964ff";

// A test registers the peer's replies first and then runs the request through call(). The peer's
// log, the session file and the marker directory show afterwards what the request did besides
// returning.
class ApiRequestTest : public GatewayTest {
protected:
    // A fatal failure in SetUp makes googletest skip the test body, so the tests can use peer
    // without a check of their own.
    void SetUp() override { ASSERT_NE(peer, nullptr); }

    std::expected<json, std::string> call(const std::string& path, const std::string& method = "GET",
                                          const std::optional<json>& body = std::nullopt) {
        return gateway::api_request(app, path, method, body);
    }

    static json start_body(const std::string& id = request_number) {
        return json{{"requestId", id}, {"strategy", "A"}};
    }

    // For user 7 and the default number this gives
    // "7-6f9619ff-8b86-4011-b42d-00c04fc964ff.pending". The active marker has no request number,
    // so two successful starts of one user leave a single "7.active".
    std::string pending_marker(std::uint64_t user, const std::string& id = request_number) {
        return std::to_string(user) + "-" + id + ".pending";
    }

    // The trading lock is free: no call left it held.
    bool trading_lock_free() {
        // try_lock returns at once, so a lock left held becomes a failed expectation instead of a
        // hanging test.
        if (!state.trading_lock.try_lock()) {
            return false;
        }
        state.trading_lock.unlock();
        return true;
    }

    // Turns the maintenance directory into a plain file, so that every marker operation fails.
    void block_maintenance_dir() {
        // The directory has to go first, as a file cannot be opened for writing under the name of
        // an existing directory.
        std::filesystem::remove_all(maintenance_dir());
        std::ofstream(maintenance_dir()) << "in the way";
    }
};

std::string repeated(const std::string& unit, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) {
        text += unit;
    }
    return text;
}

// A JSON text of exactly `size` bytes: {"pad":"xxx…"}.
std::string json_text_of_size(std::size_t size) { return "{\"pad\":\"" + std::string(size - 10, 'x') + "\"}"; }

// Each row runs once on a path sent without the credential and once on a path that needs it, since
// the mapping from answer to result must not depend on the session.
TEST_F(ApiRequestTest, MapsEachAnswerToItsResultOrText) {
    // One character in three bytes: the 409 row sends 300 of them, 900 bytes, and expects 220
    // back, 660 bytes. A limit counted in bytes would leave 73 characters and a stray byte.
    const std::string chinese = "\xE9\x94\x99";
    PeerReply cut = PeerReply::text(200, "{\"items\":[1,");
    // Announces more bytes than the text has, so the client sees the body end early. The result
    // differs from the one for no answer, because status and headers had already arrived.
    cut.content_length = 4096;
    PeerReply dropped;
    dropped.drop = true;
    const struct {
        const char* name;
        PeerReply reply;
        std::expected<json, std::string> expected;
    } cases[] = {
        {"a JSON answer", PeerReply::json(200, {{"items", {1, 2}}, {"total", 2}}), json{{"items", {1, 2}}, {"total", 2}}},
        {"a JSON answer that is no object", PeerReply::json(201, json::array({1})), json::array({1})},
        {"204 with an empty body", PeerReply::text(204, "", ""), json{{"ok", true}}},
        {"200 with an empty body", PeerReply::text(200, ""), json{{"ok", true}}},
        {"500 with an empty body", PeerReply::text(500, ""), std::unexpected("500:操作未完成，请检查业务状态后重试。")},
        {"400 with an empty message", PeerReply::json(400, {{"message", ""}}), std::unexpected("400:")},
        {"409 with a long message", PeerReply::json(409, {{"message", repeated(chinese, 300)}}),
         std::unexpected("409:" + repeated(chinese, 220))},
        {"422 with a message of 220 characters", PeerReply::json(422, {{"message", std::string(220, 'm')}}),
         std::unexpected("422:" + std::string(220, 'm'))},
        {"302 not followed", PeerReply::redirect(302, "/elsewhere", {{"message", "x"}}), std::unexpected("302:x")},
        {"a message that is no text", PeerReply::json(400, {{"message", 5}}),
         std::unexpected("400:操作未完成，请检查业务状态后重试。")},
        {"an error answer that is no object", PeerReply::json(404, json::array({"message"})),
         std::unexpected("404:操作未完成，请检查业务状态后重试。")},
        {"502 with an HTML page", PeerReply::html(502), std::unexpected("请求未完成（HTTP 502）")},
        {"200 with an HTML page", PeerReply::html(200), std::unexpected("服务返回了无法识别的响应格式")},
        {"200 with whitespace only", PeerReply::text(200, " \n"), std::unexpected("服务返回了无法识别的响应格式")},
        {"bytes that are not UTF-8", PeerReply::text(200, "{\"name\":\"a\xFF" "b\"}"), json{{"name", "a\xEF\xBF\xBD" "b"}}},
        {"a cut body", cut, std::unexpected("服务响应未能完整读取")},
        {"no answer", dropped, std::unexpected(unreachable_text)},
    };
    sign_in_as(7);
    for (const char* path : {"/auth/challenge", "/users/overview"}) {
        for (const auto& c : cases) {
            peer->on(path, c.reply);
            EXPECT_EQ(call(path), c.expected) << path << ": " << c.name;
        }
    }
}

TEST_F(ApiRequestTest, RefusesAnswersNestedTooDeeplyLikeUnreadableOnes) {
    // Balanced brackets make this well-formed JSON of 200000 bytes, far below the size limit, so
    // only the depth can be the reason for a refusal.
    const std::string too_deep = std::string(100000, '[') + std::string(100000, ']');
    const std::string deep_enough = std::string(64, '[') + std::string(64, ']');
    // Depth is counted in the JSON structure: 100000 brackets inside a string are plain characters
    // of one value. A refused 502 names the status and a refused 200 the format, just as for an
    // HTML page.
    const struct {
        const char* name;
        PeerReply reply;
        bool accepted;
        const char* error;
    } cases[] = {
        {"64 levels", PeerReply::text(200, deep_enough), true, ""},
        {"brackets inside a string", PeerReply::json(200, {{"text", std::string(100000, '[')}}), true, ""},
        {"100000 levels with 200", PeerReply::text(200, too_deep), false, "服务返回了无法识别的响应格式"},
        {"100000 levels with 502", PeerReply::text(502, too_deep), false, "请求未完成（HTTP 502）"},
    };
    for (const auto& c : cases) {
        peer->on("/auth/challenge", c.reply);
        auto result = call("/auth/challenge");
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        // error() may be called only on a result without a value; if a row was wrongly accepted,
        // the expectation above has already reported it.
        if (!c.accepted && !result) {
            EXPECT_EQ(result.error(), c.error) << c.name;
        }
    }
}

TEST_F(ApiRequestTest, SendsTheQueryAsWrittenButASpaceAsPercent20) {
    sign_in_as(7);
    // Only the space changes. An existing %20 must not become %2520, and quotes, raw UTF-8 and
    // even an invalid escape go out byte for byte.
    const struct {
        const char* path;
        const char* sent;
    } cases[] = {
        {"/users/messages?page=1&q=a b", "/users/messages?page=1&q=a%20b"},
        {"/users/messages?q=a%20b", "/users/messages?q=a%20b"},
        {"/users/messages?q=\xE4\xB8\xAD&x=\"<>", "/users/messages?q=\xE4\xB8\xAD&x=\"<>"},
        {"/users/messages?q=\xFF%zz", "/users/messages?q=\xFF%zz"},
    };
    for (const auto& c : cases) {
        peer->clear_received();
        // The reply is registered under the form expected on the wire, so a request encoded
        // otherwise would not get this answer.
        peer->on(c.sent, PeerReply::json(200, {{"total", 0}}));
        EXPECT_EQ(call(c.path), json({{"total", 0}})) << c.path;
        const auto sent = peer->received(c.sent);
        EXPECT_EQ(sent.size(), 1u) << c.path;
    }
}

TEST_F(ApiRequestTest, BoundsTheDecodedAnswerAt2MiB) {
    // The limit is inclusive: an answer of exactly 2 * 1024 * 1024 bytes passes and one more byte
    // is refused.
    const std::size_t limit = 2097152;
    peer->on("/auth/challenge", PeerReply::text(200, json_text_of_size(limit)));
    auto accepted = call("/auth/challenge");
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    // The frame around the pad takes 10 bytes, so the pad holds 2097142 of the 2097152; the check
    // shows that nothing was cut off.
    EXPECT_EQ((*accepted)["pad"].get<std::string>().size(), limit - 10);

    peer->on("/auth/challenge", PeerReply::text(200, json_text_of_size(limit + 1)));
    EXPECT_EQ(call("/auth/challenge"), std::unexpected(std::string("服务响应超过允许大小")));

    // The limit applies to the decoded text: one stray byte becomes three.
    std::string grows = json_text_of_size(limit - 1);
    // The pad starts at index 8, so this replaces one x. The 2097151 bytes received lose one and
    // gain the three bytes of U+FFFD, which makes 2097153, one over the limit.
    grows[20] = '\xFF';
    peer->on("/auth/challenge", PeerReply::text(200, grows));
    EXPECT_EQ(call("/auth/challenge"), std::unexpected(std::string("服务响应超过允许大小")));

    // Even a refusal is read completely before it is measured.
    peer->on("/auth/challenge", PeerReply::text(500, json_text_of_size(limit + 1)));
    EXPECT_EQ(call("/auth/challenge"), std::unexpected(std::string("服务响应超过允许大小")));
}

TEST_F(ApiRequestTest, SendsTheFixedHeadersAndTheCredentialOnlyWhereDue) {
    // The session stays stored through the four calls, so a missing credential below comes from
    // the path and not from a missing session.
    sign_in_as(7, "secret-token");
    peer->on("/users/overview", PeerReply::json(200, {}));
    peer->on("/auth/challenge", PeerReply::json(200, {}));
    peer->on("/auth/login", PeerReply::json(400, {{"message", "no"}}));
    ASSERT_TRUE(call("/health").has_value());
    ASSERT_TRUE(call("/users/overview", "POST", json{{"requestId", "r-1"}, {"b", {1, 2}}}).has_value());
    ASSERT_TRUE(call("/auth/challenge").has_value());
    call("/auth/login", "POST", json{{"requestId", "r-2"}, {"deviceId", device_id()}});

    auto received = peer->received();
    // "/health" itself is not probed; every other request is preceded by its probe.
    std::vector<std::string> order;
    for (const auto& request : received) {
        order.push_back(request.method + " " + request.path);
    }
    // Positions used below: 0 is the "/health" call itself, 1, 3 and 5 are probes, and 2, 4 and 6
    // are the requests they precede.
    EXPECT_EQ(order, (std::vector<std::string>{"GET /health", "GET /health", "POST /users/overview", "GET /health",
                                               "GET /auth/challenge", "GET /health", "POST /auth/login"}));

    auto headers_of = [](const ReceivedRequest& request) {
        std::map<std::string, std::string> headers(request.headers.begin(), request.headers.end());
        // These two vary with the peer's address and the body. What remains must match exactly,
        // which also catches a header added by accident.
        headers.erase("host");
        headers.erase("content-length");
        return headers;
    };
    const std::map<std::string, std::string> fixed = {
        {"accept", "application/json"}, {"content-type", "application/json"}, {"user-agent", "Kelo/2.0.0"}};
    auto with_credential = fixed;
    with_credential["authorization"] = "Bearer secret-token";
    const std::map<std::string, std::string> none;

    EXPECT_EQ(headers_of(received[0]), fixed);
    // The probe goes out bare, with neither the fixed headers nor the credential.
    EXPECT_EQ(headers_of(received[1]), none);
    EXPECT_EQ(headers_of(received[2]), with_credential);
    // nlohmann::json keeps object keys sorted, so "b" comes before "requestId" although the call
    // wrote them the other way round.
    EXPECT_EQ(received[2].body, "{\"b\":[1,2],\"requestId\":\"r-1\"}");
    // The probe and the request each come on a new connection.
    EXPECT_NE(received[1].connection, received[2].connection);
    EXPECT_EQ(headers_of(received[4]), fixed);
    EXPECT_EQ(headers_of(received[6]), fixed);
}

TEST_F(ApiRequestTest, RefusesBeforeSendingWhatThePolicyRefuses) {
    EXPECT_EQ(call("/users/overview"), std::unexpected(std::string("401:本机会话与设备不匹配，请重新登录。")));
    // The path text comes back although no session is stored either, so the form of the path is
    // judged before the session.
    EXPECT_EQ(call("/users/a.b"), std::unexpected(std::string("请求路径或方式不受支持")));
    EXPECT_EQ(call("/auth/challenge", "POST", json::object()), std::unexpected(std::string("变更请求缺少幂等请求编号")));
    // Not even a probe was sent, so these checks run before the environment gate.
    EXPECT_TRUE(peer->received().empty());
}

TEST_F(ApiRequestTest, StopsAtTheEnvironmentGateBeforeAnythingElse) {
    sign_in_as(7);
    // The lambda, called in place, changes one field of the usual health record, so realFunds
    // alone causes the stop.
    peer->on("/health", PeerReply::json(200, [] {
                 json record = simulation_health();
                 record["realFunds"] = true;
                 return record;
             }()));
    peer->on("/trading/start", PeerReply::json(200, {{"id", 1}}));
    EXPECT_EQ(call("/trading/start", "POST", start_body()), std::unexpected(std::string("服务环境未确认，已停止请求。")));
    EXPECT_TRUE(peer->received("/trading/start").empty());
    // No directory means no pending marker: the gate comes before the intent is recorded, so a
    // stopped start leaves nothing to settle.
    EXPECT_FALSE(std::filesystem::exists(maintenance_dir()));

    // "/health" itself passes whatever the service says about itself.
    auto health = call("/health");
    ASSERT_TRUE(health.has_value());
    EXPECT_EQ((*health)["realFunds"], true);
}

TEST(ApiRequestUnreachable, FailsHealthWithTheConnectionTextAndAllElseAtTheGate) {
    TempHome home;
    auto paths = platform::system_app_paths(application_id);
    core::ClientState state;
    core::TaskPool workers;
    core::TaskPool blocking;
    // Nothing is expected to listen on port 1. The CA is a usable one, so the client itself can be
    // built and the failure lies in the connection.
    const core::ServiceSettings service{"https://127.0.0.1:1/api/v2", shared_test_ca().certificate_pem()};
    const core::AppHandle app{*paths, state, service, workers, blocking};
    EXPECT_EQ(gateway::api_request(app, "/health", "GET", std::nullopt), std::unexpected(std::string(unreachable_text)));
    // The same dead connection gives another text here, since the probe fails first and the gate
    // answers in place of the request.
    EXPECT_EQ(gateway::api_request(app, "/auth/challenge", "GET", std::nullopt),
              std::unexpected(std::string("模拟服务不可用。")));
}

TEST_F(ApiRequestTest, ReportsAClientThatCannotBeBuilt) {
    // Framed like a certificate but with content that cannot be decoded, so building the client
    // fails before a connection is opened. The fixture's app sees the change without a new handle.
    service.extra_ca_pem = "-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n";
    EXPECT_EQ(call("/health"), std::unexpected(std::string("无法初始化安全网络连接")));
    EXPECT_TRUE(peer->received().empty());
}

// A path service whose application data directory cannot be determined.
class NoAppDataPaths final : public platform::AppPaths {
public:
    std::optional<std::filesystem::path> resource_dir() const override { return std::nullopt; }
    std::optional<std::filesystem::path> app_data_dir() const override { return std::nullopt; }
    std::optional<std::filesystem::path> local_data_dir() const override { return std::nullopt; }
};

TEST_F(ApiRequestTest, NeedsTheMaintenanceDirectoryForEveryRequest) {
    NoAppDataPaths no_app_data;
    const core::AppHandle handle{no_app_data, state, service, workers, blocking};
    peer->on("/auth/challenge", PeerReply::json(200, {}));
    for (const char* path : {"/health", "/auth/challenge"}) {
        // Even "/health", which needs neither probe nor session, is refused when the directory
        // cannot be located.
        EXPECT_EQ(gateway::api_request(handle, path, "GET", std::nullopt),
                  std::unexpected(std::string("无法定位维护状态目录。")))
            << path;
    }
    EXPECT_TRUE(peer->received("/auth/challenge").empty());
}

TEST_F(ApiRequestTest, ClearsTheStoredSessionOnA401ToANonPublicPathOnly) {
    sign_in_as(7);
    {
        // The inner block releases the slot's lock before the request starts; kept longer, it
        // could block the code under test.
        auto pending = state.pending_session.lock();
        **pending = json{{"token", "pending"}};
    }
    peer->on("/users/overview", PeerReply::json(401, {{"message", "登录已过期"}}));
    EXPECT_EQ(call("/users/overview"), std::unexpected(std::string("401:登录已过期")));
    EXPECT_FALSE(session_file_exists());
    // The pending answer survives: a 401 ends the stored session only, unlike a successful logout,
    // which clears both.
    EXPECT_EQ(**state.pending_session.lock(), json({{"token", "pending"}}));

    // The 401 above removed the file, so the session is stored anew. On the sign-in path a 401
    // speaks about the entered password and must not sign the user out.
    sign_in_as(7);
    peer->on("/auth/login", PeerReply::json(401, {{"message", "密码错误"}}));
    EXPECT_EQ(call("/auth/login", "POST", json{{"requestId", "r"}, {"deviceId", device_id()}}),
              std::unexpected(std::string("401:密码错误")));
    EXPECT_TRUE(session_file_exists());

    // A 401 whose body is not JSON ends the call before any session effect.
    peer->on("/users/overview", PeerReply::html(401));
    EXPECT_EQ(call("/users/overview"), std::unexpected(std::string("请求未完成（HTTP 401）")));
    EXPECT_TRUE(session_file_exists());
}

TEST_F(ApiRequestTest, DropsAnAnswerForASessionReplacedInFlight) {
    sign_in_as(7, "old-token");
    PeerReply reply = PeerReply::json(401, {{"message", "expired"}});
    // Runs once the request has reached the peer, so the token sent and the token stored differ by
    // the time the 401 comes back. The switch must be noticed before the 401 is acted on, or the
    // new user's session would be deleted.
    reply.on_arrival = [this] { sign_in_as(8, "new-token"); };
    peer->on("/users/overview", reply);
    EXPECT_EQ(call("/users/overview"), std::unexpected(std::string("会话已切换，忽略上一会话的响应。")));
    // The new session is not touched by the old session's refusal.
    ASSERT_TRUE(session_file_exists());
    EXPECT_EQ(storage::load_stored_session(*paths)->at("token"), "new-token");

    // Signing out meanwhile counts as a switch too.
    sign_in_as(7, "old-token");
    reply = PeerReply::json(200, {{"total", 1}});
    // Signing out is played by deleting the file itself, so the gateway has to read the store
    // again after the answer instead of relying on what it loaded before sending.
    reply.on_arrival = [this] { std::filesystem::remove(home.app_data_dir(application_id) / "session.dpapi"); };
    peer->on("/users/overview", reply);
    EXPECT_EQ(call("/users/overview"), std::unexpected(std::string("会话已切换，忽略上一会话的响应。")));

    // A session rewritten with the same token is the same session.
    sign_in_as(7, "same-token");
    // The user number changes from 7 to 9 and the answer is still delivered, so the token alone
    // decides whether the session is the same.
    reply.on_arrival = [this] { sign_in_as(9, "same-token"); };
    peer->on("/users/overview", reply);
    EXPECT_EQ(call("/users/overview"), json({{"total", 1}}));
}

TEST_F(ApiRequestTest, KeepsAnAcceptedSignInAnswerPendingAndReturnsItsPublicView) {
    const json answer = {{"id", 7},
                         {"username", "trader"},
                         {"permissions", {"TRADE"}},
                         {"superAdmin", false},
                         {"deviceId", device_id()},
                         {"expiresAt", "2099-01-01T00:00:00Z"},
                         {"token", "fresh-token"},
                         {"refresh", "kept"}};
    for (const char* path : {"/auth/login", "/auth/register"}) {
        peer->on(path, PeerReply::json(200, answer));
        auto view = call(path, "POST", json{{"requestId", "r"}, {"deviceId", device_id()}});
        ASSERT_TRUE(view.has_value()) << view.error();
        EXPECT_EQ(*view, storage::public_session_view(answer));
        EXPECT_FALSE(view->contains("token"));
        // The slot keeps the answer whole, token included, while the caller gets the public view.
        // No session file exists at this point, so the token would otherwise be lost.
        EXPECT_EQ(**state.pending_session.lock(), answer);
        EXPECT_FALSE(session_file_exists());
    }
    // The page confirms the view and the store seals the pending answer.
    ASSERT_TRUE(storage::session_save(*paths, state, storage::public_session_view(answer)).has_value());
    // session_save receives a view without a token, yet the file holds the complete answer, so the
    // rest came from the pending slot.
    EXPECT_EQ(*storage::load_stored_session(*paths), answer);
}

TEST_F(ApiRequestTest, RefusesASignInAnswerWithoutTokenOrForAnotherDevice) {
    // Finding this value unchanged after each row proves that a refused answer neither replaces
    // nor clears what was pending.
    const json earlier = {{"token", "earlier"}};
    **state.pending_session.lock() = earlier;
    const json good = {{"id", 7}, {"deviceId", device_id()}, {"token", "t"}};
    // Three rows fail on the token (absent, empty, not a string) and two on the device (another
    // one, none). The last wraps a valid answer in an array, which must not be unpacked.
    const json refused[] = {
        json{{"id", 7}, {"deviceId", device_id()}},
        json{{"id", 7}, {"deviceId", device_id()}, {"token", ""}},
        json{{"id", 7}, {"deviceId", device_id()}, {"token", 5}},
        json{{"id", 7}, {"deviceId", "00000000-0000-4000-8000-000000000000"}, {"token", "t"}},
        json{{"id", 7}, {"token", "t"}},
        json::array({good}),
    };
    for (const json& answer : refused) {
        peer->on("/auth/login", PeerReply::json(200, answer));
        EXPECT_EQ(call("/auth/login", "POST", json{{"requestId", "r"}, {"deviceId", device_id()}}),
                  std::unexpected(std::string("登录响应无效。")))
            << answer.dump();
        EXPECT_EQ(**state.pending_session.lock(), earlier);
    }
}

TEST_F(ApiRequestTest, ReportsAnUnusablePendingSlot) {
    state.pending_session.lock()->poison();
    // A well-formed answer, so that only the unusable slot can make the sign-in fail.
    peer->on("/auth/login", PeerReply::json(200, {{"deviceId", device_id()}, {"token", "t"}}));
    EXPECT_EQ(call("/auth/login", "POST", json{{"requestId", "r"}, {"deviceId", device_id()}}),
              std::unexpected(std::string("会话不可用。")));
}

TEST_F(ApiRequestTest, EndsTheSessionAfterASuccessfulLogoutOrPasswordChange) {
    for (const char* path : {"/auth/logout", "/users/password"}) {
        // Repeated for each path, because a successful round leaves neither a session nor a
        // pending answer. The refusal comes first in a round: it must leave the user signed in.
        sign_in_as(7);
        **state.pending_session.lock() = json{{"token", "pending"}};
        peer->on(path, PeerReply::json(400, {{"message", "旧密码错误"}}));
        EXPECT_EQ(call(path, "POST", json{{"requestId", "r"}}), std::unexpected(std::string("400:旧密码错误")));
        EXPECT_TRUE(session_file_exists()) << path;

        peer->on(path, PeerReply::json(200, {{"done", true}}));
        EXPECT_EQ(call(path, "POST", json{{"requestId", "r"}}), json({{"done", true}})) << path;
        EXPECT_FALSE(session_file_exists()) << path;
        EXPECT_FALSE((**state.pending_session.lock()).has_value()) << path;
    }
}

TEST_F(ApiRequestTest, ReducesTheCurrentUserToThePublicView) {
    const json stored = sign_in_as(7, "stored-token");
    // The answer differs from the stored record in its token and one extra field, so the last
    // check would notice if it were written over the session.
    json me = stored;
    me["token"] = "echoed-token";
    me["internal"] = 1;
    peer->on("/auth/me", PeerReply::json(200, me));
    EXPECT_EQ(call("/auth/me"), storage::public_session_view(me));
    EXPECT_EQ(*storage::load_stored_session(*paths), stored);
}

TEST_F(ApiRequestTest, RecordsTheIntentOfAStartBeforeSendingIt) {
    sign_in_as(7);
    std::set<std::string> at_arrival;
    PeerReply reply = PeerReply::json(200, {{"id", 1}, {"status", "RUNNING"}});
    // A snapshot taken while call() is still waiting: the pending marker must exist before the
    // service can act, or a crash in between would leave no trace of the start.
    reply.on_arrival = [&] { at_arrival = markers(); };
    peer->on("/trading/start", reply);
    ASSERT_EQ(call("/trading/start", "POST", start_body()), json({{"id", 1}, {"status", "RUNNING"}}));
    EXPECT_EQ(at_arrival, std::set<std::string>{pending_marker(7)});
    EXPECT_EQ(markers(), std::set<std::string>{"7.active"});
    EXPECT_TRUE(trading_lock_free());
}

TEST_F(ApiRequestTest, SettlesTheStartMarkersByTheAnswerClass) {
    PeerReply dropped;
    dropped.drop = true;
    // The markers follow what is known about the start. 2xx means it was accepted; a 4xx with a
    // JSON answer means it was refused, so the record goes. A 5xx, a redirect, a lost connection
    // and an HTML page with 400 leave the outcome open, and the pending marker stays until a
    // status query settles it.
    const struct {
        const char* name;
        PeerReply reply;
        std::set<std::string> markers_after;
    } cases[] = {
        {"2xx", PeerReply::json(200, {{"id", 1}}), {"7.active"}},
        {"409 refusal", PeerReply::json(409, {{"message", "重复"}}), {}},
        {"400 HTML page", PeerReply::html(400), {pending_marker(7)}},
        {"500 failure", PeerReply::json(500, {{"message", "x"}}), {pending_marker(7)}},
        {"no answer", dropped, {pending_marker(7)}},
        {"302 redirect", PeerReply::redirect(302, "/x", {{"message", "x"}}), {pending_marker(7)}},
    };
    for (const auto& c : cases) {
        // Without this, the "7.active" of the first row would show up in the rows after it.
        std::filesystem::remove_all(maintenance_dir());
        sign_in_as(7);
        peer->on("/trading/start", c.reply);
        call("/trading/start", "POST", start_body());
        EXPECT_EQ(markers(), c.markers_after) << c.name;
        EXPECT_TRUE(trading_lock_free()) << c.name;
    }

    // An upper-case request number names its marker in lower case.
    std::filesystem::remove_all(maintenance_dir());
    peer->on("/trading/start", PeerReply::json(500, {}));
    call("/trading/start", "POST", start_body("6F9619FF-8B86-4011-B42D-00C04FC964FF"));
    EXPECT_EQ(markers(), std::set<std::string>{pending_marker(7)});
}

TEST_F(ApiRequestTest, ReportsTheStartRefusalWithTheServicesText) {
    sign_in_as(7);
    peer->on("/trading/start", PeerReply::json(409, {{"message", "策略已存在"}}));
    EXPECT_EQ(call("/trading/start", "POST", start_body()), std::unexpected(std::string("409:策略已存在")));
}

TEST_F(ApiRequestTest, SettlesAStartWithUnknownOutcomeThroughItsStatusQuery) {
    const std::string status_path = std::string("/trading/requests/") + request_number;
    // FAILED removes the record, since nothing was started. PENDING counts like SUCCEEDED, because
    // a start still being worked on may yet run. UNKNOWN settles nothing, so the pending marker is
    // kept.
    const struct {
        const char* status;
        std::set<std::string> markers_after;
    } cases[] = {{"FAILED", {}},
                 {"PENDING", {"7.active"}},
                 {"SUCCEEDED", {"7.active"}},
                 {"UNKNOWN", {pending_marker(7)}}};
    for (const auto& c : cases) {
        std::filesystem::remove_all(maintenance_dir());
        sign_in_as(7);
        // The 503 leaves a pending marker behind, which the query then settles by the request
        // number in its path.
        peer->on("/trading/start", PeerReply::json(503, {}));
        call("/trading/start", "POST", start_body());
        peer->on(status_path, PeerReply::json(200, {{"status", c.status}}));
        EXPECT_EQ(call(status_path), json({{"status", c.status}})) << c.status;
        EXPECT_EQ(markers(), c.markers_after) << c.status;
    }
}

TEST_F(ApiRequestTest, FollowsTheWorkspaceForTheActiveMarker) {
    sign_in_as(7);
    // No start went before: a non-empty strategies list alone creates the active marker. The inner
    // braces make an array with one object.
    peer->on("/trading/workspace", PeerReply::json(200, {{"strategies", {{{"id", 1}}}}}));
    ASSERT_TRUE(call("/trading/workspace").has_value());
    EXPECT_EQ(markers(), std::set<std::string>{"7.active"});
    // An answer without a strategies list says nothing about running strategies, so it must not be
    // read as an empty list and the marker stays.
    peer->on("/trading/workspace", PeerReply::json(200, {{"pairs", json::array()}}));
    ASSERT_TRUE(call("/trading/workspace").has_value());
    EXPECT_EQ(markers(), std::set<std::string>{"7.active"});
    peer->on("/trading/workspace", PeerReply::json(200, {{"strategies", json::array()}}));
    ASSERT_TRUE(call("/trading/workspace").has_value());
    EXPECT_EQ(markers(), std::set<std::string>{});
}

TEST_F(ApiRequestTest, RefusesHandOverRequestsItCannotRecord) {
    peer->on("/trading/start", PeerReply::json(200, {{"id", 1}}));
    peer->on("/trading/workspace", PeerReply::json(200, {{"strategies", json::array()}}));

    // The owner must be a positive whole number. To the JSON library 7.0 is a floating-point
    // number and "7" a string, so neither passes as 7.
    for (const char* id_text : {"0", "-3", "7.0", "\"7\""}) {
        store_session(json::parse("{\"token\":\"t\",\"deviceId\":\"" + device_id() + "\",\"id\":" + id_text + "}"));
        for (const char* path : {"/trading/start", "/trading/workspace"}) {
            EXPECT_EQ(call(path, "POST", start_body()), std::unexpected(std::string("无法确认策略归属。")))
                << id_text << " " << path;
        }
    }
    sign_in_as(7);
    // With the owner settled, the request number is what fails: it becomes part of a file name,
    // and this one is not well formed.
    EXPECT_EQ(call("/trading/start", "POST", start_body("not-a-uuid")),
              std::unexpected(std::string("无法记录交易交接状态。")));
    EXPECT_FALSE(std::filesystem::exists(maintenance_dir()));
    EXPECT_TRUE(peer->received("/trading/start").empty());
    EXPECT_TRUE(peer->received("/trading/workspace").empty());
    EXPECT_TRUE(trading_lock_free());

    block_maintenance_dir();
    // Here the number is valid and writing the marker fails. A start that cannot be recorded is
    // not sent, and the lock must be given back on this path too.
    EXPECT_EQ(call("/trading/start", "POST", start_body()), std::unexpected(std::string("无法记录交易交接状态。")));
    EXPECT_TRUE(peer->received("/trading/start").empty());
    EXPECT_TRUE(trading_lock_free());
}

TEST_F(ApiRequestTest, ReportsARecordThatFailsAfterTheAnswer) {
    sign_in_as(7);
    PeerReply accepted = PeerReply::json(200, {{"id", 1}});
    // The block falls after the pending marker was written and before the answer is handled, so
    // the failure hits the change to the active marker. The caller gets an error although the
    // service accepted the start.
    accepted.on_arrival = [this] { block_maintenance_dir(); };
    peer->on("/trading/start", accepted);
    EXPECT_EQ(call("/trading/start", "POST", start_body()), std::unexpected(std::string("无法记录交易交接状态。")));
    EXPECT_TRUE(trading_lock_free());

    // remove_all also deletes a plain file, so the next call can create the directory again.
    std::filesystem::remove_all(maintenance_dir());
    PeerReply refused = PeerReply::json(409, {{"message", "x"}});
    refused.on_arrival = [this] { block_maintenance_dir(); };
    peer->on("/trading/start", refused);
    // Removing the pending marker fails here, which has a text of its own; the service's 409 text
    // gives way to it.
    EXPECT_EQ(call("/trading/start", "POST", start_body()), std::unexpected(std::string("无法更新维护状态。")));
    EXPECT_TRUE(trading_lock_free());
}

TEST_F(ApiRequestTest, SendsHandOverRequestsOneAfterTheOtherWithoutHoldingUpOthers) {
    sign_in_as(7);
    const auto hold = std::chrono::milliseconds(800);
    PeerReply slow_start = PeerReply::json(200, {{"id", 1}});
    slow_start.delay = hold;
    peer->on("/trading/start", slow_start);
    peer->on("/users/overview", PeerReply::json(200, {{"total", 0}}));

    // The time is taken on the worker, so the order in which the futures are read later does not
    // affect it.
    struct Finished {
        std::expected<json, std::string> result;
        Clock::time_point at;
    };
    auto post = [this](std::string path, std::string method, std::optional<json> body) {
        // std::promise can only be moved; the shared pointer makes the task below copyable and
        // keeps the promise alive until it is fulfilled.
        auto promise = std::make_shared<std::promise<Finished>>();
        auto future = promise->get_future();
        workers.post([this, promise, path, method, body] {
            auto result = gateway::api_request(app, path, method, body);
            promise->set_value(Finished{std::move(result), Clock::now()});
        });
        return future;
    };
    const auto started = Clock::now();
    auto first = post("/trading/start", "POST", start_body());
    // Let the first start take the lock before the second one asks for it.
    while (peer->received("/trading/start").empty() && Clock::now() - started < std::chrono::seconds(5)) {
        // The wait gives up after five seconds; if the first start never arrives, the checks below
        // fail instead of the loop running on.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    auto second = post("/trading/start", "POST", start_body("0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d"));
    // Needs a free worker while the first start waits for its answer and the second for the lock.
    auto overview = post("/users/overview", "GET", std::nullopt);

    const Finished overview_done = overview.get();
    const Finished first_done = first.get();
    const Finished second_done = second.get();
    ASSERT_TRUE(first_done.result.has_value()) << first_done.result.error();
    ASSERT_TRUE(second_done.result.has_value()) << second_done.result.error();
    ASSERT_TRUE(overview_done.result.has_value()) << overview_done.result.error();

    auto starts = peer->received("/trading/start");
    ASSERT_EQ(starts.size(), 2u);
    // The second start left only after the first one's answer was in.
    EXPECT_GE(starts[1].arrival, starts[0].arrival + hold);
    // The overview was posted last and still ends before the first start, so it does not wait for
    // the trading lock.
    EXPECT_LT(overview_done.at, first_done.at);
    EXPECT_EQ(markers(), std::set<std::string>{"7.active"});
}

TEST_F(ApiRequestTest, GivesUpOnAStalledBodyFourteenSecondsAfterTheStart) {
    // The peer sends the beginning of the body and then nothing more, so only a time limit can end
    // the call.
    peer->on("/auth/challenge", PeerReply::stalled("{\"challenge\":", 2048));
    const auto started = Clock::now();
    EXPECT_EQ(call("/auth/challenge"), std::unexpected(std::string("服务响应未能完整读取")));
    const auto waited = Clock::now() - started;
    // The bounds allow 100 ms below 14 seconds and 1.5 seconds above. The clock starts before
    // call(), so the time spent on the probe is included.
    EXPECT_GE(waited, std::chrono::milliseconds(13900));
    EXPECT_LT(waited, std::chrono::milliseconds(15500));
}

}  // namespace
}  // namespace kelo::test
