// Trading: pairs that connect, previews, starts and their status by request number, the
// life of groups and strategies, stopping and closing, records and the calendar.
#include <gtest/gtest.h>

#include <regex>

#include "service_harness.h"
#include "simservice/decimal.h"

namespace kelo::sim::testing {
namespace {

using std::chrono::seconds;

// Runs the trading rules through the service's request paths on a clock that moves when a test
// advances it. Tests usually connect a pair, take a preview, start a strategy from it, move the
// clock and read the workspace, records or group paths to see what became of it. googletest builds
// a new fixture for every test, so users, pairs, balances and clock are not shared between tests.
// The group timing that the waits rely on is 2 s to open and 1 s to close, with 3 s between the
// groups of a MULTI strategy.
class Trading : public ::testing::Test {
protected:
    ServiceHarness h;
    // Registration goes through h, and members are initialised in the order of their declaration,
    // so h must stay above account.
    Account account = h.register_user("trader");
};

TEST_F(Trading, APairConnectsAfterItsTerminalsReport) {
    const auto pair = h.post("/trading/pairs", {{"accountA", "SIM_A1"}, {"accountB", "SIM_B1"}, {"symbol", "XAUUSD"}}, account.token);
    ASSERT_EQ(pair.status, 200);
    EXPECT_EQ(pair.body["status"], "PAIRED");
    EXPECT_EQ(pair.body["eaVersionA"], "");
    EXPECT_EQ(pair.body["closeAllB"], false);
    // At 3 s the pair must already read CONNECTED. Nothing is posted in between, so passing time
    // alone brings the versions and the closeAll flags.
    h.advance(seconds(3));
    const auto listed = h.get("/trading/workspace", account.token).body["pairs"][0];
    EXPECT_EQ(listed["id"], pair.body["id"]);
    EXPECT_EQ(listed["status"], "CONNECTED");
    for (const char* key : {"clientVersion", "bridgeVersion", "eaVersionA", "eaVersionB"}) EXPECT_EQ(listed[key], "2.0.0") << key;
    EXPECT_EQ(listed["closeAllA"], true);
    EXPECT_EQ(listed["closeAllB"], true);
}

TEST_F(Trading, PairsRefuseMalformedOrReusedAliases) {
    h.connected_pair(account, "SIM_A1", "SIM_B1");
    struct Case {
        const char *a, *b, *symbol;
        int status;
    };
    // 400 marks a request that breaks the format, 409 a well-formed alias that already belongs to
    // the pair made above. The long alias has 25 characters after SIM_, and the long symbol has 25
    // as well. Naming one alias for both sides counts as 400 too, and reuse is checked on either
    // side, as SIM_A1 and SIM_B1 show.
    const Case cases[] = {
        {"SIM_a1", "SIM_B2", "XAUUSD", 400},       {"SIM_A2", "SIM_A2", "XAUUSD", 400},
        {"SIM_", "SIM_B2", "XAUUSD", 400},         {"SIM_ABCDEFGHIJKLMNOPQRSTUVWXY", "SIM_B2", "XAUUSD", 400},
        {"REAL_1", "SIM_B2", "XAUUSD", 400},       {"SIM_A2", "SIM_B2", "ABCDEFGHIJKLMNOPQRSTUVWXY", 400},
        {"SIM_A2", "SIM_B2", "XAU USD", 400},      {"SIM_A1", "SIM_B2", "XAUUSD", 409},
        {"SIM_A2", "SIM_B1", "XAUUSD", 409},
    };
    for (const auto& c : cases) {
        const auto answer = h.post("/trading/pairs", {{"accountA", c.a}, {"accountB", c.b}, {"symbol", c.symbol}}, account.token);
        EXPECT_EQ(answer.status, c.status) << c.a << " " << c.b << " " << c.symbol;
        EXPECT_TRUE(answer.body["message"].is_string());
    }
    EXPECT_EQ(h.get("/trading/workspace", account.token).body["pairs"].size(), 1u);
}

TEST_F(Trading, APreviewQuotesMarginsPremiumAndCoverAsDecimalTexts) {
    const auto pair = h.connected_pair(account);
    const auto insured = h.post("/trading/preview", ServiceHarness::strategy_body(pair, true), account.token);
    ASSERT_EQ(insured.status, 200) << insured.body.dump();
    EXPECT_EQ(insured.body["allowed"], true);
    // With a stop loss of 50 the cover equals the stop and the premium is 6% of it: 50 × 0.06 =
    // 3.00. The test of a costly premium fits the same rate: 5000 × 0.06 = 300.
    EXPECT_EQ(insured.body["marginA"], "235.00");
    EXPECT_EQ(insured.body["marginB"], "235.00");
    EXPECT_EQ(insured.body["premium"], "3.00");
    EXPECT_EQ(insured.body["coverage"], "50.00");
    for (const char* key : {"previewId", "terms", "stopConditions", "reason"})
        EXPECT_FALSE(insured.body[key].get<std::string>().empty()) << key;
    const auto expires = parse_iso(insured.body["expiresAt"].get<std::string>());
    EXPECT_GT(expires, h.clock.now() + seconds(60));

    const auto uninsured = h.post("/trading/preview", ServiceHarness::strategy_body(pair, false), account.token);
    EXPECT_TRUE(std::regex_match(uninsured.body["premium"].get<std::string>(), std::regex("^0(?:\\.0+)?$")));
    EXPECT_EQ(uninsured.body["coverage"], "0.00");
}

TEST_F(Trading, APreviewIsNotAllowedBeforeTheTerminalsConnectOrWithoutEnoughPremium) {
    const auto pair = h.post("/trading/pairs", {{"accountA", "SIM_A1"}, {"accountB", "SIM_B1"}, {"symbol", "XAUUSD"}}, account.token)
                          .body["id"]
                          .get<std::int64_t>();
    // Posting the pair directly skips the 4 s wait of connected_pair, so this preview meets a pair
    // that is still PAIRED. A preview that is not allowed still answers with a body, but without a
    // previewId there is nothing to start from.
    const auto early = h.post("/trading/preview", ServiceHarness::strategy_body(pair), account.token);
    EXPECT_EQ(early.body["allowed"], false);
    EXPECT_FALSE(early.body.contains("previewId"));
    h.advance(seconds(3));
    nlohmann::json costly = ServiceHarness::strategy_body(pair);
    costly["stopLoss"] = "5000";  // 300 USDT premium against the 100 USDT trial balance
    const auto short_of_premium = h.post("/trading/preview", costly, account.token);
    EXPECT_EQ(short_of_premium.body["allowed"], false);
    EXPECT_NE(short_of_premium.body["reason"].get<std::string>().find("保费"), std::string::npos);
    // Dropping the insurance from the same body makes it allowed, which shows that the premium and
    // not the large stop was the obstacle.
    costly["insured"] = false;
    EXPECT_EQ(h.post("/trading/preview", costly, account.token).body["allowed"], true);
}

TEST_F(Trading, PreviewAndStartRefuseParametersTheClientWouldRefuse) {
    const auto pair = h.connected_pair(account);
    struct Case {
        const char* key;
        nlohmann::json value;
    };
    // Each row changes one field of a body that is valid otherwise, so the refusal comes from that
    // field. Amounts have to be texts with at most two decimals, which is why the number 1 fails
    // for lots; totalGroups 2 fails because the default mode is SINGLE, and "single" because the
    // mode is case-sensitive.
    const Case cases[] = {
        {"lots", "1000.01"}, {"lots", "0.001"},        {"lots", 1},        {"lots", "0"},
        {"stopLoss", "123456789"}, {"stopLoss", "12.345"}, {"takeProfit", ""}, {"mode", "single"},
        {"direction", "LONG"}, {"totalGroups", 2},     {"totalGroups", 1.5}, {"insured", "yes"},
        {"pairId", 0},
    };
    for (const auto& c : cases) {
        nlohmann::json body = ServiceHarness::strategy_body(pair);
        body[c.key] = c.value;
        const auto answer = h.post("/trading/preview", body, account.token);
        EXPECT_EQ(answer.status, 400) << c.key << "=" << c.value.dump();
    }
    // The group count must fit the mode from both sides: 2 is too many for SINGLE and 1 too few
    // for MULTI.
    nlohmann::json multi = ServiceHarness::strategy_body(pair, true, "MULTI", 1);
    EXPECT_EQ(h.post("/trading/preview", multi, account.token).status, 400);
    // Values at the upper edge: 1000 lots against the refused 1000.01, and eight digits before the
    // point against the refused nine. Insurance is off because 6% of such a stop, about 740,740,
    // would exceed the trial balance and the premium would block the preview.
    nlohmann::json edge = ServiceHarness::strategy_body(pair, false);
    edge["lots"] = "1000";
    edge["stopLoss"] = "12345678.99";
    EXPECT_EQ(h.post("/trading/preview", edge, account.token).body["allowed"], true);
}

TEST_F(Trading, AStartCreatesARunningStrategyWhoseRequestNumberIsPendingUntilTheFirstGroupOpens) {
    nlohmann::json body = ServiceHarness::strategy_body(h.connected_pair(account));
    // A fixed number lets the test ask for the status of this start later; start_strategy removes
    // it from the preview and sends it with the start.
    body["requestId"] = "9d3b2ef0-6a43-4c3e-9c1d-6a1f0b7c5a11";
    const auto started = h.start_strategy(account, body);
    ASSERT_EQ(started.status, 200) << started.body.dump();
    EXPECT_EQ(started.body["status"], "RUNNING");
    const auto id = started.body["id"];

    const auto strategy = h.get("/trading/workspace", account.token).body["strategies"][0];
    EXPECT_EQ(strategy["id"], id);
    EXPECT_EQ(strategy["lots"], "0.10");
    ASSERT_EQ(strategy["groups"].size(), 1u);
    EXPECT_EQ(strategy["groups"][0]["status"], "OPENING");
    EXPECT_EQ(strategy["groups"][0]["insured"], true);
    EXPECT_EQ(strategy["groups"][0]["premium"], "3.00");
    EXPECT_EQ(h.get("/users/overview", account.token).body["openGroups"], 1);

    const std::string status_path = "/trading/requests/9d3b2ef0-6a43-4c3e-9c1d-6a1f0b7c5a11";
    const auto pending = h.get(status_path, account.token).body;
    EXPECT_EQ(pending["status"], "PENDING");
    EXPECT_EQ(pending["strategyId"], id);
    EXPECT_FALSE(pending["reason"].get<std::string>().empty());
    // 1.5 s is short of the 2 s a group needs to open; the further 0.5 s lands exactly on it.
    h.advance(std::chrono::milliseconds(1500));
    EXPECT_EQ(h.get(status_path, account.token).body["status"], "PENDING");
    h.advance(std::chrono::milliseconds(500));
    const auto status = h.get(status_path, account.token).body;
    EXPECT_EQ(status["status"], "SUCCEEDED");
    EXPECT_EQ(status["strategyId"], id);
    // The clock stood still between the start and the first status read, so the gap between both
    // updatedAt values is the full opening time of 2 s.
    EXPECT_EQ(parse_iso(status["updatedAt"].get<std::string>()), parse_iso(pending["updatedAt"].get<std::string>()) + seconds(2));
    EXPECT_EQ(h.get("/trading/workspace", account.token).body["strategies"][0]["groups"][0]["status"], "RUNNING");
}

TEST_F(Trading, AStartNeedsAFreshUnusedPreviewOfTheSameParameters) {
    const auto pair = h.connected_pair(account);
    const auto preview_id = [&](const nlohmann::json& body) {
        return h.post("/trading/preview", body, account.token).body["previewId"].get<std::string>();
    };
    struct Case {
        const char* name;
        // The body is built when its case runs, just before the start, so the 121 s wait ages the
        // preview of the first case alone and the later cases take theirs afterwards.
        std::function<nlohmann::json()> arrange;
        const char* message;
    };
    const Case cases[] = {
        {"expired",
         [&] {
             nlohmann::json body = ServiceHarness::strategy_body(pair);
             body["previewId"] = preview_id(body);
             h.advance(seconds(121));
             return body;
         },
         "预检已过期，请重新核对启动条件。"},
        {"other lots",
         [&] {
             nlohmann::json body = ServiceHarness::strategy_body(pair);
             body["previewId"] = preview_id(body);
             body["lots"] = "0.20";
             return body;
         },
         "启动参数与预检不一致，请重新核对。"},
        {"insurance switched off",
         [&] {
             nlohmann::json body = ServiceHarness::strategy_body(pair);
             body["previewId"] = preview_id(body);
             body["insured"] = false;
             return body;
         },
         "启动参数与预检不一致，请重新核对。"},
        {"unknown preview",
         [&] {
             nlohmann::json body = ServiceHarness::strategy_body(pair);
             body["previewId"] = "not-a-preview";
             return body;
         },
         "预检已失效，请重新核对启动条件。"},
    };
    int n = 0;
    for (const auto& c : cases) {
        nlohmann::json body = c.arrange();
        // The number is set after arrange, so previews go out under numbers of their own and this
        // one belongs to the start. A refused start is remembered under it: the status must say
        // FAILED with the same reason.
        body["requestId"] = "refused-" + std::to_string(++n);
        const auto answer = h.post("/trading/start", body, account.token);
        EXPECT_EQ(answer.status, 409) << c.name;
        EXPECT_EQ(answer.body["message"], c.message) << c.name;
        const auto status = h.get("/trading/requests/" + body["requestId"].get<std::string>(), account.token).body;
        EXPECT_EQ(status["status"], "FAILED") << c.name;
        EXPECT_EQ(status["reason"], c.message) << c.name;
    }
    EXPECT_TRUE(h.get("/trading/workspace", account.token).body["strategies"].empty());

    nlohmann::json body = ServiceHarness::strategy_body(pair);
    body["previewId"] = preview_id(body);
    ASSERT_EQ(h.post("/trading/start", body, account.token).status, 200);
    // Without a requestId, post adds a new one, so this is a second start on a used preview and
    // not a repeat of the first request.
    body.erase("requestId");
    EXPECT_EQ(h.post("/trading/start", body, account.token).body["message"], "该预检已用于启动，请重新核对启动条件。");
}

TEST_F(Trading, AnUnseenRequestNumberIsSettledAsFailedAndCannotStartLater) {
    nlohmann::json body = ServiceHarness::strategy_body(h.connected_pair(account));
    // Asking about a number the service has not seen settles it for good: the answer is FAILED,
    // and a start that arrives later under this number must be refused, or the client would have
    // been told something untrue.
    const auto status = h.get("/trading/requests/never-sent", account.token);
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.body["status"], "FAILED");
    body["requestId"] = "never-sent";
    body["previewId"] = h.post("/trading/preview", body, account.token).body["previewId"];
    const auto late = h.post("/trading/start", body, account.token);
    EXPECT_EQ(late.status, 409);
    EXPECT_TRUE(h.get("/trading/workspace", account.token).body["strategies"].empty());
    EXPECT_EQ(h.get("/trading/requests/never-sent", account.token).body["status"], "FAILED");
}

TEST_F(Trading, WhileInsuranceIsPausedInsuredStartsAreRefusedWithTheReasonTheClientKnows) {
    const auto pair = h.connected_pair(account);
    nlohmann::json body = ServiceHarness::strategy_body(pair, true);
    body["previewId"] = h.post("/trading/preview", body, account.token).body["previewId"];
    // The preview was taken while insurance was open, so the pause has to be checked again at the
    // start; an allowed preview is no promise.
    h.service.pause_insurance(true);
    body["requestId"] = "paused-start";
    const auto refused = h.post("/trading/start", body, account.token);
    EXPECT_EQ(refused.status, 409);
    EXPECT_EQ(refused.body["message"], "投保业务已暂停，本机未受理开仓");
    const auto status = h.get("/trading/requests/paused-start", account.token).body;
    EXPECT_EQ(status["status"], "FAILED");
    EXPECT_EQ(status["reason"], "投保业务已暂停，本机未受理开仓");
    EXPECT_EQ(h.post("/trading/preview", ServiceHarness::strategy_body(pair, true), account.token).body["allowed"], false);
    EXPECT_EQ(h.post("/trading/preview", ServiceHarness::strategy_body(pair, false), account.token).body["allowed"], true);
    h.service.pause_insurance(false);
    EXPECT_EQ(h.start_strategy(account, ServiceHarness::strategy_body(pair, true)).status, 200);
}

TEST_F(Trading, PastItsExpiryASessionWithOpenGroupsStillManagesThemAndNothingElse) {
    // HOLD keeps the group open for the 30 days that the session needs to run out; without an open
    // group the expired token would be refused on the managing paths too.
    h.service.script_market("HOLD");
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false, "MULTI", 3));
    ASSERT_EQ(started.status, 200) << started.body.dump();
    const auto strategy_id = started.body["id"];
    const auto group_id = started.body["groupId"].get<std::int64_t>();
    h.advance(std::chrono::hours(24 * 30) + seconds(60));
    ASSERT_GE(h.clock.now(), parse_iso(account.record["expiresAt"].get<std::string>()));

    struct Case {
        const char* method;
        std::string path;
        int status;
    };
    // The 200 rows are reads that serve to watch open groups, plus the account itself; new pairs,
    // previews, starts, payments and password changes need a live session. The POST rows send no
    // fields of their own and still expect 401, so the session is judged before the fields.
    const Case cases[] = {
        {"GET", "/users/overview", 200},
        {"GET", "/trading/workspace", 200},
        {"GET", "/trading/groups/" + std::to_string(group_id), 200},
        {"GET", "/trading/records", 200},
        {"GET", "/trading/calendar", 200},
        {"GET", "/auth/me", 200},
        {"GET", "/users/messages", 401},
        {"GET", "/trading/requests/" + started.body["requestId"].get<std::string>(), 401},
        {"GET", "/assets/ledger", 401},
        {"GET", "/team/overview", 401},
        {"POST", "/trading/pairs", 401},
        {"POST", "/trading/preview", 401},
        {"POST", "/trading/start", 401},
        {"POST", "/trading/unpair", 401},
        {"POST", "/payments/orders", 401},
        {"POST", "/users/password", 401},
    };
    for (const auto& c : cases) {
        const auto answer = std::string(c.method) == "GET" ? h.get(c.path, account.token, {{"month", "2026-01"}})
                                                           : h.post(c.path, nlohmann::json::object(), account.token);
        EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << answer.body.dump();
        if (c.status == 401) {
            EXPECT_EQ(answer.body["message"], "登录状态已失效，请重新登录。") << c.path;
        }
    }
    const auto overview = h.get("/users/overview", account.token).body;
    EXPECT_EQ(overview["openGroups"], 1);
    EXPECT_EQ(h.get("/trading/groups/" + std::to_string(group_id), account.token).body["status"], "RUNNING");

    // Held in a variable with a fixed number because the very same request is sent again at the
    // end.
    const nlohmann::json stop{{"id", strategy_id}, {"requestId", "stop-after-expiry"}};
    const auto stopped = h.post("/trading/stop", stop, account.token);
    ASSERT_EQ(stopped.status, 200) << stopped.body.dump();
    EXPECT_EQ(stopped.body["status"], "STOPPED");
    const auto closing = h.post("/trading/close", {{"groupId", group_id}}, account.token);
    ASSERT_EQ(closing.status, 200) << closing.body.dump();
    EXPECT_EQ(closing.body["status"], "CLOSING");
    EXPECT_EQ(h.post("/trading/close-all", {{"id", strategy_id}}, account.token).status, 200);

    // Once the last group has closed there is nothing left to manage.
    h.advance(seconds(2));
    // Paths that answered 200 above now give 401 with the same token: the leave to use them lasts
    // as long as an open group does.
    for (const char* path : {"/users/overview", "/trading/workspace", "/trading/records"})
        EXPECT_EQ(h.get(path, account.token).status, 401) << path;
    EXPECT_EQ(h.post("/trading/close-all", {{"id", strategy_id}}, account.token).status, 401);
    // The stop it made while managing is still told to it when repeated.
    EXPECT_EQ(h.post("/trading/stop", stop, account.token).body, stopped.body);
}

