// Money: premium orders that pass every check the client makes and move from PENDING to
// APPLIED on a payment clue, payment sources, the ledger, the authenticator and the rules
// that guard withdrawals.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "service_harness.h"
#include "simservice/totp.h"

namespace kelo::sim::testing {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// A well-formed transaction hash: 0x and 64 hexadecimal digits. Each test has its own service, so
// using it in several tests does not count as reuse.
const std::string good_hash = "0x" + std::string(64, 'a');

// The client's own test of a premium order, rule by rule, for the signed-in user.
void expect_premium_order(const nlohmann::json& order, const nlohmann::json& user_id) {
    // The type is checked before the value is read, so an id sent as a string or a fraction fails
    // the check instead of throwing.
    const auto positive = [](const nlohmann::json& v) { return v.is_number_integer() && v.get<std::int64_t>() > 0; };
    EXPECT_EQ(order["purpose"], "PREMIUM");
    EXPECT_TRUE(positive(order["id"]) && positive(order["uid"]) && positive(order["addressVersion"])) << order.dump();
    EXPECT_EQ(order["uid"], user_id);
    EXPECT_EQ(order["network"], 42161);
    EXPECT_EQ(order["decimals"], 6);
    // The whole part has no leading zero and at most 18 digits, followed by at most six decimals.
    // "10.50" passes, while "010" and "10." do not.
    EXPECT_TRUE(std::regex_match(order["amount"].get<std::string>(), std::regex("^(0|[1-9]\\d{0,17})(\\.\\d{1,6})?$")));
    const std::regex evm("^0x[a-fA-F0-9]{40}$");
    const std::string address = order["address"], contract = order["contract"];
    EXPECT_TRUE(std::regex_match(address, evm) && address != "0x" + std::string(40, '0'));
    EXPECT_EQ(contract, "0xfd086bc7cd5c481dcc9c85ebe478a1c0b69fcbb9");
    EXPECT_NE(address, contract);
    EXPECT_GT(parse_iso(order["expiresAt"]), parse_iso(order["createdAt"]));
    // A status outside this set fails the test even if the service handles it consistently,
    // because the client would not accept it.
    const std::set<std::string> statuses{"PENDING", "CONFIRMING", "PAID", "APPLIED", "EXPIRED", "REVIEW", "FAILED"};
    EXPECT_TRUE(statuses.contains(order["status"].get<std::string>())) << order["status"];
    EXPECT_TRUE(std::regex_match(order["orderNo"].get<std::string>(),
                                 std::regex("^D-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$")));
}

// The fields that must never change between two reads of one order.
nlohmann::json fixed_fields(nlohmann::json order) {
    for (const char* changing : {"status", "txHash", "reason"}) order.erase(changing);
    return order;
}

class Money : public ::testing::Test {
protected:
    // Codes follow the service's clock, not the real one, so advancing the harness changes them.
    // The offset counts whole 30-second steps: 1 gives the code of the next step and -1 that of
    // the previous one.
    std::string current_code(const std::string& secret, int step_offset = 0) {
        const auto key = base32_decode(secret);
        EXPECT_TRUE(key);
        return hotp_code(*key, static_cast<std::uint64_t>(totp_step(unix_seconds(h.clock.now())) + step_offset));
    }

    // Sets up and confirms the authenticator; returns its secret.
    std::string enable_totp(const Account& a) {
        const auto setup = h.post("/users/totp/setup", nlohmann::json::object(), a.token);
        EXPECT_EQ(setup.status, 200) << setup.body.dump();
        const std::string secret = setup.body["secret"];
        EXPECT_EQ(h.post("/users/totp/confirm", {{"code", current_code(secret)}}, a.token).status, 200);
        return secret;
    }

    // Pays a premium order through its payment clue until it is applied.
    void pay(const Account& a, const nlohmann::json& order, const std::string& hash) {
        ASSERT_EQ(h.post("/payments/hash", {{"id", order["id"]}, {"txHash", hash}}, a.token).status, 200);
        h.advance(seconds(7));
    }

