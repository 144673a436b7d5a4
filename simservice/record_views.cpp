// Record-to-JSON conversions shared by the handlers.
#include "simservice/record_views.h"

#include <vector>

#include "simservice/world_simulation.h"

namespace kelo::sim {

namespace {

// Uninsured groups carry no insurance status at all rather than an invented one.
void put_insurance(nlohmann::json& out, const Group& group) {
    // Both `insured` and `premium` are written for every group. The status key depends on the text
    // being non-empty, not on the insured flag.
    out["insured"] = group.insured;
    if (!group.insurance_status.empty()) out["insuranceStatus"] = group.insurance_status;
    out["premium"] = group.premium.text();
}

}  // namespace

// The connection state is worked out for `now`, and the version texts and close-all flags follow
// from it. A pair that is not connected keeps all the same keys, with empty versions and false
// flags, so the client sees one shape in both states.
nlohmann::json pair_view(const Pair& pair, TimePoint now) {
    const bool connected = pair_status(pair, now) == "CONNECTED";
    const std::string reported = connected ? "2.0.0" : "";
    return {{"id", pair.id},
            {"symbol", pair.symbol},
            {"status", pair_status(pair, now)},
            {"accountA", pair.account_a},
            {"accountB", pair.account_b},
            {"clientVersion", reported},
            {"bridgeVersion", reported},
            {"eaVersionA", reported},
            {"eaVersionB", reported},
            {"closeAllA", connected},
            {"closeAllB", connected},
            {"createdAt", iso_utc(pair.created)}};
}

// Profit is computed for the moment `now`, so two calls on an unchanged record can differ. Callers
// building one answer should pass the same `now` throughout.
nlohmann::json group_summary_view(const Group& group, TimePoint now) {
    nlohmann::json out{{"id", group.id}, {"status", group.status}, {"pnl", group_pnl_at(group, now).text()},
                       {"reason", group.reason}, {"round", group.round}};
    put_insurance(out, group);
    return out;
}

// Also the base of group_detail_view: a key added or renamed here changes both answers.
nlohmann::json group_record_view(const Group& group, TimePoint now) {
    nlohmann::json out{{"id", group.id},
                       {"strategyId", group.strategy_id},
                       {"round", group.round},
                       {"mode", group.mode},
                       {"symbol", group.symbol},
                       {"lots", group.lots.text()},
                       {"pnl", group_pnl_at(group, now).text()},
                       {"status", group.status},
                       {"createdAt", iso_utc(group.created)}};
    put_insurance(out, group);
    // The key is absent until the group is closed, so `closed_at` is not read for a group in
    // another status.
    if (group.status == "CLOSED") out["closedAt"] = iso_utc(group.closed_at);
    return out;
}

// Starts from the records-list shape and adds to it, so the insurance keys and `closedAt` follow
// the same rules as there.
nlohmann::json group_detail_view(const Group& group, TimePoint now) {
    nlohmann::json out = group_record_view(group, now);
    out["coverage"] = group.coverage.text();
    out["reason"] = group.reason;
    out["direction"] = group.direction;
    nlohmann::json orders = nlohmann::json::array();
    // Lots are held once on the group and repeated for each order; profit is worked out per order
    // at the same `now` as the group total.
    for (const auto& order : group.orders)
        orders.push_back({{"side", order.side},
                          {"ticket", order.ticket},
                          {"direction", order.direction},
                          {"lots", group.lots.text()},
                          {"status", order.status},
                          {"pnl", order_pnl_at(group, order, now).text()}});
    out["orders"] = std::move(orders);
    nlohmann::json events = nlohmann::json::array();
    // The timeline can hold entries dated after `now`; these stay hidden until their time comes.
    // With events at 10:00 and 10:05, a call at 10:03 shows just the first, and one at exactly
    // 10:05 shows both.
    for (const auto& event : group.events)
        if (event.at <= now) events.push_back({{"createdAt", iso_utc(event.at)}, {"type", event.type}, {"message", event.message}});
    out["events"] = std::move(events);
    return out;
}

// The strategy holds group ids and the records live in `data`, so each id in `strategy.groups` has
// to be present in `data.groups`. The pointers gathered in `shown` refer into `data`, which must
// stay unchanged until the summaries are built.
nlohmann::json strategy_view(const ServiceData& data, const Strategy& strategy, TimePoint now) {
    // Every group still open, and of the closed ones only the newest: the desk's answer stays
    // the same size however long a strategy runs, and the whole history is in the records.
    std::size_t closed_left = closed_groups_shown;
    std::vector<const Group*> shown;
    // Walks from the newest id back, so the newest closed groups use up the allowance first. Open
    // groups do not count against it, which is why the loop cannot stop once the allowance is
    // spent: an older group may still be open.
    for (auto id = strategy.groups.rbegin(); id != strategy.groups.rend(); ++id) {
        const Group& group = data.groups.at(*id);
        if (group.status != "CLOSED") {
            shown.push_back(&group);
        } else if (closed_left > 0) {
            shown.push_back(&group);
            --closed_left;
        }
    }
    nlohmann::json groups = nlohmann::json::array();
    // `shown` was filled newest first; this second reversal restores the order of
    // `strategy.groups`.
    for (auto group = shown.rbegin(); group != shown.rend(); ++group) groups.push_back(group_summary_view(**group, now));
    // Just closed groups are ever skipped, so the difference counts those alone. With 130 groups
    // of which 5 are open, 105 are shown and 25 are left out.
    const auto left_out = static_cast<std::int64_t>(strategy.groups.size() - shown.size());
    nlohmann::json out{{"id", strategy.id},
                       {"pairId", strategy.pair_id},
                       {"symbol", strategy.symbol},
                       {"mode", strategy.params.mode},
                       {"round", strategy.round},
                       {"direction", strategy.params.direction},
                       {"lots", strategy.params.lots.text()},
                       {"stopLoss", strategy.params.stop_loss.text()},
                       {"takeProfit", strategy.params.take_profit.text()},
                       {"totalGroups", strategy.params.total_groups},
                       {"insured", strategy.params.insured},
                       {"status", strategy.status},
                       {"createdAt", iso_utc(strategy.created)},
                       {"groups", std::move(groups)},
                       {"earlierGroups", left_out}};
    if (strategy.status == "CLOSED") out["closedAt"] = iso_utc(strategy.closed_at);
    return out;
}

// The contract, network and decimals are constants of the service, not fields of the order. The
// transaction hash and the reason appear once they have text; until then their keys are missing
// rather than empty.
nlohmann::json order_view(const PremiumOrder& order) {
    nlohmann::json out{{"id", order.id},
                       {"uid", order.user_id},
                       {"purpose", "PREMIUM"},
                       {"orderNo", order.order_no},
                       {"address", order.address},
                       {"amount", order.amount.text()},
                       {"contract", usd_t_contract},
                       {"addressVersion", order.address_version},
                       {"network", arbitrum_one},
                       {"decimals", 6},
                       {"createdAt", iso_utc(order.created)},
                       {"expiresAt", iso_utc(order.expires)},
                       {"status", order.status}};
    if (!order.tx_hash.empty()) out["txHash"] = order.tx_hash;
    if (!order.reason.empty()) out["reason"] = order.reason;
    return out;
}

// The paid and remaining amounts are not read from the claim but added up from its instalments on
// each call. For a claim of 90 in three instalments of 30 with one paid, `paid` is 30, `remaining`
// 60 and `paidPeriods` 1.
nlohmann::json claim_view(const Claim& claim) {
    Decimal paid;
    int paid_periods = 0;
    for (const auto& instalment : claim.instalments) {
        // An instalment in any other status, whatever the cause, still counts as remaining.
        if (instalment.status != "PAID") continue;
        paid += instalment.amount;
        ++paid_periods;
    }
    return {{"id", claim.id},
            {"groupId", claim.group_id},
            {"eligible", claim.eligible},
            {"amount", claim.amount.text()},
            {"paid", paid.text()},
            {"remaining", (claim.amount - paid).text()},
            {"status", claim.status},
            {"reason", claim.reason},
            {"paidPeriods", paid_periods},
            {"canAppeal", claim.can_appeal},
            {"currency", "USDT"},
            {"createdAt", iso_utc(claim.created)}};
}

// `reason` is sent even when empty, unlike in order_view, while the confirmation time and
// transaction hash are left out until they are set.
nlohmann::json instalment_view(const Instalment& instalment) {
    nlohmann::json out{{"id", instalment.id},
                       {"period", instalment.period},
                       {"amount", instalment.amount.text()},
                       {"status", instalment.status},
                       {"dueAt", iso_utc(instalment.due)},
                       {"reason", instalment.reason},
                       {"currency", "USDT"}};
    if (instalment.confirmed) out["confirmedAt"] = iso_utc(*instalment.confirmed);
    if (!instalment.tx_hash.empty()) out["txHash"] = instalment.tx_hash;
    return out;
}

}  // namespace kelo::sim

namespace kelo::sim {

// Counts direct invitations; people invited by those members do not add to it. Each call goes
// through all users, so the cost grows with the user table.
std::int64_t team_member_count(const ServiceData& data, Id user_id) {
    std::int64_t count = 0;
    for (const auto& [id, user] : data.users)
        if (user.inviter == user_id) ++count;
    return count;
}

std::string team_level(const ServiceData& data, Id user_id) {
    const auto members = team_member_count(data, user_id);
    // The higher threshold is tested first, since 10 members would also pass the test for 3.
    // Counts 0 to 2 give V1, 3 to 9 give V2, and 10 or more give V3.
    return members >= 10 ? "V3" : members >= 3 ? "V2" : "V1";
}

}  // namespace kelo::sim