TEST_F(Trading, PastItsExpiryASessionThatSignedOutOrWasRevokedManagesNothing) {
    h.service.script_market("HOLD");
    ASSERT_EQ(h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false)).status, 200);
    const Account second = h.login("trader", "password-1", fresh_device_id());
    ASSERT_EQ(h.post("/auth/logout", nlohmann::json::object(), account.token).status, 200);
    const auto devices = h.get("/users/devices", second.token).body["items"];
    for (const auto& device : devices) {
        // The list is read with the second token, so the current device is the second session's
        // own and it revokes itself.
        if (device["current"] == true) {
            ASSERT_EQ(h.post("/users/revoke", {{"id", device["id"]}}, second.token).status, 200);
        }
    }
    // The group is still held open at this point, so the refusals come from the ended sessions and
    // not from a lack of groups to manage.
    h.advance(std::chrono::hours(24 * 30) + seconds(60));
    for (const std::string& token : {account.token, second.token})
        EXPECT_EQ(h.get("/trading/workspace", token).status, 401);
}

TEST_F(Trading, AGroupTradesWithinItsStopAndTargetThenClosesAndSettles) {
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account)));
    ASSERT_EQ(started.status, 200);
    const auto group_id = started.body["groupId"].get<std::int64_t>();
    const std::string path = "/trading/groups/" + std::to_string(group_id);
    std::string status;
    // One step per simulated second checks the bounds in the states the group passes through, up
    // to CLOSED. The limit of 80 rounds ends the loop if the group does not close, and the
    // assertion after it then fails.
    for (int second = 0; second < 80 && status != "CLOSED"; ++second) {
        const auto group = h.get(path, account.token).body;
        status = group["status"].get<std::string>();
        const Decimal pnl = signed_amount(group["pnl"]);
        EXPECT_GE(pnl, -*Decimal::parse("50")) << second;
        EXPECT_LE(pnl, *Decimal::parse("80.5")) << second;
        ASSERT_EQ(group["orders"].size(), 2u);
        // The group's result has to be the exact sum of its two orders at each reading.
        EXPECT_EQ(signed_amount(group["orders"][0]["pnl"]) + signed_amount(group["orders"][1]["pnl"]), pnl) << second;
        h.advance(seconds(1));
    }
    ASSERT_EQ(status, "CLOSED");
    const auto group = h.get(path, account.token).body;
    EXPECT_EQ(group["orders"][0]["side"], "A");
    EXPECT_EQ(group["orders"][0]["direction"], "BUY");
    // The strategy's direction is that of side A; the second order takes the opposite one.
    EXPECT_EQ(group["orders"][1]["direction"], "SELL");
    EXPECT_NE(group["orders"][0]["ticket"], group["orders"][1]["ticket"]);
    std::vector<std::string> types;
    for (const auto& event : group["events"]) types.push_back(event["type"].get<std::string>());
    // The opening event 开仓 has to come first, while the closing event 平仓 is searched for anywhere
    // in the list, so its place among the others is left open.
    EXPECT_EQ(types.front(), "开仓");
    EXPECT_NE(std::find(types.begin(), types.end(), "平仓"), types.end());

    const auto workspace = h.get("/trading/workspace", account.token).body;
    EXPECT_EQ(workspace["settled"], group["pnl"]);
    EXPECT_EQ(workspace["floating"], "0.00");
    EXPECT_EQ(workspace["strategies"][0]["status"], "CLOSED");
    EXPECT_EQ(h.get("/users/overview", account.token).body["openGroups"], 0);
    EXPECT_EQ(h.get("/trading/groups/999999", account.token).status, 404);
}

