// Money: premium top-up orders and their payment clues, payment sources, the ledger and
// withdrawals guarded by the authenticator.
#include <map>
#include <regex>

#include "simservice/record_views.h"
#include "simservice/request_fields.h"
#include "simservice/secure_random.h"
#include "simservice/sim_service.h"
#include "simservice/world_simulation.h"

namespace kelo::sim {

namespace {

// Answers the signed-in user's requests about orders, payment sources, the ledger and withdrawals
// from the records in data_. Each handler checks its input first and returns a refusal with one of
// the sentences below before it changes anything. The lists filter the records by user, turn them
// into JSON newest first and cut out the requested page. New orders, sources and withdrawals start
// as PENDING with the time of their next step stored beside them.
constexpr const char* amount_invalid = "请输入正数，最多六位小数。";
constexpr const char* amount_too_large = "单笔金额不能超过 1000000 USDT。";
constexpr const char* purpose_invalid = "仅支持保费充值订单（PREMIUM）。";
constexpr const char* order_unknown = "未找到该订单。";
constexpr const char* order_not_pending = "该订单已不在待付款状态。";
constexpr const char* order_expired = "该订单已超时，请重新创建充值订单。";
constexpr const char* tx_hash_invalid = "请核对交易哈希。";
constexpr const char* tx_hash_used = "该交易哈希已登记到其他订单。";
constexpr const char* address_invalid = "地址格式不正确。";
constexpr const char* source_exists = "该付款来源已登记。";
constexpr const char* totp_required = "请先开启独立资金验证。";
constexpr const char* payout_address_required = "请先设置提现收款地址。";
constexpr const char* address_under_review = "收款地址变更复核中，暂停提现。";
constexpr const char* totp_wrong = "动态验证码不正确。";
constexpr const char* balance_short = "可提现余额不足。";
constexpr const char* purpose_filter_invalid = "订单用途筛选仅支持 PREMIUM。";

// The limit itself is allowed: 1000000 passes and 1000000.000001 is refused.
const Decimal largest_amount = Decimal::from_int(1'000'000);

}  // namespace

ApiResponse SimService::list_orders(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const std::string purpose = param(ctx.request, "purpose");
    // The filter is only checked, not applied: leaving it out and sending PREMIUM give the same
    // list, since create_order accepts no other purpose.
    if (!purpose.empty() && purpose != "PREMIUM") return refuse(400, purpose_filter_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(
        newest_first(data_.orders, [&](const PremiumOrder& o) { return o.user_id == user_id; }, order_view), *paging));
}

ApiResponse SimService::order_detail(Context& ctx) {
    // The route must have matched this prefix already, as substr throws on a path shorter than it.
    // "/payments/orders/42" leaves "42".
    const std::string id_text = ctx.request.path.substr(std::string_view("/payments/orders/").size());
    // Wrapping the text in JSON lets id_field judge it by the same rules as an id in a request
    // body. An id it rejects becomes end() and is answered like an unknown order.
    const auto id = id_field(nlohmann::json{{"id", id_text}}, "id");
    const auto found = id ? data_.orders.find(*id) : data_.orders.end();
    // Another user's order gets the same 404 as a missing one, so the answer does not reveal that
    // it exists.
    if (found == data_.orders.end() || found->second.user_id != ctx.user.id) return refuse(404, order_unknown);
    return ok(order_view(found->second));
}

ApiResponse SimService::create_order(Context& ctx) {
    if (string_field(ctx.request.body, "purpose").value_or("") != "PREMIUM") return refuse(400, purpose_invalid);
    const auto amount = amount_field(ctx.request.body, "amount", 6);
    if (!amount) return refuse(400, amount_invalid);
    if (*amount > largest_amount) return refuse(400, amount_too_large);
    PremiumOrder order;
    order.id = data_.new_id();
    order.user_id = ctx.user.id;
    order.order_no = "D-" + random_uuid();
    // The order records the deposit address and its version as they stand now, so it shows which
    // address the payer was given.
    order.address = ctx.user.deposit_address;
    order.address_version = ctx.user.address_version;
    order.amount = *amount;
    order.created = ctx.now;
    order.expires = ctx.now + timing::order_valid;
    order.status = "PENDING";
    // The view is built before the order is moved into the map, because the local object must not
    // be read after that.
    const auto view = order_view(order);
    data_.orders[order.id] = std::move(order);
    return ok(view);
}

ApiResponse SimService::submit_hash(Context& ctx) {
    // The hash must be 0x and 64 hex digits, 66 characters in all. Being static, the pattern is
    // compiled once, on the first call.
    static const std::regex pattern("^0x[0-9a-fA-F]{64}$");
    const auto id = id_field(ctx.request.body, "id");
    const auto found = id ? data_.orders.find(*id) : data_.orders.end();
    if (found == data_.orders.end() || found->second.user_id != ctx.user.id) return refuse(404, order_unknown);
    const std::string hash = trimmed(string_field(ctx.request.body, "txHash").value_or(""));
    if (!std::regex_match(hash, pattern)) return refuse(400, tx_hash_invalid);
    PremiumOrder& order = found->second;
    // An expired order is not PENDING either, so this test comes first to give it its own
    // sentence.
    if (order.status == "EXPIRED") return refuse(409, order_expired);
    if (order.status != "PENDING") return refuse(409, order_not_pending);
    // Hex digits mean the same in either case, so 0xAB… and 0xab… must count as one hash. The
    // lower-case form serves only for the duplicate check; the order keeps the hash as it was
    // typed.
    std::string key = hash;
    for (char& c : key)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    if (data_.used_tx_hashes.contains(key)) return refuse(409, tx_hash_used);
    // The hash is registered only after every check has passed, so a refused request does not use
    // it up. The set is shared by all orders, whoever owns them.
    data_.used_tx_hashes.insert(key);
    order.tx_hash = hash;
    order.hash_at = ctx.now;
    // Leaving PENDING also means that a second hash for this order is refused.
    order.status = "CONFIRMING";
    order.reason = "已收到核账线索，模拟链上确认中。";
    return ok(order_view(order));
}

ApiResponse SimService::list_sources(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(newest_first(
                              data_.sources, [&](const PaymentSource& s) { return s.user_id == user_id; },
                              [](const PaymentSource& s) {
                                  return nlohmann::json{{"id", s.id},
                                                        {"address", s.address},
                                                        {"status", s.status},
                                                        {"createdAt", iso_utc(s.created)}};
                              }),
                          *paging));
}