    // The harness must stay declared before the account: members are initialised in order of
    // declaration, and registering the user already needs the running service.
    ServiceHarness h;
    Account account = h.register_user("payer");
};

TEST_F(Money, APremiumOrderPassesEveryCheckOfTheClientAndKeepsItsFixedFields) {
    const auto created = h.post("/payments/orders", {{"amount", "10.5"}, {"purpose", "PREMIUM"}}, account.token);
    ASSERT_EQ(created.status, 200) << created.body.dump();
    expect_premium_order(created.body, account.record["id"]);
    EXPECT_EQ(created.body["amount"], "10.50");
    EXPECT_EQ(created.body["status"], "PENDING");
    // No time passes between creating, reading and listing, so the three bodies must match
    // entirely, including the status.
    const auto reread = h.get("/payments/orders/" + std::to_string(created.body["id"].get<std::int64_t>()), account.token);
    EXPECT_EQ(reread.body, created.body);
    const auto listed = h.get("/payments/orders", account.token, {{"purpose", "PREMIUM"}}).body;
    ASSERT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["items"][0], created.body);
    // Another user sees nothing of it.
    const Account other = h.register_user("other");
    // The answer is 404, the same as for an order that does not exist, so it does not reveal that
    // the id belongs to somebody else.
    EXPECT_EQ(h.get("/payments/orders/" + std::to_string(created.body["id"].get<std::int64_t>()), other.token).status, 404);
    EXPECT_EQ(h.get("/payments/orders", other.token).body["total"], 0);
}

TEST_F(Money, AnOrderIsPaidAndAppliedAfterAPaymentClue) {
    const auto order = h.post("/payments/orders", {{"amount", "25"}, {"purpose", "PREMIUM"}}, account.token).body;
    const std::string path = "/payments/orders/" + std::to_string(order["id"].get<std::int64_t>());
    const auto hashed = h.post("/payments/hash", {{"id", order["id"]}, {"txHash", good_hash}}, account.token);
    ASSERT_EQ(hashed.status, 200) << hashed.body.dump();
    EXPECT_EQ(hashed.body["status"], "CONFIRMING");
    EXPECT_EQ(hashed.body["txHash"], good_hash);
    std::vector<std::string> seen;
    // Eight reads one second apart cover seconds 0 to 7 after the clue. The order is applied at 6
    // seconds, so the last status is reached before the loop ends.
    for (int second = 0; second < 8; ++second) {
        const auto current = h.get(path, account.token).body;
        EXPECT_EQ(fixed_fields(current), fixed_fields(order));
        expect_premium_order(current, account.record["id"]);
        // A status is recorded only when it differs from the last one. The list is thus the
        // sequence of changes, and a step back or a skipped status would show in it.
        if (seen.empty() || seen.back() != current["status"]) seen.push_back(current["status"]);
        h.advance(seconds(1));
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"CONFIRMING", "PAID", "APPLIED"}));
    // The 100.00 a new user starts with plus the 25 paid.
    EXPECT_EQ(h.get("/users/overview", account.token).body["assets"]["premium"], "125.00");
    const auto ledger = h.get("/assets/ledger", account.token).body;
    // The ledger lists the newest row first, so the top-up is at index 0.
    EXPECT_EQ(ledger["items"][0]["amount"], "25.00");
    EXPECT_EQ(ledger["items"][0]["balance"], "125.00");
    EXPECT_EQ(ledger["items"][0]["currency"], "USDT");
}

// Premium deductions of later groups, a top-up applied between them and claim instalments
// paid into the available balance, all falling due while nobody asks the service: each row
// still carries the balance its own account had right after it, so that reading one account's
// rows in time order every balance is the one before plus the row's amount, and the newest
// is what the overview shows.
TEST_F(Money, EveryLedgerRowCarriesTheBalanceOfItsOwnAccountInTimeOrder) {
    h.service.script_market("STOP_LOSS");
    const auto pair = h.connected_pair(account);
    ASSERT_EQ(h.start_strategy(account, ServiceHarness::strategy_body(pair, true, "MULTI", 4)).status, 200);
    // The strategy runs for a while first, so that the top-up falls between premium deductions and
    // not before or after all of them.
    h.advance(seconds(18));
    const auto order = h.post("/payments/orders", {{"amount", "50"}, {"purpose", "PREMIUM"}}, account.token).body;
    ASSERT_EQ(h.post("/payments/hash", {{"id", order["id"]}, {"txHash", good_hash}}, account.token).status, 200);
    // One step over the top-up (due 6 s later), three more premium deductions, the losses'
    // claims and their first instalments.
    h.advance(std::chrono::hours(24 * 3));

    // The larger page brings all rows at once. If the oldest were cut off, the sums below would
    // start from the wrong balance.
    const auto rows = h.get("/assets/ledger", account.token, {{"size", "100"}}).body["items"];
    const auto assets = h.get("/users/overview", account.token).body["assets"];
    // The types are prefixes, because a row's type may carry more text after them. They say which
    // rows belong to the account, independently of the account named in the row.
    struct Book {
        const char* code;
        const char* overview_key;
        std::vector<const char*> types;
    };
    const Book books[] = {
        {"PREMIUM", "premium", {"模拟体验保费", "保费扣除", "保费充值到账"}},
        {"AVAILABLE", "available", {"理赔分期到账"}},
    };
    for (const auto& expected : books) {
        // The sum starts at nothing: the trial credit is itself a ledger row, so the premium
        // balance can be rebuilt from rows alone.
        Decimal balance;
        int count = 0;
        // Rows come newest first, so walking backwards gives time order. With the premium account
        // the sum goes 100.00, then 97.00 after the first deduction, and each row must carry the
        // sum reached at that point.
        for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
            const std::string type = (*row)["type"];
            // Rows are chosen by type and not by account, so a row booked to the wrong account is
            // caught by the next check instead of being passed over.
            if (std::none_of(expected.types.begin(), expected.types.end(),
                             [&](const char* prefix) { return type.starts_with(prefix); }))
                continue;
            ++count;
            // A row without an account gives an empty string here and fails as a mismatch.
            EXPECT_EQ(row->value("account", ""), expected.code) << type;
            balance += signed_amount((*row)["amount"]);
            EXPECT_EQ((*row)["balance"], balance.text()) << expected.code << " " << row->dump();
        }
        // Without a minimum, a list with no matching rows would pass the loop unchecked.
        EXPECT_GE(count, 3) << expected.code;
        EXPECT_EQ(assets[expected.overview_key], balance.text()) << expected.code;
    }
    // 100.00 of trial credit plus the top-up of 50.00, less 12.00 for four premiums of 3.00, one
    // for each group.
    EXPECT_EQ(assets["premium"], "138.00");
}