TEST_F(Trading, MultiModeOpensEachNextGroupAfterThePreviousOneCloses) {
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), true, "MULTI", 3));
    ASSERT_EQ(started.status, 200);
    // 10 s are past the opening but within the first group's run, so no second group may exist
    // yet; the 300 s that follow are enough for all three.
    h.advance(seconds(10));
    EXPECT_EQ(h.get("/trading/workspace", account.token).body["strategies"][0]["groups"].size(), 1u);
    h.advance(seconds(300));
    const auto strategy = h.get("/trading/workspace", account.token).body["strategies"][0];
    ASSERT_EQ(strategy["groups"].size(), 3u);
    for (const auto& group : strategy["groups"]) EXPECT_EQ(group["status"], "CLOSED");
    EXPECT_EQ(strategy["round"], 3);
    EXPECT_EQ(strategy["status"], "CLOSED");
    // The trial balance of 100 pays 3.00 for each of three groups: 100 - 9 = 91.00.
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["premium"], "91.00");
}

// Twenty strategies (one on every pair the account may hold) that have each closed more than
// a thousand groups: past the history that used to push the desk's answer over the client's
// 2 MiB limit. The desk shows each one's open group and its newest closed ones only, its totals
// still count every group, and the records keep the whole history.
TEST_F(Trading, TheDeskShowsOpenAndNewestClosedGroupsWhateverTheHistory) {
    h.service.script_market("TAKE_PROFIT");
    constexpr int strategies = 20;
    for (int i = 0; i < strategies; ++i) {
        // Each connected_pair moves the clock 4 s, so the strategies start 4 s apart and are not
        // all at the same point of their cycle when the desk is read.
        const auto pair = h.connected_pair(account, "SIM_A" + std::to_string(i), "SIM_B" + std::to_string(i));
        // Uninsured, as premiums for a thousand groups would outrun the trial balance, and with
        // 100,000 rounds so that no strategy comes to its end.
        ASSERT_EQ(h.start_strategy(account, ServiceHarness::strategy_body(pair, false, "MULTI", 100'000)).status, 200);
    }
    // A group opens for 2 s, runs 20 s to its take profit, closes in 1 s; the next opens 3 s later.
    const auto cycle = seconds(26);
    // 1050 cycles are 27,300 s, about 7.6 hours, which puts every strategy past round 1000.
    h.advance(cycle * 1050);
    const auto answer = h.get("/trading/workspace", account.token);
    ASSERT_EQ(answer.status, 200);
    const std::size_t size = answer.body.dump().size();
    EXPECT_LT(size, 400'000u);

    Decimal settled;
    std::int64_t closed_total = 0, all_groups = 0;
    const auto& shown = answer.body["strategies"];
    ASSERT_EQ(shown.size(), static_cast<std::size_t>(strategies));
    for (const auto& strategy : shown) {
        const auto round = strategy["round"].get<std::int64_t>();
        EXPECT_GT(round, 1000);
        const auto& groups = strategy["groups"];
        std::int64_t closed = 0;
        for (const auto& group : groups) closed += group["status"] == "CLOSED" ? 1 : 0;
        EXPECT_EQ(closed, 100);
        // Between two groups none is open for 3 s; otherwise the running one is shown too.
        const auto open = static_cast<std::int64_t>(groups.size()) - closed;
        EXPECT_LE(open, 1);
        EXPECT_EQ(groups.back()["round"], round);
        for (std::size_t i = 1; i < groups.size(); ++i)
            EXPECT_EQ(groups[i]["round"].get<std::int64_t>(), groups[i - 1]["round"].get<std::int64_t>() + 1);
        // The hidden groups are counted, not listed: at round 1051 with 101 groups shown,
        // earlierGroups is 950.
        EXPECT_EQ(strategy["earlierGroups"], round - static_cast<std::int64_t>(groups.size()));
        closed_total += round - open;
        all_groups += round;
    }
    for (std::int64_t i = 0; i < closed_total; ++i) settled += *Decimal::parse("80.5");
    EXPECT_EQ(answer.body["settled"], settled.text());
    // Records count the open groups too, so the total is the sum of the rounds and not
    // closed_total.
    EXPECT_EQ(h.get("/trading/records", account.token).body["total"], all_groups);

    // Hours more of trading leave the answer as it was, give or take the digits of the ids.
    h.advance(cycle * 300);
    const auto later = h.get("/trading/workspace", account.token).body;
    // 300 more cycles may add less than 5% to the size, and a strategy lists 100 closed groups and
    // one open at the most.
    EXPECT_LT(later.dump().size(), size + size / 20);
    EXPECT_LE(later["strategies"][0]["groups"].size(), 101u);
}

TEST_F(Trading, TheDeskShowsOnlyTheNewestFinishedStrategiesOfTheLastTenMinutes) {
    const auto pair = h.connected_pair(account);
    std::vector<std::int64_t> ids;
    // 25 strategies at 2 s each take 50 s, well within the ten minutes, so the limit of 20 and not
    // their age drops the first five.
    for (int i = 0; i < 25; ++i) {
        const auto started = h.start_strategy(account, ServiceHarness::strategy_body(pair, false));
        ASSERT_EQ(started.status, 200) << started.body.dump();
        ids.push_back(started.body["id"].get<std::int64_t>());
        ASSERT_EQ(h.post("/trading/close-all", {{"id", started.body["id"]}}, account.token).status, 200);
        h.advance(seconds(2));
    }
    const auto shown = h.get("/trading/workspace", account.token).body["strategies"];
    ASSERT_EQ(shown.size(), 20u);
    // Newest first: position 0 holds ids[24] and position 19 holds ids[5].
    for (std::size_t i = 0; i < shown.size(); ++i) EXPECT_EQ(shown[i]["id"], ids[ids.size() - 1 - i]) << i;
    EXPECT_EQ(h.get("/trading/records", account.token).body["total"], 25);
    h.advance(std::chrono::minutes(11));
    EXPECT_TRUE(h.get("/trading/workspace", account.token).body["strategies"].empty());
}

TEST_F(Trading, StopEndsFurtherGroupsButLetsTheOpenOneFinish) {
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false, "MULTI", 5));
    const auto id = started.body["id"];
    const auto stopped = h.post("/trading/stop", {{"id", id}}, account.token);
    ASSERT_EQ(stopped.status, 200);
    EXPECT_EQ(stopped.body["status"], "STOPPED");
    // post gives this stop a new number, so it is a new request against a stopped strategy and
    // gets 409; a repeat under the old number would get the old answer.
    EXPECT_EQ(h.post("/trading/stop", {{"id", id}}, account.token).status, 409);
    h.advance(seconds(300));
    const auto strategy = h.get("/trading/workspace", account.token).body["strategies"][0];
    EXPECT_EQ(strategy["groups"].size(), 1u);
    EXPECT_EQ(strategy["groups"][0]["status"], "CLOSED");
    EXPECT_EQ(strategy["status"], "CLOSED");
}

TEST_F(Trading, CloseAllClosesEveryOpenGroupAndEndsTheStrategy) {
    h.service.script_market("STOP_LOSS");
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), true, "MULTI", 4));
    // At 12 s the group has opened and is on its way to the stop loss without having reached it,
    // so the close catches it running at a loss.
    h.advance(seconds(12));
    const auto closing = h.post("/trading/close-all", {{"id", started.body["id"]}}, account.token);
    ASSERT_EQ(closing.status, 200);
    EXPECT_EQ(closing.body["status"], "CLOSE_REQUESTED");
    EXPECT_EQ(h.get("/trading/workspace", account.token).body["strategies"][0]["groups"][0]["status"], "CLOSING");
    h.advance(seconds(2));
    const auto strategy = h.get("/trading/workspace", account.token).body["strategies"][0];
    EXPECT_EQ(strategy["status"], "CLOSED");
    ASSERT_EQ(strategy["groups"].size(), 1u);
    // Closed by hand at a loss: excluded from cover.
    EXPECT_EQ(strategy["groups"][0]["insuranceStatus"], "EXCLUDED");
    EXPECT_EQ(h.post("/trading/close-all", {{"id", started.body["id"]}}, account.token).status, 409);
}

