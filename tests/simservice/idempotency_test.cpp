// Change requests are idempotent by (user, requestId): a repeated number gets the first
// answer and changes nothing again; a number reused for something else is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <latch>
#include <thread>
#include <vector>

#include "simservice/password_hash.h"

#include "service_harness.h"

namespace kelo::sim::testing {
namespace {

// The body is listed without a requestId; the test adds one fixed number to each row before
// sending it.
struct ChangeCase {
    const char* path;
    nlohmann::json body;
    // The list that must hold exactly one new record afterwards, and how to count it.
    const char* list;
    const char* items;
};

TEST(Idempotency, ARepeatedNumberReplaysTheFirstAnswerAndChangesNothingTwice) {
    const ChangeCase cases[] = {
        {"/trading/pairs", {{"accountA", "SIM_A1"}, {"accountB", "SIM_B1"}, {"symbol", "XAUUSD"}}, "/trading/workspace", "pairs"},
        {"/payments/orders", {{"amount", "10"}, {"purpose", "PREMIUM"}}, "/payments/orders", "items"},
        {"/payments/sources", {{"address", "0x1111111111111111111111111111111111111111"}}, "/payments/sources", "items"},
    };
    for (const auto& c : cases) {
        // Each row gets its own service. With a shared one, the fixed requestId would already
        // belong to the first row's path and the next row would be refused with 409.
        ServiceHarness h;
        const Account account = h.register_user("ivan");
        nlohmann::json body = c.body;
        body["requestId"] = "3b241101-e2bb-4255-8caf-4136c566a962";
        const auto first = h.post(c.path, body, account.token);
        ASSERT_EQ(first.status, 200) << c.path << first.body.dump();
        // Thirty seconds pass so that the second answer can only match if it was stored. A payment
        // source, for instance, leaves PENDING within six seconds, so an answer built anew from
        // the record would differ from the first.
        h.advance(std::chrono::seconds(30));
        const auto second = h.post(c.path, body, account.token);
        EXPECT_EQ(second.status, first.status) << c.path;
        EXPECT_EQ(second.body, first.body) << c.path;
        // A count of one rules out both a second record and an answer of 200 that stored nothing.
        EXPECT_EQ(h.get(c.list, account.token).body[c.items].size(), 1u) << c.path;
    }
}

TEST(Idempotency, ARepeatedStartOpensOneStrategyAndChargesOnePremium) {
    ServiceHarness h;
    const Account account = h.register_user("judy");
    nlohmann::json body = ServiceHarness::strategy_body(h.connected_pair(account));
    // The preview goes first because the start must carry the previewId it returns. Both starts
    // then send the same previewId, so the second one also shows that a repetition is not judged
    // again as a new use of that preview.
    const auto preview = h.post("/trading/preview", body, account.token);
    ASSERT_EQ(preview.body["allowed"], true);
    body["previewId"] = preview.body["previewId"];
    body["requestId"] = "start-1";
    const auto first = h.post("/trading/start", body, account.token);
    ASSERT_EQ(first.status, 200) << first.body.dump();
    const auto second = h.post("/trading/start", body, account.token);
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, first.body);
    EXPECT_EQ(h.get("/trading/workspace", account.token).body["strategies"].size(), 1u);
    // A new user holds 100.00 of premium and this strategy costs 3.00, which leaves 97.00. A
    // second charge would show as 94.00.
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["premium"], "97.00");
}

TEST(Idempotency, TheSameNumberForAnotherBodyOrPathIsRefusedAndChangesNothing) {
    ServiceHarness h;
    const Account account = h.register_user("ken");
    const nlohmann::json body{{"requestId", "n-1"}, {"accountA", "SIM_A1"}, {"accountB", "SIM_B1"}, {"symbol", "XAUUSD"}};
    ASSERT_EQ(h.post("/trading/pairs", body, account.token).status, 200);
    nlohmann::json other = body;
    // Only the symbol differs and the path stays the same, so the refusal must come from comparing
    // the body with the one first sent.
    other["symbol"] = "EURUSD";
    const auto changed = h.post("/trading/pairs", other, account.token);
    EXPECT_EQ(changed.status, 409);
    EXPECT_EQ(changed.body["message"], "该请求编号已用于另一项请求，请使用新的请求编号。");
    // This body would be a valid order under a fresh number. It is refused because the number was
    // first used on another path.
    const auto elsewhere = h.post("/payments/orders", {{"requestId", "n-1"}, {"amount", "10"}, {"purpose", "PREMIUM"}}, account.token);
    EXPECT_EQ(elsewhere.status, 409);
    EXPECT_EQ(h.get("/trading/workspace", account.token).body["pairs"].size(), 1u);
    EXPECT_EQ(h.get("/payments/orders", account.token).body["total"], 0);
}

