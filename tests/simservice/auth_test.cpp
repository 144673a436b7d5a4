// Accounts and sessions: the environment record, challenges, registration and sign-in to a
// session bound to its device, /auth/me, the ways a session ends, the grace of an expired
// session that left positions open, and devices.
#include <chrono>
#include <future>

#include <gtest/gtest.h>

#include "service_harness.h"
#include "simservice/password_hash.h"

namespace kelo::sim::testing {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// The clock moves five hours before the question, so a serverTime that ignored the harness clock's
// movement would miss the two-second tolerance by hours.
TEST(Health, AnswersExactlyTheSimulationRecordWithTheServiceClock) {
    ServiceHarness h;
    h.advance(hours(5));
    const auto answer = h.get("/health");
    ASSERT_EQ(answer.status, 200);
    auto record = answer.body;
    const auto server_time = parse_iso(record["serverTime"].get<std::string>());
    EXPECT_LT(std::chrono::abs(server_time - h.clock.now()), seconds(2));
    // serverTime differs from run to run, so it is checked on its own and taken out. What remains
    // is compared as a whole record: an extra field, a missing one or a payoutLimit sent as a
    // number instead of a text fails.
    record.erase("serverTime");
    EXPECT_EQ(record, (nlohmann::json{{"status", "UP"},
                                      {"version", "2.0.0"},
                                      {"environment", "SIMULATION"},
                                      {"realFunds", false},
                                      {"liveTrading", false},
                                      {"payoutLimit", "0.000000"}}));
}

TEST(SignIn, RegistrationAnswersASessionRecordBoundToTheDeviceFor30Days) {
    ServiceHarness h;
    const std::string device = fresh_device_id();
    // Read before the request, so the expected expiry is counted from here; the time the
    // registration itself takes has to fit in the tolerance below.
    const auto before = h.clock.now();
    const Account account = h.register_user("alice", "password-1", device);
    const auto& record = account.record;
    EXPECT_TRUE(record["id"].is_number_integer());
    EXPECT_GT(record["id"].get<std::int64_t>(), 0);
    EXPECT_EQ(record["username"], "alice");
    EXPECT_EQ(record["deviceId"], device);
    EXPECT_EQ(record["superAdmin"], false);
    EXPECT_TRUE(record["permissions"].is_array());
    EXPECT_GE(account.token.size(), 32u);
    const auto expires = parse_iso(record["expiresAt"].get<std::string>());
    EXPECT_LT(std::chrono::abs(expires - (before + hours(24 * 30))), seconds(2));
}

// Ten days pass between the registration and the question. If use renewed the session, expiresAt
// would come back ten days later than in the record given at registration, and comparing the whole
// record would fail.
TEST(SignIn, MeAnswersTheSameRecordAndNeverExtendsIt) {
    ServiceHarness h;
    const Account account = h.register_user("alice");
    h.advance(hours(24 * 10));
    const auto me = h.get("/auth/me", account.token);
    ASSERT_EQ(me.status, 200);
    EXPECT_EQ(me.body, account.record);
}

// A session belongs to a pair of account and device. Signing in with a new device id adds a
// session beside the first; signing in again with the same device id ends the older one of that
// device, so its token turns from 200 to 401.
TEST(SignIn, LoginOnAnotherDeviceKeepsBothSessionsAndAgainOnTheSameDeviceReplacesOne) {
    ServiceHarness h;
    const Account first = h.register_user("alice", "password-1");
    const std::string other_device = fresh_device_id();
    const Account second = h.login("alice", "password-1", other_device);
    EXPECT_EQ(second.record["id"], first.record["id"]);
    EXPECT_EQ(second.record["deviceId"], other_device);
    EXPECT_NE(second.token, first.token);
    EXPECT_EQ(h.get("/auth/me", first.token).status, 200);
    EXPECT_EQ(h.get("/auth/me", second.token).status, 200);

    const Account again = h.login("alice", "password-1", other_device);
    EXPECT_EQ(h.get("/auth/me", second.token).status, 401);
    EXPECT_EQ(h.get("/auth/me", again.token).status, 200);
}

TEST(SignIn, WrongPasswordAndUnknownUserAreRefusedAlike) {
    ServiceHarness h;
    h.register_user("alice", "password-1");
    // The first name exists and gets a wrong password, the second does not exist and gets a
    // password that is right for alice. Only the first element spells out std::pair, because the
    // list's element type is deduced from it and the second pair of braces converts to that type.
    for (const auto& [name, password] : {std::pair{"alice", "password-2"}, {"nobody", "password-1"}}) {
        // The challenge is added inside the loop because one attempt spends it, as the Challenge
        // test below shows; a shared one would have the second attempt refused for its challenge
        // and not for its name.
        const auto answer = h.post("/auth/login", h.with_challenge({{"username", name},
                                                                     {"password", password},
                                                                     {"deviceId", fresh_device_id()}}));
        EXPECT_EQ(answer.status, 401) << name;
        EXPECT_EQ(answer.body["message"], "用户名或密码不正确。") << name;
        EXPECT_FALSE(answer.body.contains("token"));
    }
}

TEST(SignIn, RegistrationRefusesBadNamesPasswordsAndDevices) {
    ServiceHarness h;
    h.register_user("alice");
    // The message is part of each case, since five of the refusals share status 400 and the status
    // alone would not show which rule refused.
    struct Case {
        const char* username;
        const char* password;
        std::string device;
        int status;
        const char* message;
    };
    const std::string device = fresh_device_id();
    // The lengths sit just outside their limits: 1 and 25 characters against 2 to 24 for a name, 7
    // against at least 8 for a password. "ALICE" collides with the registered "alice", so names
    // that differ only in case count as the same name and give 409 instead of 400.
    const Case cases[] = {
        {"a", "password-1", device, 400, "用户名须为 2 至 24 位字母、数字、下划线、连字符或汉字。"},
        {"bad name", "password-1", device, 400, "用户名须为 2 至 24 位字母、数字、下划线、连字符或汉字。"},
        {"abcdefghijklmnopqrstuvwxy", "password-1", device, 400, "用户名须为 2 至 24 位字母、数字、下划线、连字符或汉字。"},
        {"bob", "short77", device, 400, "登录密码须为 8 至 128 个字符。"},
        {"bob", "password-1", "not a device", 400, "设备身份格式不正确。"},
        {"ALICE", "password-1", device, 409, "该用户名已被注册。"},
    };
    for (const auto& c : cases) {
        const auto answer = h.post("/auth/register", h.with_challenge({{"username", c.username},
                                                                        {"password", c.password},
                                                                        {"deviceId", c.device}}));
        EXPECT_EQ(answer.status, c.status) << c.username;
        EXPECT_EQ(answer.body["message"], c.message) << c.username;
    }
    // Chinese names and exactly eight characters are fine.
    const auto chinese = h.post("/auth/register", h.with_challenge({{"username", "交易员_01"},
                                                                     {"password", "12345678"},
                                                                     {"deviceId", device}}));
    // The device id is the one the refused cases sent, so a refused registration must not leave it
    // taken.
    EXPECT_EQ(chinese.status, 200) << chinese.body.dump();
}

TEST(Challenge, IsGoodForOneAttemptAndExpires) {
    ServiceHarness h;
    // Builds the registration by hand, so that a test can pair a challenge with an answer of its
    // choice. The other fields are valid and the device id is new each time, which leaves the
    // challenge as the reason for a refusal.
    const auto body = [&](const nlohmann::json& challenge, const std::string& answer) {
        return nlohmann::json{{"username", "carol"},
                              {"password", "password-1"},
                              {"deviceId", fresh_device_id()},
                              {"challengeId", challenge["challengeId"]},
                              {"answer", answer}};
    };
    // A wrong answer spends the challenge: the right answer afterwards is refused.
    const auto spent = h.get("/auth/challenge").body;
    // Appending the digit "1" to this text always gives another number, for example 12 becomes
    // 121, so the first attempt below is wrong whatever the question was.
    const std::string right = std::to_string(solve(spent["question"].get<std::string>()));
    EXPECT_EQ(h.post("/auth/register", body(spent, right + "1")).body["message"], "验证答案不正确，请回答新题。");
    // This must come second: the answer is right, and it is refused because the attempt before it
    // used up the challenge.
    EXPECT_EQ(h.post("/auth/register", body(spent, right)).body["message"], "验证题无效或已使用，请回答新题。");

    const auto stale = h.get("/auth/challenge").body;
    EXPECT_GT(parse_iso(stale["expiresAt"].get<std::string>()), h.clock.now());
    // The challenge is answered correctly but 121 seconds after it was given out, so only its age
    // is left to refuse it. The name carol is still free, as the attempts above were refused.
    h.advance(seconds(121));
    const auto late = h.post("/auth/register", body(stale, std::to_string(solve(stale["question"].get<std::string>()))));
    EXPECT_EQ(late.status, 400);
    EXPECT_EQ(late.body["message"], "验证题已过期，请回答新题。");

    // Neither challengeId nor answer is sent, which has its own message, apart from those for a
    // spent and an expired challenge.
    const auto missing = h.post("/auth/register", {{"username", "carol"}, {"password", "password-1"}, {"deviceId", fresh_device_id()}});
    EXPECT_EQ(missing.body["message"], "请先取得验证题。");
}

TEST(Session, EveryEndedOrForeignCredentialIsRefusedWith401) {
    // arrange brings the session into the state the case is about, working on the harness it is
    // handed, and returns the credential to present afterwards. It may use the account's own token
    // for that, since the session is still current when it starts.
    struct Case {
        const char* name;
        std::function<std::string(ServiceHarness&, const Account&)> arrange;
        const char* message;
    };
    // A request without a credential is told to sign in first. The other cases share one message,
    // so the answer does not tell an unknown token from one that expired, was signed out or was
    // revoked.
    const Case cases[] = {
        {"no credential", [](ServiceHarness&, const Account&) { return std::string(); }, "请先登录。"},
        {"unknown credential", [](ServiceHarness&, const Account&) { return std::string(64, 'a'); },
         "登录状态已失效，请重新登录。"},
        {"expired after 30 days",
         [](ServiceHarness& h, const Account& a) {
             // One second past the 30 days is enough here because dave has no open group; with
             // one, the session would pass into the grace tested below and the workspace would
             // still answer.
             h.advance(hours(24 * 30) + seconds(1));
             return a.token;
         },
         "登录状态已失效，请重新登录。"},
        {"signed out",
         [](ServiceHarness& h, const Account& a) {
             EXPECT_EQ(h.post("/auth/logout", nlohmann::json::object(), a.token).status, 200);
             return a.token;
         },
         "登录状态已失效，请重新登录。"},
        {"password changed",
         [](ServiceHarness& h, const Account& a) {
             // The session that asks for the change is ended by it too, so its own token is the
             // one to try afterwards.
             const auto changed = h.post("/users/password", {{"oldPassword", "password-1"}, {"newPassword", "password-2"}}, a.token);
             EXPECT_EQ(changed.status, 200) << changed.body.dump();
             return a.token;
         },
         "登录状态已失效，请重新登录。"},
        {"device revoked",
         [](ServiceHarness& h, const Account& a) {
             // dave has signed in on one device, so the first row is the device of this very
             // session and the request revokes the session that sends it.
             const auto devices = h.get("/users/devices", a.token).body["items"];
             EXPECT_EQ(h.post("/users/revoke", {{"id", devices[0]["id"]}}, a.token).status, 200);
             return a.token;
         },
         "登录状态已失效，请重新登录。"},
    };
    for (const auto& c : cases) {
        // A new harness for each case keeps the moved clock, the changed password and the revoked
        // device of one case away from the next.
        ServiceHarness h;
        const Account account = h.register_user("dave");
        const std::string token = c.arrange(h, account);
        // The workspace is among the paths because it is the one the grace tests use to tell
        // whether an expired session may still work.
        for (const char* path : {"/auth/me", "/users/overview", "/trading/workspace"}) {
            const auto answer = h.get(path, token);
            EXPECT_EQ(answer.status, 401) << c.name << " " << path;
            EXPECT_EQ(answer.body["message"], c.message) << c.name << " " << path;
        }
    }
}

// Past its expiry a session still manages the positions it left open (the trading tests show
// which requests it may make): only while a group that was open when it expired is still open,
// never longer than a day past its expiry, and not after it has signed out. A second device
// signed in later stays current throughout and opens groups of its own.
class Grace : public ::testing::Test {
protected:
    // The market is scripted before a group is opened, as the tests below count on their groups
    // staying open until one is closed by request.
    void SetUp() override {
        h.service.script_market("HOLD");
        // The first session was made when the fixture was constructed, so it expires on day 30 and
        // the later one on day 45. A full day past the first expiry therefore still leaves the
        // later session about two weeks.
        h.advance(hours(24 * 15));
        later = h.login("olga", "password-1", fresh_device_id());
    }