TEST_F(Money, OrdersRefuseBadAmountsHashesReuseAndLatePayment) {
    // Refused are zero, a seventh decimal, a sign, an exponent, a bare number and an empty text.
    // The bare 10 shows that amounts must be sent as strings even when the value itself would be
    // fine.
    for (const nlohmann::json& bad : {nlohmann::json("0"), nlohmann::json("0.0000001"), nlohmann::json("-1"),
                                      nlohmann::json("1e3"), nlohmann::json(10), nlohmann::json("")}) {
        const auto answer = h.post("/payments/orders", {{"amount", bad}, {"purpose", "PREMIUM"}}, account.token);
        EXPECT_EQ(answer.status, 400) << bad.dump();
        EXPECT_EQ(answer.body["message"], "请输入正数，最多六位小数。") << bad.dump();
    }
    // One millionth above a million: well formed, but too large.
    EXPECT_EQ(h.post("/payments/orders", {{"amount", "1000000.000001"}, {"purpose", "PREMIUM"}}, account.token).status, 400);
    EXPECT_EQ(h.post("/payments/orders", {{"amount", "10"}, {"purpose", "TRADING"}}, account.token).status, 400);
    // None of the refused requests may leave an order behind.
    EXPECT_EQ(h.get("/payments/orders", account.token).body["total"], 0);

    const auto first = h.post("/payments/orders", {{"amount", "10"}, {"purpose", "PREMIUM"}}, account.token).body;
    const auto second = h.post("/payments/orders", {{"amount", "10"}, {"purpose", "PREMIUM"}}, account.token).body;
    // In turn these lack the 0x, are one digit short and contain a character that is not
    // hexadecimal.
    for (const std::string& hash : {std::string(64, 'a'), "0x" + std::string(63, 'a'), "0x" + std::string(64, 'g')}) {
        const auto answer = h.post("/payments/hash", {{"id", first["id"]}, {"txHash", hash}}, account.token);
        EXPECT_EQ(answer.status, 400) << hash;
        EXPECT_EQ(answer.body["message"], "请核对交易哈希。") << hash;
    }
    ASSERT_EQ(h.post("/payments/hash", {{"id", first["id"]}, {"txHash", good_hash}}, account.token).status, 200);
    // The hash already belongs to the first order, and one payment must not be credited to two
    // orders.
    const auto reused = h.post("/payments/hash", {{"id", second["id"]}, {"txHash", good_hash}}, account.token);
    EXPECT_EQ(reused.status, 409);
    // An order that has its hash does not accept a different one.
    EXPECT_EQ(h.post("/payments/hash", {{"id", first["id"]}, {"txHash", "0x" + std::string(64, 'b')}}, account.token).status, 409);

    // The second order never received a hash, since its only attempt was refused, so it is still
    // waiting for payment and can expire.
    h.advance(minutes(31));
    const auto expired = h.get("/payments/orders/" + std::to_string(second["id"].get<std::int64_t>()), account.token).body;
    EXPECT_EQ(expired["status"], "EXPIRED");
    // A hash not used before, so the refusal can only come from the expiry and not from reuse.
    const auto late = h.post("/payments/hash", {{"id", second["id"]}, {"txHash", "0x" + std::string(64, 'c')}}, account.token);
    EXPECT_EQ(late.status, 409);
    EXPECT_EQ(late.body["message"], "该订单已超时，请重新创建充值订单。");
}

