// What the account centre lists: paging of every list, messages and read marks, rewards,
// the team and its binding rules, and claims with their fifty instalments and appeals.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "service_harness.h"
#include "simservice/decimal.h"

namespace kelo::sim::testing {
namespace {

using std::chrono::hours;
using std::chrono::seconds;

// Plays a user's requests against the simulated service through ServiceHarness and checks the JSON
// that comes back. Every test gets a fresh harness with one registered account, "owner". Tests
// move the service's clock with h.advance, so payments, reviews and daily instalments fall due
// without waiting. Where a strategy's result matters, script_market sets the market's course
// before the strategy starts.
class AccountCentre : public ::testing::Test {
protected:
    ServiceHarness h;
    // Must stay declared after h: members are initialised in declaration order, and this one
    // already uses the harness.
    Account account = h.register_user("owner");
};

TEST_F(AccountCentre, ListsAnswerItemsAndTotalPageByPageNewestFirst) {
    for (int i = 0; i < 41; ++i) {
        // Room for "0x", 40 hexadecimal digits and the closing zero byte.
        char address[43];
        std::snprintf(address, sizeof address, "0x%040x", i + 1);
        ASSERT_EQ(h.post("/payments/sources", {{"address", address}}, account.token).status, 200);
        // Gives each address its own creation time, so that newest first is a definite order.
        h.advance(std::chrono::milliseconds(10));
    }
    struct Case {
        std::map<std::string, std::string> query;
        std::size_t items;
    };
    // With 41 entries and a default page size of 20, the pages hold 20, 20 and 1. A page past the
    // end is an empty list with status 200, and the total stays 41 whatever part is shown.
    const Case cases[] = {{{}, 20}, {{{"page", "2"}, {"size", "20"}}, 20}, {{{"page", "3"}, {"size", "20"}}, 1},
                          {{{"page", "4"}}, 0}, {{{"size", "100"}}, 41}, {{{"page", "1"}, {"size", "7"}}, 7}};
    for (const auto& c : cases) {
        const auto answer = h.get("/payments/sources", account.token, c.query);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body["total"], 41);
        EXPECT_EQ(answer.body["items"].size(), c.items);
    }
    const auto first = h.get("/payments/sources", account.token).body["items"][0];
    // The addresses count up from 1 in hexadecimal, and 41 is 0x29, hence 38 zeros and "29".
    EXPECT_EQ(first["address"], "0x" + std::string(38, '0') + "29");  // the 41st, newest
    for (const char* list : {"/payments/sources", "/users/messages", "/users/rewards", "/users/devices", "/assets/ledger",
                             "/assets/withdrawals", "/payments/orders", "/insurance/claims", "/team/members",
                             "/team/commissions", "/trading/records"}) {
        // Each value lies just outside the allowed range or is no number. Size 100 was accepted
        // above, so 101 is the first size too large.
        for (const auto& [key, value] : {std::pair{"page", "0"}, {"page", "-1"}, {"page", "x"}, {"size", "0"}, {"size", "101"}}) {
            const auto answer = h.get(list, account.token, {{key, value}});
            EXPECT_EQ(answer.status, 400) << list << " " << key << "=" << value;
            EXPECT_EQ(answer.body["message"], "分页参数不正确。");
        }
        // Both page parameters may be left out, and a list without entries still answers with an
        // array and a number.
        const auto plain = h.get(list, account.token);
        EXPECT_TRUE(plain.body["items"].is_array()) << list;
        EXPECT_TRUE(plain.body["total"].is_number_integer()) << list;
    }
}

TEST_F(AccountCentre, MessagesCountAsUnreadUntilMarkedRead) {
    const auto messages = h.get("/users/messages", account.token).body;
    // Registration itself leaves one unread message, so the test needs no other event to create
    // one.
    ASSERT_EQ(messages["total"], 1);
    const auto welcome = messages["items"][0];
    EXPECT_EQ(welcome["read"], false);
    EXPECT_FALSE(welcome["content"].get<std::string>().empty());
    EXPECT_EQ(h.get("/users/overview", account.token).body["unread"], 1);

    const Account other = h.register_user("reader");
    // A message of another account is answered as if it did not exist. The check on the reader's
    // own count at the end shows that neither request touched that account's message.
    EXPECT_EQ(h.post("/users/read", {{"id", welcome["id"]}}, other.token).status, 404);
    ASSERT_EQ(h.post("/users/read", {{"id", welcome["id"]}}, account.token).status, 200);
    EXPECT_EQ(h.get("/users/overview", account.token).body["unread"], 0);
    EXPECT_EQ(h.get("/users/messages", account.token).body["items"][0]["read"], true);
    EXPECT_EQ(h.get("/users/overview", other.token).body["unread"], 1);
}

TEST_F(AccountCentre, RewardsAddUpToThePointsBalance) {
    h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), false));
    // A second pair of accounts lets the second strategy start as well; it must not earn the
    // reward for a first start again.
    h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account, "SIM_A2", "SIM_B2"), false));
    const auto rewards = h.get("/users/rewards", account.token).body;
    std::int64_t sum = 0;
    for (const auto& reward : rewards["items"]) {
        EXPECT_EQ(reward["status"], "ISSUED");
        sum += reward["points"].get<std::int64_t>();
    }
    EXPECT_EQ(rewards["total"], 2);  // registration and the first start, not the second
    // The balance must equal the sum of the listed rewards, so points cannot be credited without
    // an entry that explains them.
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["points"], sum);
}