TEST_F(Trading, ClosingOneGroupLeavesTheStrategyRunning) {
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false, "MULTI", 2));
    const auto group_id = started.body["groupId"];
    // The group is still OPENING here, as the clock has not moved since the start; it can be
    // closed all the same.
    ASSERT_EQ(h.post("/trading/close", {{"groupId", group_id}}, account.token).body["status"], "CLOSING");
    EXPECT_EQ(h.post("/trading/close", {{"groupId", group_id}}, account.token).status, 409);
    // 1 s to close and 3 s to the next group make 4, so at 5 s the second group exists.
    h.advance(seconds(5));
    const auto strategy = h.get("/trading/workspace", account.token).body["strategies"][0];
    EXPECT_EQ(strategy["status"], "RUNNING");
    EXPECT_EQ(strategy["groups"].size(), 2u);
    EXPECT_EQ(strategy["groups"][0]["status"], "CLOSED");
}

TEST_F(Trading, UnpairingWaitsUntilNoStrategyRunsOnThePair) {
    const auto pair = h.connected_pair(account);
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(pair, false));
    EXPECT_EQ(h.post("/trading/unpair", {{"id", pair}}, account.token).status, 409);
    h.post("/trading/close-all", {{"id", started.body["id"]}}, account.token);
    h.advance(seconds(2));
    const auto removed = h.post("/trading/unpair", {{"id", pair}}, account.token);
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body["status"], "UNBOUND");
    EXPECT_TRUE(h.get("/trading/workspace", account.token).body["pairs"].empty());
}