TEST_F(Money, TheAuthenticatorIsSetUpWithAnOtpauthUriAndConfirmedByARealCode) {
    const auto setup = h.post("/users/totp/setup", nlohmann::json::object(), account.token);
    ASSERT_EQ(setup.status, 200);
    const std::string secret = setup.body["secret"];
    const std::string uri = setup.body["otpauthUri"];
    EXPECT_TRUE(uri.starts_with("otpauth://totp/Kelo:payer?secret=" + secret)) << uri;
    for (const char* part : {"issuer=Kelo", "algorithm=SHA1", "digits=6", "period=30"})
        EXPECT_NE(uri.find(part), std::string::npos) << part;
    // Twenty bytes are 160 bits, the output size of SHA-1.
    EXPECT_EQ(base32_decode(secret)->size(), 20u);

    // Three steps ahead is 90 seconds away and is refused, and the refusal must leave the
    // authenticator off. The code of the previous step is accepted below, which tolerates a
    // slightly late entry.
    EXPECT_EQ(h.post("/users/totp/confirm", {{"code", current_code(secret, 3)}}, account.token).status, 400);
    EXPECT_EQ(h.get("/users/overview", account.token).body["totpEnabled"], false);
    EXPECT_EQ(h.post("/users/totp/confirm", {{"code", current_code(secret, -1)}}, account.token).status, 200);
    EXPECT_EQ(h.get("/users/overview", account.token).body["totpEnabled"], true);
    // Once enabled, the setup cannot be run again, so a signed-in session alone cannot swap the
    // secret this way.
    EXPECT_EQ(h.post("/users/totp/setup", nlohmann::json::object(), account.token).status, 409);
}

TEST_F(Money, AWithdrawalNeedsTheAuthenticatorAPayoutAddressAFreshCodeAndFunds) {
    // Funds come from a team commission: a member's applied top-up pays the inviter 10 %.
    const std::string invite = h.get("/team/overview", account.token).body["inviteCode"];
    // The member is bound to the inviter before paying, so the top-up of 100 yields the commission
    // of 10.00 checked below.
    const Account member = h.register_user("member");
    ASSERT_EQ(h.post("/team/bind", {{"inviteCode", invite}}, member.token).status, 200);
    pay(member, h.post("/payments/orders", {{"amount", "100"}, {"purpose", "PREMIUM"}}, member.token).body, good_hash);
    ASSERT_EQ(h.get("/users/overview", account.token).body["assets"]["available"], "10.00");

    const auto withdraw = [&](const std::string& amount, const std::string& code) {
        return h.post("/assets/withdraw", {{"amount", amount}, {"code", code}}, account.token);
    };
    // The refusals follow the order in which the conditions are met: the authenticator first, then
    // the payout address, the code, the amount and the funds. This code is not judged, since no
    // authenticator exists yet.
    EXPECT_EQ(withdraw("5", "000000").body["message"], "请先开启独立资金验证。");
    const std::string secret = enable_totp(account);
    // The code of the next step, so it differs from the one enable_totp has just sent.
    EXPECT_EQ(withdraw("5", current_code(secret, 1)).body["message"], "请先设置提现收款地址。");
    const std::string address = "0x" + std::string(39, '1') + "2";
    // With no address in force yet, the first one applies at once and is not reviewed.
    const auto set = h.post("/users/address", {{"address", address}, {"reason", "首次设置"}}, account.token);
    ASSERT_EQ(set.status, 200);
    EXPECT_EQ(set.body["status"], "APPLIED");

    // Two steps later, current_code gives a code sent neither in the confirmation nor in the
    // attempt above.
    h.advance(seconds(60));
    EXPECT_EQ(withdraw("5", "123").body["message"], "动态验证码不正确。");
    EXPECT_EQ(withdraw("0", current_code(secret)).body["message"], "请输入正数，最多六位小数。");
    // A withdrawal refused for its amount leaves the code for the corrected one.
    const std::string code = current_code(secret);
    // One cent more than the 10.00 available.
    EXPECT_EQ(withdraw("10.01", code).body["message"], "可提现余额不足。");
    const auto accepted = withdraw("4", code);
    ASSERT_EQ(accepted.status, 200) << accepted.body.dump();
    EXPECT_EQ(accepted.body["status"], "PENDING");
    EXPECT_EQ(accepted.body["address"], address);
    // One code serves one withdrawal.
    EXPECT_EQ(withdraw("1", code).body["message"], "动态验证码不正确。");
    auto assets = h.get("/users/overview", account.token).body["assets"];
    // The amount moves from available to frozen when the request is accepted, so the same funds
    // cannot be withdrawn twice while it is pending: 10.00 becomes 6.00 and 4.00.
    EXPECT_EQ(assets["available"], "6.00");
    EXPECT_EQ(assets["frozen"], "4.00");

    h.advance(seconds(11));
    const auto done = h.get("/assets/withdrawals", account.token).body["items"][0];
    EXPECT_EQ(done["status"], "SUCCEEDED");
    EXPECT_TRUE(std::regex_match(done["txHash"].get<std::string>(), std::regex("^0x[0-9a-f]{64}$")));
    // The frozen part is gone and the available part is unchanged, so the 4.00 has left the
    // account and was not given back.
    assets = h.get("/users/overview", account.token).body["assets"];
    EXPECT_EQ(assets["frozen"], "0.00");
    EXPECT_EQ(assets["available"], "6.00");
}

