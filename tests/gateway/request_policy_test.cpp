// The request policy: which paths and methods may leave the machine, the body rules, the
// session binding and the classification the later stages rely on.
#include "gateway/request_policy.h"

#include <fstream>
#include <limits>

#include "storage/protected_store.h"
#include "storage/session_store.h"
#include "tests/gateway/gateway_fixture.h"

namespace kelo::test {
namespace {

using gateway::apply_request_policy;
using gateway::is_allowed_service_path;
using nlohmann::json;

// The path is a std::string, not a pointer, because some cases are generated at run time and the
// struct has to own their text.
struct PathCase {
    std::string path;
    bool allowed;
};

class ServicePathTest : public ::testing::TestWithParam<PathCase> {};

// The check takes only the path, so this suite needs neither an application handle nor a session.
TEST_P(ServicePathTest, IsJudgedOnItsBytes) {
    EXPECT_EQ(is_allowed_service_path(GetParam().path), GetParam().allowed) << GetParam().path;
}

// `length` must be at least 7, the size of "/users/", because the subtraction is unsigned and
// would wrap below that. For 2048 it appends 2041 letters.
std::string path_of_length(std::size_t length) {
    std::string path = "/users/";
    path.append(length - path.size(), 'a');
    return path;
}

// The cases pin down several rules. A prefix matches whole segments and is case-sensitive, so
// "/authx/me" and "/Users/me" fail, and "/health" allows a query but no further segment. The path
// part refuses dots, percent signs, spaces, non-ASCII bytes and empty inner segments. The query is
// looser: spaces, UTF-8 text and "//" pass there, while "#", backslash and control bytes do not. A
// length of 2048 is the last one allowed.
INSTANTIATE_TEST_SUITE_P(
    Paths, ServicePathTest,
    ::testing::Values(PathCase{"/health", true}, PathCase{"/health?x=1", true}, PathCase{"/healthz", false},
                      PathCase{"/health/x", false}, PathCase{"/auth", true}, PathCase{"/auth/me", true},
                      PathCase{"/team/overview", true}, PathCase{"/assets/ledger", true},
                      PathCase{"/payments/orders/12", true}, PathCase{"/insurance/claims", true},
                      PathCase{"/trading/close-all", true}, PathCase{"/users/totp_x", true},
                      PathCase{"/users/messages?page=1&q=a b", true},
                      PathCase{"/users/messages?q=\xE4\xB8\xAD", true},
                      PathCase{"/trading/requests/6F9619FF-8B86-D011-B42D-00C04FC964FF", true},
                      PathCase{"/", false}, PathCase{"", false}, PathCase{"auth/me", false},
                      PathCase{"?x=1", false}, PathCase{"/trading//x", false}, PathCase{"//auth/me", false},
                      PathCase{"/trading/", true}, PathCase{"/trading/a.b", false}, PathCase{"/trading/..", false},
                      PathCase{"/users/messages?x=#", false}, PathCase{"/users/me#top", false},
                      PathCase{"/users/messages?q=a\\b", false}, PathCase{"/users/messages?q=\x7F", false},
                      PathCase{"/users/messages?q=\t", false}, PathCase{"/users/messages?q=a\nb", false},
                      PathCase{"/users/me ssages", false}, PathCase{"/users/\xE4\xB8\xAD", false},
                      PathCase{"/users/me%20x", false}, PathCase{"/Users/me", false}, PathCase{"/admin/x", false},
                      PathCase{"/authx/me", false}, PathCase{"/trading?x=//", true},
                      PathCase{path_of_length(2048), true}, PathCase{path_of_length(2049), false}));

class RequestPolicyTest : public GatewayTest {};

// The path "/auth/challenge" is an allowed one, so its cases fail on the method alone. Methods are
// compared exactly: lower case, an empty string and a trailing space are all refused, with the
// same message as a bad path.
TEST_F(RequestPolicyTest, RefusesUnsupportedPathsAndMethods) {
    const struct {
        const char* path;
        const char* method;
    } cases[] = {{"/", "GET"}, {"/auth/challenge", "get"}, {"/auth/challenge", "PUT"}, {"/auth/challenge", "DELETE"},
                 {"/auth/challenge", ""}, {"/auth/challenge", "GET "}};
    for (const auto& c : cases) {
        auto result = apply_request_policy(app, c.path, c.method, std::nullopt);
        ASSERT_FALSE(result.has_value()) << c.path << " " << c.method;
        EXPECT_EQ(result.error(), "请求路径或方式不受支持");
    }
}

// A body {"pad":"xx…","requestId":"r"} whose compact text is exactly `size` bytes.
json body_of_compact_size(std::size_t size) {
    // The frame {"pad":"","requestId":"r"} is 26 bytes, so a size of 65536 needs 65510 letters. An
    // "x" is never escaped and adds exactly one byte. `size` must not be below the frame, as the
    // subtraction is unsigned.
    const std::size_t frame = json{{"pad", ""}, {"requestId", "r"}}.dump().size();
    return json{{"pad", std::string(size - frame, 'x')}, {"requestId", "r"}};
}

// Tries both sides of the limit, 65536 accepted and 65537 refused, for GET as well, since a GET
// may also carry a body.
TEST_F(RequestPolicyTest, LimitsTheCompactBodyTo65536BytesForEveryMethod) {
    for (const char* method : {"GET", "POST"}) {
        EXPECT_TRUE(apply_request_policy(app, "/auth/challenge", method, body_of_compact_size(65536)).has_value())
            << method;
        auto refused = apply_request_policy(app, "/auth/challenge", method, body_of_compact_size(65537));
        ASSERT_FALSE(refused.has_value()) << method;
        EXPECT_EQ(refused.error(), "请求内容超过允许大小");
    }
    // Whitespace of the page's own text does not count: only the compact form is measured.
    const std::string pad = body_of_compact_size(65536)["pad"];
    // This text has nine extra spaces and so is 65545 bytes long, over the limit as written.
    // Parsing drops the spaces, and the compact form is 65536 bytes again.
    json spaced = json::parse("{ \"requestId\" : \"r\" ,  \"pad\" : \"" + pad + "\" }");
    EXPECT_TRUE(apply_request_policy(app, "/auth/challenge", "POST", spaced).has_value());
}

// The library treats these values differently: dump() throws on text that is not UTF-8 but writes
// NaN and infinity as null. The last two therefore need a check of their own, or an amount would
// silently turn into null.
TEST_F(RequestPolicyTest, RefusesABodyThatHasNoJsonText) {
    // Only a value built in code can hold these: text that is not UTF-8, or a number that
    // JSON cannot write.
    const json refused[] = {json{{"requestId", "r"}, {"name", "a\xFF"}},
                            json{{"requestId", "r"}, {"amount", std::numeric_limits<double>::quiet_NaN()}},
                            json{{"requestId", "r"}, {"amount", std::numeric_limits<double>::infinity()}}};
    for (const json& body : refused) {
        auto result = apply_request_policy(app, "/auth/challenge", "POST", body);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), "请求内容无法编码");
    }
}