TEST_F(AccountCentre, BindingAnInviteCodeFollowsTheTeamRules) {
    const Account member = h.register_user("member");
    const Account grandchild = h.register_user("grandchild");
    const auto owner_team = h.get("/team/overview", account.token).body;
    const std::string owner_code = owner_team["inviteCode"];
    const std::string member_code = h.get("/team/overview", member.token).body["inviteCode"];
    // Without an inviter the key is absent, not null or empty.
    EXPECT_FALSE(owner_team.contains("inviter"));
    EXPECT_EQ(owner_team["memberCount"], 0);

    struct Case {
        const Account* who;
        std::string code;
        int status;
    };
    // The cases run in this order and build on each other. The second binds member to owner, which
    // makes the third a repeat. The fifth puts grandchild below member, so binding owner to
    // grandchild would close the circle owner, member, grandchild, owner. The codes are all read
    // before the first bind runs.
    const Case cases[] = {
        {&member, "NOSUCHCODE", 404},
        {&member, owner_code, 200},
        {&member, owner_code, 409},                // already bound
        {&account, owner_code, 409},               // own code
        {&grandchild, member_code, 200},
        {&account, h.get("/team/overview", grandchild.token).body["inviteCode"], 409},  // would form a loop
    };
    for (const auto& c : cases) EXPECT_EQ(h.post("/team/bind", {{"inviteCode", c.code}}, c.who->token).status, c.status) << c.code;

    const auto team = h.get("/team/overview", account.token).body;
    // The grandchild hangs below member and is not counted: the number covers direct members only.
    EXPECT_EQ(team["memberCount"], 1);
    EXPECT_EQ(team["commission"], "0.00");
    EXPECT_EQ(h.get("/team/overview", member.token).body["inviter"], "owner");
    const auto members = h.get("/team/members", account.token).body;
    ASSERT_EQ(members["total"], 1);
    EXPECT_EQ(members["items"][0]["username"], "member");
}