TEST(Idempotency, NumbersBelongToTheirUser) {
    ServiceHarness h;
    const Account one = h.register_user("leo");
    const Account two = h.register_user("mia");
    const nlohmann::json body{{"requestId", "shared"}, {"amount", "10"}, {"purpose", "PREMIUM"}};
    const auto first = h.post("/payments/orders", body, one.token);
    const auto second = h.post("/payments/orders", body, two.token);
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    // Both users send the same number and the same body. Different ids show that the second user
    // got an order of their own and not a replay of the first user's answer.
    EXPECT_NE(first.body["id"], second.body["id"]);
    EXPECT_EQ(second.body["uid"], two.record["id"]);
}

TEST(Idempotency, ARequestThatEndedItsSessionIsStillReplayedToItsCredentialAndNothingElse) {
    // The body is a function because the revoke request needs a device id that exists only once
    // the loop has signed the user in.
    struct Case {
        const char* path;
        std::function<nlohmann::json(ServiceHarness&, const Account&)> body;
    };
    const Case cases[] = {
        {"/auth/logout", [](ServiceHarness&, const Account&) { return nlohmann::json::object(); }},
        {"/users/password",
         [](ServiceHarness&, const Account&) {
             return nlohmann::json{{"oldPassword", "password-1"}, {"newPassword", "password-2"}};
         }},
        {"/users/revoke",
         [](ServiceHarness& h, const Account& a) {
             // The device list is read with the token that is about to end, so this has to run
             // before the request that ends the session.
             const auto devices = h.get("/users/devices", a.token).body["items"];
             for (const auto& device : devices)
                 if (device["current"] == true) return nlohmann::json{{"id", device["id"]}};
             ADD_FAILURE() << "no current device listed: " << devices.dump();
             return nlohmann::json::object();
         }},
    };
    for (const auto& c : cases) {
        ServiceHarness h;
        const Account account = h.register_user("quinn");
        // A second session of the same user on another device, used at the end to see whether only
        // the intended session was closed.
        const Account other_device = h.login("quinn", "password-1", fresh_device_id());
        nlohmann::json body = c.body(h, account);
        body["requestId"] = "ends-session-1";
        const auto first = h.post(c.path, body, account.token);
        ASSERT_EQ(first.status, 200) << c.path << first.body.dump();
        // The token is already dead at this point, so a 200 can only come from the stored answer.
        // A client that lost the first reply can thus still learn that its request succeeded.
        const auto again = h.post(c.path, body, account.token);
        EXPECT_EQ(again.status, 200) << c.path;
        EXPECT_EQ(again.body, first.body) << c.path;
        // The session stays ended: anything but that repetition is refused.
        EXPECT_EQ(h.get("/auth/me", account.token).status, 401) << c.path;
        nlohmann::json changed = body;
        // The same content under a new number is a new request and needs a live session, which
        // this token no longer has.
        changed["requestId"] = "ends-session-2";
        EXPECT_EQ(h.post(c.path, changed, account.token).status, 401) << c.path;
        nlohmann::json altered = body;
        // On a live session, a known number with another body gets 409. Here the ended session
        // decides first and the answer is 401, so the stored answer opens no way in for a changed
        // request.
        altered["extra"] = true;
        EXPECT_EQ(h.post(c.path, altered, account.token).status, 401) << c.path;
        // Signing out one device leaves the other signed in.
        if (std::string_view(c.path) != "/users/password") {
            EXPECT_EQ(h.get("/auth/me", other_device.token).status, 200) << c.path;
        }
    }
}

TEST(Idempotency, ARefusalIsReplayedEvenAfterTheCauseIsGone) {
    ServiceHarness h;
    const Account account = h.register_user("nina");
    const nlohmann::json body{{"requestId", "w-1"}, {"amount", "1"}, {"code", "123456"}};
    const auto first = h.post("/assets/withdraw", body, account.token);
    EXPECT_EQ(first.status, 409);
    EXPECT_EQ(first.body["message"], "请先开启独立资金验证。");
    EXPECT_EQ(h.post("/assets/withdraw", body, account.token).body, first.body);
}

TEST(Idempotency, ChangeRequestsWithoutAUsableNumberAreRefused) {
    ServiceHarness h;
    const Account account = h.register_user("oscar");
    const nlohmann::json pair{{"accountA", "SIM_A1"}, {"accountB", "SIM_B1"}, {"symbol", "XAUUSD"}};
    // The field is present each time but is empty, of the wrong type or null. All three are
    // refused with the same message.
    for (const nlohmann::json& request_id : {nlohmann::json(""), nlohmann::json(7), nlohmann::json(nullptr)}) {
        nlohmann::json body = pair;
        body["requestId"] = request_id;
        const auto answer = h.post("/trading/pairs", body, account.token);
        EXPECT_EQ(answer.status, 400) << request_id.dump();
        EXPECT_EQ(answer.body["message"], "变更请求缺少请求编号。") << request_id.dump();
    }
    // An array has no place for a requestId; it must be answered with 400 like the others.
    EXPECT_EQ(h.post("/trading/pairs", nlohmann::json::array(), account.token).status, 400);
    EXPECT_TRUE(h.get("/trading/workspace", account.token).body["pairs"].empty());
}