ApiResponse SimService::add_source(Context& ctx) {
    const std::string address = trimmed(string_field(ctx.request.body, "address").value_or(""));
    if (!is_evm_address(address)) return refuse(400, address_invalid);
    // Addresses are compared without regard to case and only with this user's own sources, so two
    // users may register the same address.
    for (const auto& [id, source] : data_.sources)
        if (source.user_id == ctx.user.id && lower_case_equal(source.address, address)) return refuse(409, source_exists);
    // The values are matched to the fields by position; the two times at the end are the creation
    // and the planned verification.
    PaymentSource source{data_.new_id(), ctx.user.id, address, "PENDING", ctx.now, ctx.now + timing::source_verification};
    data_.sources[source.id] = source;
    return ok({{"id", source.id}, {"address", source.address}, {"status", source.status}, {"createdAt", iso_utc(source.created)}});
}

ApiResponse SimService::ledger(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    // All of the user's rows are built here, not just the requested page, because a balance
    // depends on every older row of its account.
    auto rows = newest_first(
        data_.ledger, [&](const LedgerEntry& e) { return e.user_id == user_id; },
        [](const LedgerEntry& e) {
            return nlohmann::json{{"id", e.id},
                                  {"type", e.type},
                                  {"amount", e.amount.text()},
                                  {"currency", e.currency},
                                  {"account", e.account},
                                  {"createdAt", iso_utc(e.created)}};
        });
    // Each row's balance is that of its own account right after it: the running sum of the
    // account's rows, oldest first. Every change of either balance is posted, so the newest
    // row of each account ends on the balance the overview shows.
    std::map<std::string, Decimal> balances;
    // The rows are newest first, so walking backwards starts with the oldest. Amounts of 100, -30
    // and 50 on one account give the balances 100, 70 and 120.
    for (auto row = rows.rbegin(); row != rows.rend(); ++row) {
        // The row holds its amount as text, so the entry is fetched again by id for exact
        // arithmetic. It is found because the row was just built from it.
        const auto found = data_.ledger.find((*row)["id"].get<Id>());
        // The first row of an account creates its entry here, which relies on a default Decimal
        // being zero.
        Decimal& balance = balances[found->second.account];
        balance += found->second.amount;
        (*row)["balance"] = balance.text();
    }
    // The page is cut only now, so a later page shows the same balances as the full list would.
    return ok(page_answer(rows, *paging));
}