TEST_F(Money, AChangeOfPayoutAddressIsReviewedAndPausesWithdrawals) {
    const std::string secret = enable_totp(account);
    const std::string first = "0x" + std::string(40, '1'), second = "0x" + std::string(40, '2');
    // The zero address and an empty reason are both refused, and neither may count as the first
    // setting, since the next request must still be APPLIED.
    EXPECT_EQ(h.post("/users/address", {{"address", "0x" + std::string(40, '0')}, {"reason", "x"}}, account.token).status, 400);
    EXPECT_EQ(h.post("/users/address", {{"address", first}, {"reason", ""}}, account.token).status, 400);
    ASSERT_EQ(h.post("/users/address", {{"address", first}, {"reason", "首次设置"}}, account.token).body["status"], "APPLIED");
    // Setting the address already in force is a conflict and starts no review.
    EXPECT_EQ(h.post("/users/address", {{"address", first}, {"reason", "同一地址"}}, account.token).status, 409);
    const auto change = h.post("/users/address", {{"address", second}, {"reason", "更换钱包"}}, account.token);
    ASSERT_EQ(change.body["status"], "REVIEW");
    // While one change is under review no other is accepted, not even one that names the address
    // still in force.
    EXPECT_EQ(h.post("/users/address", {{"address", first}, {"reason", "again"}}, account.token).status, 409);
    auto overview = h.get("/users/overview", account.token).body;
    // The old address stays in force until the review ends.
    EXPECT_EQ(overview["payoutAddress"], first);
    EXPECT_EQ(overview["addressReview"], true);
    h.advance(seconds(10));
    // The account has no funds either, yet the review is what the answer names, so the pause is
    // checked before the balance.
    EXPECT_EQ(h.post("/assets/withdraw", {{"amount", "1"}, {"code", current_code(secret)}}, account.token).body["message"],
              "收款地址变更复核中，暂停提现。");
    // Now 31 seconds after the change, the review is over. The refusal for lack of funds shows
    // that the pause was lifted, since the request got as far as the balance check.
    h.advance(seconds(21));
    EXPECT_EQ(h.post("/assets/withdraw", {{"amount", "1"}, {"code", current_code(secret)}}, account.token).body["message"],
              "可提现余额不足。");
    overview = h.get("/users/overview", account.token).body;
    EXPECT_EQ(overview["payoutAddress"], second);
    EXPECT_EQ(overview["addressReview"], false);
}

TEST_F(Money, PaymentSourcesAreVerifiedAfterRegistration) {
    // The same address is later sent with capital letters. Case carries no meaning in hexadecimal,
    // so it must count as a duplicate and get 409.
    const std::string address = "0x" + std::string(40, 'b');
    EXPECT_EQ(h.post("/payments/sources", {{"address", "0x123"}}, account.token).status, 400);
    const auto added = h.post("/payments/sources", {{"address", address}}, account.token);
    ASSERT_EQ(added.status, 200);
    EXPECT_EQ(added.body["status"], "PENDING");
    EXPECT_EQ(h.post("/payments/sources", {{"address", "0x" + std::string(40, 'B')}}, account.token).status, 409);
    h.advance(seconds(6));
    const auto listed = h.get("/payments/sources", account.token).body;
    // The malformed address and the duplicate added nothing, so only the first source is listed.
    ASSERT_EQ(listed["total"], 1);
    EXPECT_EQ(listed["items"][0]["status"], "VERIFIED");
}

}  // namespace
}  // namespace kelo::sim::testing