    // Starts a strategy as `account`; returns its first group's id.
    std::int64_t open_group(const Account& account, const std::string& a, const std::string& b) {
        const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account, a, b), false));
        EXPECT_EQ(started.status, 200) << started.body.dump();
        // A refused start has no groupId, and value() then gives 0 instead of failing. The check
        // above is an EXPECT because an ASSERT can only be used in a function returning void.
        return started.body.value("groupId", std::int64_t{0});
    }

    // Moves the clock to `after` past the first session's expiry.
    void past_expiry(std::chrono::milliseconds after) {
        // The distance is worked out from the expiry in the record and the present time, so it
        // holds wherever the clock stands. On day 15, with 60 seconds asked for, the clock moves
        // 15 days and 60 seconds.
        const auto expires = parse_iso(first.record["expiresAt"].get<std::string>());
        h.clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(expires - h.clock.now()) + after);
    }

    // The status of one trading read serves as the probe: 200 while the session is current or in
    // grace, 401 once it has ended.
    int workspace_status(const Account& account) { return h.get("/trading/workspace", account.token).status; }

    // The order of these members matters: the harness must exist before the initialiser of `first`
    // registers through it. `later` stays empty until SetUp signs it in, after the clock has
    // moved.
    ServiceHarness h;
    Account first = h.register_user("olga", "password-1");
    Account later;
};