ApiResponse SimService::withdrawals(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(newest_first(
                              data_.withdrawals, [&](const Withdrawal& w) { return w.user_id == user_id; },
                              [](const Withdrawal& w) {
                                  nlohmann::json row{{"id", w.id},
                                                     {"amount", w.amount.text()},
                                                     {"address", w.address},
                                                     {"status", w.status},
                                                     {"reason", w.reason},
                                                     {"currency", "USDT"},
                                                     {"createdAt", iso_utc(w.created)}};
                                  // The key is left out while there is no hash, so a client must
                                  // not expect it in every row.
                                  if (!w.tx_hash.empty()) row["txHash"] = w.tx_hash;
                                  return row;
                              }),
                          *paging));
}

ApiResponse SimService::withdraw(Context& ctx) {
    User& user = ctx.user;
    // The state of the account is checked before the amount: the authenticator must be on, a
    // payout address set, and no change of that address pending.
    if (!user.totp_enabled) return refuse(409, totp_required);
    if (user.payout_address.empty()) return refuse(409, payout_address_required);
    if (!user.pending_payout_address.empty()) return refuse(409, address_under_review);
    const auto amount = amount_field(ctx.request.body, "amount", 6);
    if (!amount) return refuse(400, amount_invalid);
    if (*amount > largest_amount) return refuse(400, amount_too_large);
    // The code is spent only by a withdrawal that goes ahead, so a refused amount can be
    // corrected without waiting for the next code.
    if (*amount > user.available) return refuse(409, balance_short);
    const std::string code = trimmed(string_field(ctx.request.body, "code").value_or(""));
    if (!accept_totp(user, code, ctx.now)) return refuse(400, totp_wrong);
    // The money moves from available to frozen and their sum stays the same: 100 and 0 become 70
    // and 30 for a withdrawal of 30.
    user.available -= *amount;
    user.frozen += *amount;
    Withdrawal withdrawal;
    withdrawal.id = data_.new_id();
    withdrawal.user_id = user.id;
    withdrawal.amount = *amount;
    // The address is recorded with the withdrawal, so the record shows the one in force when it
    // was requested.
    withdrawal.address = user.payout_address;
    withdrawal.status = "PENDING";
    withdrawal.reason = "模拟出款处理中，金额已冻结。";
    withdrawal.created = ctx.now;
    withdrawal.settle_at = ctx.now + timing::withdrawal_settlement;
    // The ledger gets the amount as a negative entry that names the withdrawal, which is why the
    // id must be assigned before this. Without the entry, the running balances in ledger would no
    // longer match the available amount.
    post_ledger(data_, user, "提现冻结 · 申请 #" + std::to_string(withdrawal.id), -*amount, false, ctx.now);
    data_.withdrawals[withdrawal.id] = withdrawal;
    return ok({{"id", withdrawal.id}, {"status", withdrawal.status}, {"amount", withdrawal.amount.text()},
               {"address", withdrawal.address}});
}

}  // namespace kelo::sim