// The refused bodies include no body, JSON null, an array that merely contains the name, and an
// object with the key in the wrong case. An id of another type, such as 7, is refused and not
// converted to text.
TEST_F(RequestPolicyTest, RequiresANonEmptyTextRequestIdOnEveryPost) {
    const std::optional<json> refused[] = {std::nullopt,
                                           json(nullptr),
                                           json::array({"requestId"}),
                                           json::object(),
                                           json{{"requestId", ""}},
                                           json{{"requestId", 7}},
                                           json{{"requestId", nullptr}},
                                           json{{"requestid", "r-1"}}};
    for (const auto& body : refused) {
        auto result = apply_request_policy(app, "/auth/challenge", "POST", body);
        // The body is dumped only if there is one; the first case has none.
        ASSERT_FALSE(result.has_value()) << (body ? body->dump() : "no body");
        EXPECT_EQ(result.error(), "变更请求缺少幂等请求编号");
    }
    // The gateway does not judge the number's form; the page supplies a UUID.
    EXPECT_TRUE(apply_request_policy(app, "/auth/challenge", "POST", json{{"requestId", "x"}}).has_value());
    // A GET needs none, and may carry a body that is then sent.
    auto get = apply_request_policy(app, "/auth/challenge", "GET", json{{"q", 1}});
    ASSERT_TRUE(get.has_value());
    EXPECT_EQ(get->body_text, std::optional<std::string>("{\"q\":1}"));
}