// The first check shows that the session is in grace one minute after its expiry. The group stays
// open throughout, so the 401 answers that follow can come only from signing out, not from the
// grace having nothing left to manage.
TEST_F(Grace, SigningOutEndsASessionInGrace) {
    const auto group = open_group(first, "SIM_G1", "SIM_H1");
    past_expiry(seconds(60));
    ASSERT_EQ(workspace_status(first), 200);

    // The request number is fixed so that the same logout can be sent again below. The repeat is
    // answered with the earlier result, although the token is no longer accepted elsewhere.
    const nlohmann::json logout{{"requestId", "logout-in-grace"}};
    const auto signed_out = h.post("/auth/logout", logout, first.token);
    ASSERT_EQ(signed_out.status, 200) << signed_out.body.dump();
    EXPECT_EQ(workspace_status(first), 401);
    EXPECT_EQ(h.get("/auth/me", first.token).status, 401);
    EXPECT_EQ(h.post("/trading/close", {{"groupId", group}}, first.token).status, 401);
    // The logout is still told to the session it ended, and the position stays open.
    EXPECT_EQ(h.post("/auth/logout", logout, first.token).body, signed_out.body);
    EXPECT_EQ(h.get("/trading/groups/" + std::to_string(group), later.token).body["status"], "RUNNING");
}