TEST_F(Trading, OtherUsersCannotSeeOrTouchTheseRecords) {
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false));
    const Account other = h.register_user("other");
    // Ids of another user answer 404, just as the unknown group 999999 does, and not with a
    // refusal that would confirm they exist.
    EXPECT_EQ(h.get("/trading/groups/" + std::to_string(started.body["groupId"].get<std::int64_t>()), other.token).status, 404);
    EXPECT_EQ(h.post("/trading/stop", {{"id", started.body["id"]}}, other.token).status, 404);
    EXPECT_EQ(h.post("/trading/close", {{"groupId", started.body["groupId"]}}, other.token).status, 404);
    EXPECT_TRUE(h.get("/trading/workspace", other.token).body["strategies"].empty());
    EXPECT_EQ(h.get("/trading/records", other.token).body["total"], 0);
}

TEST_F(Trading, RecordsFilterByStrategyGroupTicketAndBeijingDate) {
    const auto pair = h.connected_pair(account);
    const auto first = h.start_strategy(account, ServiceHarness::strategy_body(pair, false, "MULTI", 2));
    // Long enough for both groups of the first strategy to finish, so the records hold two groups
    // of the first and one of the second.
    h.advance(seconds(300));
    const auto second = h.start_strategy(account, ServiceHarness::strategy_body(pair, false));
    const auto all = h.get("/trading/records", account.token).body;
    ASSERT_EQ(all["total"], 3);
    EXPECT_EQ(all["items"][0]["strategyId"], second.body["id"]);  // newest first
    // The ticket is taken from the second order, so the search must look beyond the first order of
    // a group.
    const auto ticket = h.get("/trading/groups/" + std::to_string(first.body["groupId"].get<std::int64_t>()), account.token)
                            .body["orders"][1]["ticket"];
    const std::string today = beijing_date(h.clock.now());
    struct Case {
        std::map<std::string, std::string> query;
        int total;
    };
    // from and to are both inclusive, as a range of a single day finds all three groups; a range
    // without groups gives 0 and not an error.
    const Case cases[] = {
        {{{"strategyId", std::to_string(first.body["id"].get<std::int64_t>())}}, 2},
        {{{"groupId", std::to_string(second.body["groupId"].get<std::int64_t>())}}, 1},
        {{{"ticket", std::to_string(ticket.get<std::int64_t>())}}, 1},
        {{{"from", today}, {"to", today}}, 3},
        {{{"from", "2000-01-01"}, {"to", "2000-01-02"}}, 0},
    };
    for (const auto& c : cases) EXPECT_EQ(h.get("/trading/records", account.token, c.query).body["total"], c.total);
    // 2026-02-30 has the right shape but is no calendar day, and pages count from 1.
    for (const auto& [key, value] : {std::pair{"from", "2026-02-30"}, {"ticket", "abc"}, {"page", "0"}})
        EXPECT_EQ(h.get("/trading/records", account.token, {{key, value}}).status, 400) << key;
}