TEST_F(AccountCentre, TenDirectMembersMakeAShareholderWithAStakeInTheirTopUps) {
    const auto alone = h.get("/team/overview", account.token).body;
    EXPECT_EQ(alone["shareholder"], false);
    EXPECT_EQ(alone["equity"], "0.00");

    const std::string code = alone["inviteCode"];
    std::vector<Account> members;
    for (int i = 0; i < 10; ++i) {
        members.push_back(h.register_user("member" + std::to_string(i)));
        ASSERT_EQ(h.post("/team/bind", {{"inviteCode", code}}, members.back().token).status, 200);
        // After the round with i = 8 nine members are bound, one short of the limit; the tenth in
        // the next round makes the difference.
        if (i == 8) {
            EXPECT_EQ(h.get("/team/overview", account.token).body["shareholder"], false) << "nine members";
        }
    }
    // Two top-ups of members, one applied and one still waiting for its payment clue.
    const auto paid = h.post("/payments/orders", {{"amount", "250"}, {"purpose", "PREMIUM"}}, members[0].token).body;
    // Handing in a transaction hash is what lets the first order be applied; the second order gets
    // none and stays waiting.
    ASSERT_EQ(h.post("/payments/hash", {{"id", paid["id"]}, {"txHash", "0x" + std::string(64, 'a')}}, members[0].token).status,
              200);
    ASSERT_EQ(h.post("/payments/orders", {{"amount", "999"}, {"purpose", "PREMIUM"}}, members[1].token).status, 200);
    // Gives the service time to confirm the payment and apply the order.
    h.advance(seconds(7));

    const auto team = h.get("/team/overview", account.token).body;
    EXPECT_EQ(team["shareholder"], true);
    EXPECT_EQ(team["level"], "V3");
    EXPECT_EQ(team["equity"], "5.00");  // 2 % of the applied 250
    // A tenth of the applied 250. If the waiting order of 999 counted as well, both this amount
    // and the equity would be higher.
    EXPECT_EQ(team["commission"], "25.00");
    // A member holds no equity of its own.
    const auto member_team = h.get("/team/overview", members[0].token).body;
    EXPECT_EQ(member_team["shareholder"], false);
    EXPECT_EQ(member_team["equity"], "0.00");
}

TEST_F(AccountCentre, ATestCanMakeAnyAccountAShareholderAndHandItBackToTheRule) {
    struct Case {
        std::optional<bool> shareholder;
        bool expected;
    };
    // An empty optional removes the override, and the rule then decides: without ten members the
    // account is no shareholder. Equity stays at 0.00 even while the override is on, because there
    // are no members whose top-ups could count.
    for (const auto& c : {Case{true, true}, Case{false, false}, Case{std::nullopt, false}}) {
        ASSERT_TRUE(h.service.set_shareholder("OWNER", c.shareholder));  // names match in any letter case
        const auto team = h.get("/team/overview", account.token).body;
        EXPECT_EQ(team["shareholder"], c.expected);
        EXPECT_EQ(team["equity"], "0.00");
    }
    // An unknown name is reported by the return value.
    EXPECT_FALSE(h.service.set_shareholder("nobody", true));
}