TEST_F(Grace, LastsOnlyWhileAGroupThatWasOpenAtExpiryIsOpen) {
    // Nothing was open when it expired: a group opened later from the other device gives it
    // nothing to manage.
    past_expiry(seconds(60));
    // The order is the point here: opened one step earlier, before the expiry, this group would
    // have kept the first session in grace.
    open_group(later, "SIM_G2", "SIM_H2");
    EXPECT_EQ(workspace_status(first), 401);
    EXPECT_EQ(workspace_status(later), 200);
}

// Both sessions belong to one account, and groups opened after the expiry do not count towards the
// grace. The older group keeps the first session alive; once it has closed, the newer one does not
// take its place.
TEST_F(Grace, EndsWhenTheGroupsOpenAtExpiryHaveClosedThoughNewerOnesAreOpen) {
    const auto old_group = open_group(first, "SIM_G3", "SIM_H3");
    past_expiry(seconds(60));
    open_group(later, "SIM_G4", "SIM_H4");
    EXPECT_EQ(workspace_status(first), 200);
    // The expired session sends the close itself, so closing is among the requests that the grace
    // still allows.
    ASSERT_EQ(h.post("/trading/close", {{"groupId", old_group}}, first.token).status, 200);
    // The close is a request that may take a moment to be carried out; the group is expected to be
    // gone two simulated seconds later.
    h.advance(seconds(2));
    EXPECT_EQ(workspace_status(first), 401);
    // The one group left is the newer one, which shows that the first session was refused while
    // its account still had a position open.
    EXPECT_EQ(h.get("/users/overview", later.token).body["openGroups"], 1);
}