TEST_F(Trading, TheCalendarSumsSettledResultsPerBeijingDay) {
    h.service.script_market("TAKE_PROFIT");
    h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false, "MULTI", 2));
    h.advance(seconds(120));
    const std::string day = beijing_date(h.clock.now());
    const auto calendar = h.get("/trading/calendar", account.token, {{"month", day.substr(0, 7)}});
    ASSERT_EQ(calendar.status, 200);
    ASSERT_TRUE(calendar.body.is_array());
    // Adding up the days keeps the check true should the two groups close on different days of the
    // month: 2 × 80.5 = 161.00.
    Decimal total;
    for (const auto& entry : calendar.body) {
        EXPECT_TRUE(entry["day"].get<std::string>().starts_with(day.substr(0, 7)));
        total += signed_amount(entry["pnl"]);
    }
    EXPECT_EQ(total.text(), "161.00");
    EXPECT_TRUE(h.get("/trading/calendar", account.token, {{"month", "2000-01"}}).body.empty());
    // A month needs four and two digits and must exist; one without results, as 2000-01 above, is
    // an empty list and no error.
    for (const char* month : {"2026-13", "2026-1", ""})
        EXPECT_EQ(h.get("/trading/calendar", account.token, {{"month", month}}).status, 400) << month;
}

}  // namespace
}  // namespace kelo::sim::testing