// JSON null and an absent optional are different inputs with the same meaning. Both the value and
// its text must end up unset, otherwise the four characters "null" would count as a body.
TEST_F(RequestPolicyTest, TreatsANullBodyAsNoBody) {
    auto result = apply_request_policy(app, "/auth/challenge", "GET", json(nullptr));
    ASSERT_TRUE(result.has_value());
    EXPECT_FALSE(result->body.has_value());
    EXPECT_FALSE(result->body_text.has_value());
}

TEST_F(RequestPolicyTest, ClassifiesPathsByTheirWholeText) {
    // The non-public paths in the table are refused without a session, so one is stored before
    // they can be classified.
    sign_in_as(7);
    const struct {
        const char* path;
        bool is_public;
        bool is_sign_in;
    } cases[] = {{"/health", true, false},        {"/auth/challenge", true, false}, {"/auth/me", false, false},
                 {"/auth/logout", false, false},  {"/health?x=1", false, false},    {"/auth/challenge?x", false, false},
                 {"/trading/start", false, false}};
    // The query is part of the comparison: "/health" is public but "/health?x=1" is not, so adding
    // a query to a public path makes it need a session.
    for (const auto& c : cases) {
        auto result = apply_request_policy(app, c.path, "GET", std::nullopt);
        ASSERT_TRUE(result.has_value()) << c.path << ": " << result.error();
        EXPECT_EQ(result->is_public, c.is_public) << c.path;
        EXPECT_EQ(result->is_sign_in, c.is_sign_in) << c.path;
    }
    // Kept apart from the table because these two are sent as POST and need a request id and this
    // device's identity in the body to get as far as being classified.
    for (const char* path : {"/auth/login", "/auth/register"}) {
        auto result = apply_request_policy(app, path, "POST", json{{"requestId", "r"}, {"deviceId", device_id()}});
        ASSERT_TRUE(result.has_value()) << path << ": " << result.error();
        EXPECT_TRUE(result->is_public && result->is_sign_in) << path;
    }
}

// A valid session is stored on purpose: the null record, empty token and zero user id then show
// that it was ignored, and not that there was none to find.
TEST_F(RequestPolicyTest, PublicPathsNeitherNeedNorUseTheStoredSession) {
    sign_in_as(7, "secret");
    auto result = apply_request_policy(app, "/health", "GET", std::nullopt);
    ASSERT_TRUE(result.has_value());
    EXPECT_TRUE(result->stored_session.record.is_null());
    EXPECT_EQ(result->token, "");
    EXPECT_EQ(result->user_id, 0u);
}

TEST_F(RequestPolicyTest, BindsNonPublicRequestsToAStoredSessionOfThisDevice) {
    const std::string device = device_id();
    // Each record breaks at least one of two conditions: the token must be non-empty text, and the
    // device id must be text equal to this device's. The last one holds both values, but in an
    // array and not under their keys.
    const json refused_sessions[] = {
        json::object(),
        json{{"deviceId", device}},
        json{{"deviceId", device}, {"token", ""}},
        json{{"deviceId", device}, {"token", 42}},
        json{{"token", "t"}},
        json{{"token", "t"}, {"deviceId", "00000000-0000-4000-8000-000000000000"}},
        json{{"token", "t"}, {"deviceId", nullptr}},
        json::array({device, "t"}),
    };
    for (const json& session : refused_sessions) {
        // Replaces the record of the previous round, so each refusal concerns exactly one stored
        // session.
        store_session(session);
        auto result = apply_request_policy(app, "/users/overview", "GET", std::nullopt);
        ASSERT_FALSE(result.has_value()) << session.dump();
        EXPECT_EQ(result.error(), "401:本机会话与设备不匹配，请重新登录。");
        // A refusal deletes nothing.
        EXPECT_TRUE(session_file_exists());
    }

    // Follows the refusals in the same home, which shows that a good record is accepted after bad
    // ones. The full record is compared, so fields that play no part in the check, such as the
    // expiry, have to come through unchanged.
    const json stored = sign_in_as(7, "token-7");
    auto accepted = apply_request_policy(app, "/users/overview", "GET", std::nullopt);
    ASSERT_TRUE(accepted.has_value()) << accepted.error();
    EXPECT_EQ(accepted->token, "token-7");
    EXPECT_EQ(accepted->stored_session.record, stored);
    EXPECT_EQ(accepted->user_id, 7u);
}