TEST_F(Grace, EndsADayPastExpiryWhateverIsStillOpen) {
    const auto group = open_group(first, "SIM_G5", "SIM_H5");
    // One second short of a day past the expiry the session still answers. The single second added
    // below reaches the full 24 hours, and from there it is refused.
    past_expiry(hours(24) - seconds(1));
    EXPECT_EQ(workspace_status(first), 200);
    EXPECT_EQ(h.get("/trading/calendar", first.token, {{"month", "2026-01"}}).status, 200);
    h.advance(seconds(1));
    EXPECT_EQ(workspace_status(first), 401);
    EXPECT_EQ(h.get("/auth/me", first.token).status, 401);
    // The group is still running, so it was the time limit that ended the grace and not the
    // closing of its position.
    EXPECT_EQ(h.get("/trading/groups/" + std::to_string(group), later.token).body["status"], "RUNNING");
}

TEST(Session, APasswordChangeNeedsTheOldPasswordAndTakesEffectForSignIn) {
    ServiceHarness h;
    const Account account = h.register_user("erin", "password-1");
    // A wrong old password answers 400 and not 401, because the session itself is in order. The
    // /auth/me check below shows that it outlives both refusals.
    const auto wrong = h.post("/users/password", {{"oldPassword", "nope-nope"}, {"newPassword", "password-2"}}, account.token);
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(wrong.body["message"], "当前密码不正确。");
    // The old password is right this time, so the length of the new one, five characters, decides.
    const auto short_one = h.post("/users/password", {{"oldPassword", "password-1"}, {"newPassword", "short"}}, account.token);
    EXPECT_EQ(short_one.body["message"], "新密码须为 8 至 128 个字符。");
    EXPECT_EQ(h.get("/auth/me", account.token).status, 200);

    ASSERT_EQ(h.post("/users/password", {{"oldPassword", "password-1"}, {"newPassword", "password-2"}}, account.token).status, 200);
    const auto old_login = h.post("/auth/login", h.with_challenge({{"username", "erin"},
                                                                    {"password", "password-1"},
                                                                    {"deviceId", account.device_id}}));
    EXPECT_EQ(old_login.status, 401);
    h.login("erin", "password-2", account.device_id);
}