TEST_F(AccountCentre, AnInsuredGroupClosedAtAStopLossPaysFiftyDailyInstalments) {
    h.service.script_market("STOP_LOSS");
    // The last argument asks for insurance; without it the stop loss would lead to no claim.
    h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), true));
    h.advance(seconds(30));
    const auto claims = h.get("/insurance/claims", account.token).body;
    ASSERT_EQ(claims["total"], 1) << claims.dump();
    const auto claim = claims["items"][0];
    EXPECT_EQ(claim["status"], "APPROVED");
    EXPECT_EQ(claim["eligible"], true);
    EXPECT_EQ(claim["amount"], "50.00");
    EXPECT_EQ(claim["paidPeriods"], 0);
    EXPECT_EQ(claim["canAppeal"], false);
    // The id is a number in JSON, but query parameters are passed as text.
    const std::string claim_id = std::to_string(claim["id"].get<std::int64_t>());

    const auto first_page = h.get("/insurance/installments", account.token, {{"claimId", claim_id}}).body;
    EXPECT_EQ(first_page["total"], 50);
    // The default page shows 20 of the 50 instalments, so the checks on the whole plan below ask
    // for a size of 50.
    EXPECT_EQ(first_page["items"].size(), 20u);
    const auto all = h.get("/insurance/installments", account.token, {{"claimId", claim_id}, {"size", "50"}}).body["items"];
    // Adding with Decimal keeps the cents exact; binary floating point could miss the total by a
    // rounding error.
    Decimal sum;
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i]["period"], static_cast<int>(i) + 1);
        EXPECT_EQ(all[i]["status"], "PENDING");
        sum += *Decimal::parse(all[i]["amount"].get<std::string>());
        if (i > 0) {
            // The instalments lie exactly one day apart, which the jumps of the clock further down
            // depend on.
            EXPECT_EQ(parse_iso(all[i]["dueAt"]) - parse_iso(all[i - 1]["dueAt"]), hours(24));
        }
    }
    EXPECT_EQ(sum.text(), "50.00");
    EXPECT_EQ(all[0]["amount"], "1.00");
    // The first falls due at 09:00 Beijing time (01:00 UTC) on the day after the claim.
    const std::string first_due = all[0]["dueAt"];
    // Cuts off the ten characters of the date and leaves the time of day.
    EXPECT_EQ(first_due.substr(10), "T01:00:00.000Z");
    // The day is counted in Beijing, not in UTC. A claim made at 17:00 UTC on the 1st is made at
    // 01:00 on the 2nd in Beijing, so its first instalment is due on the 3rd.
    EXPECT_EQ(beijing_date(parse_iso(first_due)), beijing_date(parse_iso(claim["createdAt"]) + hours(24)));

    // Moves to one second after the third due time, so exactly three instalments of 1.00 are paid:
    // 3.00 paid and 47.00 left of 50.00.
    h.advance(parse_iso(all[2]["dueAt"]) - h.clock.now() + seconds(1));
    const auto paid = h.get("/insurance/claims", account.token).body["items"][0];
    EXPECT_EQ(paid["paidPeriods"], 3);
    EXPECT_EQ(paid["paid"], "3.00");
    EXPECT_EQ(paid["remaining"], "47.00");
    // Paid instalments arrive in the account's available balance.
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["available"], "3.00");
    const auto instalment = h.get("/insurance/installments", account.token, {{"claimId", claim_id}}).body["items"][0];
    EXPECT_EQ(instalment["status"], "PAID");
    EXPECT_TRUE(instalment.contains("txHash"));
    EXPECT_TRUE(instalment.contains("confirmedAt"));

    // 47 instalments are still open, one a day, so 50 days are enough to settle them all.
    h.advance(hours(24 * 50));
    // The session has ended after 30 days meanwhile; the instalments went on regardless.
    EXPECT_EQ(h.get("/insurance/claims", account.token).status, 401);
    // The old token is no longer accepted, so the account is replaced by a new login from the same
    // device.
    account = h.login("owner", "password-1", account.device_id);
    const auto settled = h.get("/insurance/claims", account.token).body["items"][0];
    EXPECT_EQ(settled["status"], "SUCCEEDED");
    EXPECT_EQ(settled["remaining"], "0.00");
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["available"], "50.00");
    const Account other = h.register_user("stranger");
    // Someone else's claim looks like a missing one, while a request without a claimId is
    // malformed and gets 400.
    EXPECT_EQ(h.get("/insurance/installments", other.token, {{"claimId", claim_id}}).status, 404);
    EXPECT_EQ(h.get("/insurance/installments", account.token).status, 400);
}