// Each test has a fresh home, so nothing is stored here. An absent session gives the same message
// as one for another device, and "/health?x=1" is among the paths because its query makes it
// non-public.
TEST_F(RequestPolicyTest, RefusesEveryNonPublicRequestWhenNoSessionIsStored) {
    for (const char* path : {"/auth/me", "/users/overview", "/trading/start", "/health?x=1"}) {
        auto result = apply_request_policy(app, path, "GET", std::nullopt);
        ASSERT_FALSE(result.has_value()) << path;
        EXPECT_EQ(result.error(), "401:本机会话与设备不匹配，请重新登录。");
    }
}

TEST_F(RequestPolicyTest, PassesTheSessionStoresOwnFailureOn) {
    auto file = storage::store_file_path(*paths, storage::session_file_name);
    ASSERT_TRUE(file.has_value());
    // Writes to the session file directly, bypassing the sealing that store_session does. The
    // temporary stream closes at the end of the statement, so the bytes are in the file before the
    // policy reads it.
    std::ofstream(*file) << "not a sealed blob";
    auto result = apply_request_policy(app, "/users/overview", "GET", std::nullopt);
    ASSERT_FALSE(result.has_value());
    // A store that cannot be read keeps its own message and is not turned into the 401 text, so a
    // caller can tell it from a session that does not match.
    EXPECT_EQ(result.error(), "Windows 安全存储操作失败");
}

// No session is stored, since signing in must work without one. Every body has a valid request id,
// so the refusals come from the device check. The comparison is exact: the right identity followed
// by a space is refused.
TEST_F(RequestPolicyTest, ChecksTheSignInBodysDeviceIdentity) {
    const std::string device = device_id();
    const json refused_bodies[] = {
        json{{"requestId", "r"}},
        json{{"requestId", "r"}, {"deviceId", nullptr}},
        json{{"requestId", "r"}, {"deviceId", 1}},
        json{{"requestId", "r"}, {"deviceId", "00000000-0000-4000-8000-000000000000"}},
        json{{"requestId", "r"}, {"deviceId", device + " "}},
    };
    for (const char* path : {"/auth/login", "/auth/register"}) {
        for (const json& body : refused_bodies) {
            auto result = apply_request_policy(app, path, "POST", body);
            ASSERT_FALSE(result.has_value()) << path << " " << body.dump();
            EXPECT_EQ(result.error(), "设备身份不匹配。");
        }
        EXPECT_TRUE(apply_request_policy(app, path, "POST", json{{"requestId", "r"}, {"deviceId", device}}));
    }
}

// An id that is not an unsigned 64-bit integer gives 0 and does not refuse the request. The
// largest value, 18446744073709551615, is kept; one more no longer fits, is parsed as a
// floating-point number and gives 0, as do 7.0 and 7e0.
TEST_F(RequestPolicyTest, TakesTheUserIdOnlyFromAWholeNumber) {
    const std::string device = device_id();
    const struct {
        const char* id_text;
        std::uint64_t expected;
    } cases[] = {{"7", 7},      {"18446744073709551615", 18446744073709551615ull},
                 {"0", 0},      {"-1", 0},
                 {"7.0", 0},    {"7e0", 0},
                 {"\"7\"", 0},  {"null", 0},
                 {"true", 0},   {"18446744073709551616", 0}};
    for (const auto& c : cases) {
        // The id is spliced in as text because the form in which a number is written decides the
        // type the parser gives it; a value built in code would skip that step.
        store_session(json::parse("{\"deviceId\":\"" + device + "\",\"token\":\"t\",\"id\":" + c.id_text + "}"));
        auto result = apply_request_policy(app, "/users/overview", "GET", std::nullopt);
        ASSERT_TRUE(result.has_value()) << c.id_text;
        EXPECT_EQ(result->user_id, c.expected) << c.id_text;
    }
    // A record with no id at all is also accepted and gives 0.
    store_session(json{{"deviceId", device}, {"token", "t"}});
    EXPECT_EQ(apply_request_policy(app, "/users/overview", "GET", std::nullopt)->user_id, 0u);
}

}  // namespace
}  // namespace kelo::test