// Hashing is slow on purpose; while one account's request hashes, another account's requests
// must be answered at once instead of waiting for the state lock.
TEST(Hashing, SignInRegistrationAndPasswordChangeHashWithoutHoldingUpOtherRequests) {
    // A high count makes one hash take long enough to be told apart from an ordinary request.
    constexpr int iterations = 1'000'000;
    // One hash is timed on the machine at hand, and the limits below are fractions of it. If it
    // takes 400 ms, the bystander asks after 40 ms, must be answered within 200 ms, and the slow
    // request must still be busy then.
    const auto hash_start = std::chrono::steady_clock::now();
    (void)hash_password("measure", iterations);
    const auto one_hash = std::chrono::steady_clock::now() - hash_start;

    // The service gets the count that was just measured; with another count the fractions of
    // one_hash would say nothing about its hashing.
    ServiceHarness h(ServiceOptions{iterations});
    const Account bystander = h.register_user("bystander", "password-1");
    const Account erin = h.register_user("erin", "password-1");
    // The order of the cases matters: the sign-in uses erin's first password, so the password
    // change has to come after it. The closures hold h and erin by reference, which both outlive
    // the calls.
    const struct {
        const char* name;
        std::function<ApiResponse()> slow;
    } cases[] = {
        {"registration", [&] { return h.post("/auth/register", h.with_challenge({{"username", "frank"},
                                                                                  {"password", "password-1"},
                                                                                  {"deviceId", fresh_device_id()}})); }},
        {"sign-in", [&] { return h.post("/auth/login", h.with_challenge({{"username", "erin"},
                                                                          {"password", "password-1"},
                                                                          {"deviceId", fresh_device_id()}})); }},
        {"password change",
         [&] { return h.post("/users/password", {{"oldPassword", "password-1"}, {"newPassword", "password-2"}}, erin.token); }},
    };
    for (const auto& c : cases) {
        // The launch policy is needed. Without it the call may be deferred until get(), so nothing
        // would run beside the bystander, and the poll below would answer deferred instead of
        // timeout.
        auto slow = std::async(std::launch::async, c.slow);
        // Long enough for the slow request to be hashing, far shorter than its hashing.
        std::this_thread::sleep_for(one_hash / 10);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(h.get("/users/overview", bystander.token).status, 200) << c.name;
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_LT(waited, one_hash / 2) << c.name;
        // A wait of zero seconds only polls. Timeout means that the slow request is still running,
        // so the bystander was answered during it; had it finished earlier, the short wait would
        // prove nothing.
        EXPECT_EQ(slow.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << c.name;
        // Waits for the slow request to end, so the next case starts with none in flight.
        EXPECT_EQ(slow.get().status, 200) << c.name;
    }
}

TEST(Hashing, APasswordChangeSentTwiceAtOnceIsAppliedOnceAndAnsweredAlike) {
    ServiceHarness h(ServiceOptions{200'000});
    const Account erin = h.register_user("erin", "password-1");
    // Both threads send this one body with one request number, so the later arrival is a repeat.
    // With numbers of their own, the second would be a new change whose old password no longer
    // fits.
    const nlohmann::json body = {{"requestId", fresh_device_id()}, {"oldPassword", "password-1"}, {"newPassword", "password-2"}};
    auto first = std::async(std::launch::async, [&] { return h.post("/users/password", body, erin.token); });
    auto second = std::async(std::launch::async, [&] { return h.post("/users/password", body, erin.token); });
    const ApiResponse a = first.get();
    const ApiResponse b = second.get();
    EXPECT_EQ(a.status, 200) << a.body.dump();
    // Whichever request is applied ends the session both were sent with, yet the other must get
    // the same 200 and the same body, not a 401.
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.body, a.body);
    // Applied once: one notice of the change, and the new password signs in.
    const Account again = h.login("erin", "password-2", erin.device_id);
    // Read through the new session, because the password change ended the one that sent it.
    const auto messages = h.get("/users/messages", again.token);
    std::size_t notices = 0;
    for (const auto& row : messages.body["items"]) notices += row["title"] == "登录密码已修改" ? 1 : 0;
    EXPECT_EQ(notices, 1u) << messages.body.dump();
}

TEST(Devices, AreListedPerAccountAndOneCanBeRevokedWithoutTheOthers) {
    ServiceHarness h;
    const Account here = h.register_user("frank", "password-1");
    const Account there = h.login("frank", "password-1", fresh_device_id());
    const Account stranger = h.register_user("grace");

    const auto listed = h.get("/users/devices", here.token).body;
    ASSERT_EQ(listed["total"], 2);
    std::int64_t there_id = 0;
    // The rows are matched by device id, so the test does not depend on their order. `current` is
    // relative to the session that asks: true for the row of `here`, false for the row of `there`.
    for (const auto& row : listed["items"]) {
        EXPECT_EQ(row["status"], "ACTIVE");
        EXPECT_EQ(row["current"], row["deviceId"] == here.device_id);
        if (row["deviceId"] == there.device_id) there_id = row["id"].get<std::int64_t>();
    }
    // Zero means that the device was not found in the list; stopping here keeps the requests below
    // from naming a device that does not exist.
    ASSERT_NE(there_id, 0);

    // To another account the device does not exist, hence 404. The same request from its owner
    // then answers 200, which shows that the stranger's attempt had not revoked it.
    EXPECT_EQ(h.post("/users/revoke", {{"id", there_id}}, stranger.token).status, 404);
    ASSERT_EQ(h.post("/users/revoke", {{"id", there_id}}, here.token).status, 200);
    EXPECT_EQ(h.get("/auth/me", there.token).status, 401);
    EXPECT_EQ(h.get("/auth/me", here.token).status, 200);
    const auto again = h.post("/users/revoke", {{"id", there_id}}, here.token);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body["message"], "该设备已撤销。");

    // Signing in again on a revoked device is a fresh proof of the password and restores it.
    h.login("frank", "password-1", there.device_id);
    // Both rows must be ACTIVE again, read through the session that did the revoking and that
    // stayed current all along.
    const auto restored = h.get("/users/devices", here.token).body["items"];
    for (const auto& row : restored) EXPECT_EQ(row["status"], "ACTIVE");
}

// An unknown path gives 404, while a path that exists but not for the method used gives 405. The
// last two requests carry no token, so a wrong method is reported without signing in.
TEST(Routing, UnknownPathsAndWrongMethodsAreRefusedWithAMessage) {
    ServiceHarness h;
    const Account account = h.register_user("heidi");
    EXPECT_EQ(h.get("/trading/nothing", account.token).status, 404);
    EXPECT_EQ(h.get("/trading/nothing", account.token).body["message"], "接口不存在。");
    EXPECT_EQ(h.get("/trading/pairs", account.token).status, 405);
    EXPECT_EQ(h.post("/health", nlohmann::json::object()).status, 405);
    EXPECT_EQ(h.get("/auth/login").status, 405);
}

}  // namespace
}  // namespace kelo::sim::testing