TEST_F(AccountCentre, AManualCloseAtALossIsRejectedAndCanBeAppealedOnce) {
    h.service.script_market("STOP_LOSS");
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), true));
    h.advance(seconds(12));  // halfway down the straight path to the stop loss
    // Closing by hand before the stop loss is reached is what makes the claim ineligible, even
    // though the group is insured and at a loss.
    ASSERT_EQ(h.post("/trading/close", {{"groupId", started.body["groupId"]}}, account.token).status, 200);
    // Lets the close go through, after which the claim appears in the list.
    h.advance(seconds(2));
    const auto claim = h.get("/insurance/claims", account.token).body["items"][0];
    EXPECT_EQ(claim["status"], "REJECTED");
    EXPECT_EQ(claim["eligible"], false);
    EXPECT_EQ(claim["canAppeal"], true);

    // An empty reason is refused and does not use up the one appeal, as the next request shows.
    EXPECT_EQ(h.post("/insurance/appeal", {{"id", claim["id"]}, {"reason", ""}}, account.token).status, 400);
    const auto appealed = h.post("/insurance/appeal", {{"id", claim["id"]}, {"reason", "行情异常"}}, account.token);
    ASSERT_EQ(appealed.status, 200);
    EXPECT_EQ(appealed.body["status"], "REVIEW");
    EXPECT_EQ(h.post("/insurance/appeal", {{"id", claim["id"]}, {"reason", "再次申诉"}}, account.token).status, 409);
    // By now the review has ended. The claim is rejected again, and canAppeal stays false, so the
    // decision is final.
    h.advance(seconds(61));
    const auto reviewed = h.get("/insurance/claims", account.token).body["items"][0];
    EXPECT_EQ(reviewed["status"], "REJECTED");
    EXPECT_EQ(reviewed["canAppeal"], false);
}

TEST_F(AccountCentre, AProfitableInsuredGroupMakesNoClaim) {
    h.service.script_market("TAKE_PROFIT");
    const auto started = h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), true));
    h.advance(seconds(30));
    // A profit leaves no claim at all, not a rejected one; the insurance simply expires with the
    // group.
    EXPECT_EQ(h.get("/insurance/claims", account.token).body["total"], 0);
    const auto group = h.get("/trading/groups/" + std::to_string(started.body["groupId"].get<std::int64_t>()), account.token).body;
    EXPECT_EQ(group["pnl"], "80.50");
    EXPECT_EQ(group["insuranceStatus"], "EXPIRED");
}

TEST_F(AccountCentre, InstalmentsFallingDueDuringAnAddressReviewAreHeldUntilItEnds) {
    h.service.script_market("STOP_LOSS");
    // Sets a first address, so that the later request is a change and goes to review.
    ASSERT_EQ(h.post("/users/address", {{"address", "0x" + std::string(40, '1')}, {"reason", "首次设置"}}, account.token).status, 200);
    h.start_strategy(account, ServiceHarness::strategy_body(h.connected_pair(account), true));
    h.advance(seconds(30));
    const auto claim_id = std::to_string(h.get("/insurance/claims", account.token).body["items"][0]["id"].get<std::int64_t>());
    const auto due = parse_iso(h.get("/insurance/installments", account.token, {{"claimId", claim_id}}).body["items"][0]["dueAt"]);
    // Stops ten seconds before the first due time, so that the review begun next is still running
    // when the instalment falls due.
    h.advance(due - h.clock.now() - seconds(10));
    ASSERT_EQ(h.post("/users/address", {{"address", "0x" + std::string(40, '2')}, {"reason", "更换"}}, account.token).body["status"], "REVIEW");
    // Now five seconds past the due time and fifteen into the review: the instalment is held and
    // nothing reaches the balance.
    h.advance(seconds(15));
    EXPECT_EQ(h.get("/insurance/installments", account.token, {{"claimId", claim_id}}).body["items"][0]["status"], "HOLD");
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["available"], "0.00");
    // At 35 seconds after the change the review is over, and the held instalment is paid at once
    // without waiting for the next daily date.
    h.advance(seconds(20));
    const auto released = h.get("/insurance/installments", account.token, {{"claimId", claim_id}}).body["items"][0];
    EXPECT_EQ(released["status"], "PAID");
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["available"], "1.00");
}

}  // namespace
}  // namespace kelo::sim::testing