TEST(Idempotency, ARepeatedSignInReplaysTheSameSession) {
    ServiceHarness h;
    h.register_user("paul", "password-1");
    // The body is built once, so both sign-ins carry the same answer to the same challenge. A used
    // challenge is refused to a new request, so the second can only succeed as a replay.
    nlohmann::json body = h.with_challenge(
        {{"requestId", "login-1"}, {"username", "paul"}, {"password", "password-1"}, {"deviceId", fresh_device_id()}});
    const auto first = h.post("/auth/login", body);
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(h.post("/auth/login", body).body, first.body);
    // The known number is recognised before the password is judged: the answer is 409 for a
    // changed request, not a verdict on the password.
    body["password"] = "guessing-1";
    EXPECT_EQ(h.post("/auth/login", body).status, 409);
}

// Sign-in and registration hash outside the state lock. Repetitions of one request number sent
// at the same moment, while the first is still hashing, get the first answer as well, and so
// does one sent later; the one session is made once. Meanwhile the challenge serves only that
// request: another request number answering it is refused as for a challenge already used.
TEST(Idempotency, SignInsRepeatedAtOnceAllGetTheFirstAnswer) {
    // The count is high so that one hash lasts long enough for several requests to overlap with
    // it. The timing below uses the same count as the service, which ties the later pause to the
    // speed of the machine.
    constexpr int iterations = 200'000;
    const auto hash_start = std::chrono::steady_clock::now();
    (void)hash_password("measure", iterations);
    const auto one_hash = std::chrono::steady_clock::now() - hash_start;

    for (const char* path : {"/auth/login", "/auth/register"}) {
        ServiceHarness h(ServiceOptions{iterations});
        const bool registering = std::string(path) == "/auth/register";
        // Signing in needs the user to exist already, while registering needs the name to be free.
        if (!registering) h.register_user("quinn", "password-1");
        const std::string device = fresh_device_id();
        const nlohmann::json body = h.with_challenge(
            {{"requestId", fresh_device_id()}, {"username", "quinn"}, {"password", "password-1"}, {"deviceId", device}});

        constexpr int repeats = 4;
        // Each thread counts down and waits, so none posts before all four are running.
        std::latch together(repeats);
        std::vector<std::future<ApiResponse>> sent;
        for (int i = 0; i < repeats; ++i) {
            // The async policy is required: a deferred task would run only inside get(), alone at
            // the latch, and would wait there forever. Capturing by reference works because the
            // futures are collected before the captured variables go out of scope.
            sent.push_back(std::async(std::launch::async, [&] {
                together.arrive_and_wait();
                return h.post(path, body);
            }));
        }
        // A tenth of a hash lets the repetitions reach the service while the first is still
        // hashing. If one hash takes 200 ms, the other request is sent after about 20 ms.
        std::this_thread::sleep_for(one_hash / 10);
        nlohmann::json other = body;
        // Only the requestId changes, so the challenge answer is the one the running requests
        // already hold.
        other["requestId"] = fresh_device_id();
        const auto intruder = h.post(path, other);
        EXPECT_EQ(intruder.status, 400) << path << " " << intruder.body.dump();
        EXPECT_EQ(intruder.body["message"], "验证题无效或已使用，请回答新题。") << path;

        std::vector<ApiResponse> answers;
        // get() waits for each thread, so from here on no request is still in flight.
        for (auto& answer : sent) answers.push_back(answer.get());
        ASSERT_EQ(answers[0].status, 200) << path << " " << answers[0].body.dump();
        for (const auto& answer : answers) {
            EXPECT_EQ(answer.status, 200) << path << " " << answer.body.dump();
            EXPECT_EQ(answer.body, answers[0].body) << path;
        }
        EXPECT_EQ(h.post(path, body).body, answers[0].body) << path;
        // The other number stays refused after the first request has finished, not just while it
        // was hashing.
        EXPECT_EQ(h.post(path, other).status, 400) << path;

        // The one session answered is the one in force.
        EXPECT_EQ(h.get("/auth/me", answers[0].body["token"].get<std::string>()).status, 200) << path;
    }
}

}  // namespace
}  // namespace kelo::sim::testing
