// The simulated market and back office. Every transition is stamped with the time it was
// scheduled for, not the time it was noticed, so answers read the same however often or
// seldom the service is asked.
#include "simservice/world_simulation.h"

#include <algorithm>

#include "simservice/secure_random.h"

namespace kelo::sim {

namespace {

using std::chrono::duration_cast;

// Truncates to whole milliseconds, and is negative when `to` lies before `from`.
std::int64_t ms_between(TimePoint from, TimePoint to) { return duration_cast<milliseconds>(to - from).count(); }

// A triangle wave in thousandths, between -1000 and 1000, with the given period.
std::int64_t triangle(std::int64_t t_ms, std::int64_t period_ms) {
    // The second modulo lifts negative times into range: with a period of 16000, -1 becomes 15999.
    const std::int64_t x = ((t_ms % period_ms) + period_ms) % period_ms;
    const std::int64_t quarter = period_ms / 4;
    // With a period of 16000 the quarter is 4000: time 2000 gives 500, 4000 the peak of 1000, 8000
    // gives 0 and 12000 the low of -1000. The period must be at least 4, or the quarter is zero
    // and divides by zero.
    if (x < quarter) return x * 1000 / quarter;
    if (x < 3 * quarter) return 1000 - (x - quarter) * 1000 / quarter;
    return -1000 + (x - 3 * quarter) * 1000 / quarter;
}

// The strings are static, so the returned reference outlives the call. Anything other than BUY
// yields BUY, which is enough because read_params admits just BUY and SELL.
const std::string& opposite(const std::string& direction) {
    static const std::string buy = "BUY", sell = "SELL";
    return direction == "BUY" ? sell : buy;
}

std::string cause_type(const std::string& cause) {
    if (cause == "TAKE_PROFIT") return "止盈";
    if (cause == "STOP_LOSS") return "止损";
    if (cause == "EXPIRY") return "到期";
    // MANUAL has no branch of its own and arrives here, as would any cause added later without
    // one.
    return "手动全平";
}

std::string cause_message(const Group& group, const std::string& cause) {
    if (cause == "TAKE_PROFIT") return "合计浮盈达到止盈 " + group.take_profit.text() + " USD，双侧平仓。";
    if (cause == "STOP_LOSS") return "合计浮亏达到止损 " + group.stop_loss.text() + " USD，双侧平仓。";
    if (cause == "EXPIRY") return "持仓时间到达上限，双侧平仓。";
    return "用户请求本组 A/B 双侧全平，本组不参与理赔。";
}

// Decides cause, result and closing time while the group is being opened; group_pnl_at then draws
// a path towards that known end. It reads opened_at and both limits, so open_group has to fill
// them in first.
void plan_outcome(Group& group, const std::string& scripted) {
    if (scripted == "HOLD") {
        // Flat and open for longer than any test moves the clock; only a close by hand ends it.
        group.planned_cause = "EXPIRY";
        group.planned_pnl = Decimal{};
        group.planned_close = group.opened_at + timing::held_group;
        group.swing = Decimal{};
        group.phase_ms = 0;
        return;
    }
    // A scripted cause ends the group at the earliest time, or at the expiry time for EXPIRY,
    // which closes at zero. Without swing or phase the path is a straight line that can be
    // computed in advance.
    if (!scripted.empty()) {
        group.planned_cause = scripted;
        group.planned_pnl = scripted == "TAKE_PROFIT" ? group.take_profit
                            : scripted == "STOP_LOSS" ? -group.stop_loss
                                                      : Decimal{};
        group.planned_close = group.opened_at + (scripted == "EXPIRY" ? timing::group_expiry : timing::shortest_group);
        group.swing = Decimal{};
        group.phase_ms = 0;
        return;
    }
    const std::int64_t roll = random_between(1, 100);
    const auto span = duration_cast<milliseconds>(timing::longest_group - timing::shortest_group).count();
    const auto run = duration_cast<milliseconds>(timing::shortest_group) + milliseconds(random_between(0, span));
    // Rolls up to 45 take profit, 46 to 85 stop out, and the rest expire.
    if (roll <= 45) {
        group.planned_cause = "TAKE_PROFIT";
        group.planned_pnl = group.take_profit;
        group.planned_close = group.opened_at + run;
    } else if (roll <= 85) {
        group.planned_cause = "STOP_LOSS";
        group.planned_pnl = -group.stop_loss;
        group.planned_close = group.opened_at + run;
    } else {
        group.planned_cause = "EXPIRY";
        // A cent is 10'000 units, so this is half the stop loss in cents. With limits of 10.00 and
        // 20.00 the range is -500 to 1000, a result from -5.00 to 10.00 that stays well inside
        // both.
        const std::int64_t low = -group.stop_loss.units() / 2 / 10'000;
        const std::int64_t high = group.take_profit.units() / 2 / 10'000;
        group.planned_pnl = Decimal::from_cents(random_between(low, high));
        group.planned_close = group.opened_at + timing::group_expiry;
    }
    // The swing is two fifths of the smaller limit: 4.00 for limits of 10.00 and 20.00.
    group.swing = min(group.stop_loss, group.take_profit).scaled(2, 5).rounded(2);
    // A random start within the 16-second wave keeps groups from moving in step.
    group.phase_ms = random_between(0, 15'999);
}

std::string simulated_voucher() { return "0x" + random_hex(32); }

// Expects an insured group that has closed at a loss, as finish_closing ensures; the amount below
// would be negative for a profit.
void create_claim(ServiceData& data, User& user, Group& group, TimePoint at) {
    Claim claim;
    claim.id = data.new_id();
    claim.user_id = user.id;
    claim.group_id = group.id;
    claim.created = at;
    // A manual close still produces a claim, already rejected but open to appeal, so the user can
    // see why nothing is paid.
    if (group.close_cause == "MANUAL") {
        claim.eligible = false;
        claim.amount = Decimal{};
        claim.status = "REJECTED";
        claim.reason = "本组为手动全平，不参与理赔；已生效保费不退。";
        claim.can_appeal = true;
        group.insurance_status = "EXCLUDED";
        group.events.push_back({at, "理赔", "手动全平的组不参与理赔，理赔单 #" + std::to_string(claim.id) + " 未通过。"});
    } else {
        claim.eligible = true;
        // The payout is the real loss, capped by the cover: a group that expires at -3.50 with
        // cover of 10.00 gets 3.50.
        claim.amount = min(-group.final_pnl, group.coverage);
        claim.status = "APPROVED";
        claim.reason = "止损亏损在保额内核赔，次日起分 50 期到账。";
        group.insurance_status = "APPROVED";
        // Each instalment is 2 % rounded down to the cent; the last one takes the remainder,
        // so the fifty always add up to the claim exactly.
        const Decimal base = Decimal::from_units(claim.amount.units() * 2 / 100 / 10'000 * 10'000);
        // Midnight of the closing day plus 33 hours is 09:00 on the next day, whether the group
        // closed just after midnight or late in the evening.
        const TimePoint first_due = beijing_midnight(at) + std::chrono::hours(24 + 9);
        for (int period = 1; period <= 50; ++period) {
            Instalment instalment;
            instalment.id = data.new_id();
            instalment.period = period;
            // A claim of 3.33 gives 0.06 a period; 49 of them make 2.94 and the last pays 0.39.
            // Below 0.50 the base is zero and the last period carries the whole claim.
            instalment.amount = period < 50 ? base : claim.amount - base.times(49);
            instalment.status = "PENDING";
            instalment.due = first_due + std::chrono::hours(24 * (period - 1));
            claim.instalments.push_back(instalment);
        }
        group.events.push_back({at, "理赔", "已受理理赔单 #" + std::to_string(claim.id) + "，核赔 " +
                                                 claim.amount.text() + " USDT。"});
    }
    post_message(data, user.id, claim.eligible ? "理赔已受理" : "理赔未通过", "理赔通知",
                 "交易组 #" + std::to_string(group.id) + " 的理赔单 #" + std::to_string(claim.id) + "：" + claim.reason,
                 at);
    // The claim is moved away here, so the message that quotes its id and reason has to be posted
    // before.
    data.claims[claim.id] = std::move(claim);
}

void finish_closing(ServiceData& data, Group& group, TimePoint at) {
    group.status = "CLOSED";
    group.closed_at = at;
    for (auto& order : group.orders) order.status = "CLOSED";
    group.events.push_back({at, "平仓", "A/B 双侧已平仓，本组盈亏 " + group.final_pnl.text() + " USD。"});
    if (!group.insured) return;
    // The result was fixed by begin_closing. A loss opens a claim, while zero or a profit uses up
    // the cover.
    if (group.final_pnl.is_negative()) {
        create_claim(data, data.users.at(group.user_id), group, at);
    } else {
        group.insurance_status = "EXPIRED";
    }
}

// Moves one group through its scheduled transitions up to `now`.
void advance_group(ServiceData& data, Group& group, TimePoint now) {
    // The three tests are not exclusive, so after a long pause one call can carry a group from
    // OPENING to CLOSED. A group closed by hand before its fill is already CLOSING and skips the
    // fill events.
    if (group.status == "OPENING" && now >= group.opened_at) {
        group.status = "RUNNING";
        for (auto& order : group.orders) {
            order.status = "OPEN";
            group.events.push_back({group.opened_at, order.side + " 成交",
                                    order.side + " 账户订单 #" + std::to_string(order.ticket) + " " + order.direction +
                                        " " + group.lots.text() + " 手已成交。"});
        }
    }
    // Passing the planned time and cause makes begin_closing book the planned result exactly.
    if (group.status == "RUNNING" && now >= group.planned_close) begin_closing(group, group.planned_close, group.planned_cause);
    if (group.status == "CLOSING" && now >= group.closing_at + timing::group_closing)
        finish_closing(data, group, group.closing_at + timing::group_closing);
}

void advance_strategy(ServiceData& data, Strategy& strategy, TimePoint now) {
    // The loop catches up on several groups in one call. It leaves when the latest group is
    // unfinished, when the next is not yet due, or when the strategy closes.
    for (;;) {
        if (strategy.status == "CLOSED") return;
        // Just the latest group needs attention, because the next one opens after its predecessor
        // has closed. The pointer is fetched again on each pass, after open_group may have added a
        // group.
        Group* current = strategy.groups.empty() ? nullptr : &data.groups.at(strategy.groups.back());
        if (current) advance_group(data, *current, now);
        if (current && current->status != "CLOSED") return;
        const TimePoint last_closed = current ? current->closed_at : strategy.created;
        // The round counts groups opened so far: with a total of 3, the third close finds round at
        // 3 and the strategy ends.
        const bool more = !strategy.stop_requested && !strategy.close_all_requested &&
                          strategy.round < strategy.params.total_groups;
        if (more) {
            strategy.next_group_at = last_closed + timing::next_group_gap;
            if (now < strategy.next_group_at) return;
            // The group opens at its scheduled time, not at `now`, so its own closing time, and
            // that of the groups after it, may also have passed and be handled in the next pass.
            open_group(data, strategy, strategy.next_group_at);
            continue;
        }
        strategy.status = "CLOSED";
        // The end is dated to the last group's close, even when a stop request arrived during the
        // gap after it.
        strategy.closed_at = last_closed;
        Decimal total;
        for (Id id : strategy.groups) total += data.groups.at(id).final_pnl;
        post_message(data, strategy.user_id, "策略已结束", "交易通知",
                     "策略 #" + std::to_string(strategy.id) + " 的 " + std::to_string(strategy.groups.size()) +
                         " 个交易组均已平仓，合计盈亏 " + total.text() + " USD。",
                     last_closed);
        return;
    }
}

void apply_order(ServiceData& data, PremiumOrder& order, TimePoint at) {
    // Leaving PAID is what keeps the order from being credited again on the next pass.
    order.status = "APPLIED";
    User& user = data.users.at(order.user_id);
    user.premium_balance += order.amount;
    post_ledger(data, user, "保费充值到账 · " + order.order_no, order.amount, true, at);
    post_message(data, user.id, "保费已到账", "资金通知",
                 "模拟保费订单 " + order.order_no + " 已开通，保费余额增加 " + order.amount.text() + " USDT。", at);
    if (user.inviter) {
        User& inviter = data.users.at(*user.inviter);
        Commission commission;
        commission.id = data.new_id();
        commission.user_id = inviter.id;
        commission.member_id = user.id;
        commission.type = "保费充值佣金 · " + user.username;
        // A recharge of 50.00 earns the inviter 5.00, paid into the available balance and not the
        // premium one.
        commission.amount = order.amount.scaled(1, 10).rounded(2);
        commission.created = at;
        // A tiny order can round to no commission: 0.01 gives 0.001, so neither balance nor ledger
        // is touched.
        if (!commission.amount.is_zero()) {
            inviter.available += commission.amount;
            post_ledger(data, inviter, "团队佣金 · " + user.username, commission.amount, false, at);
            data.commissions[commission.id] = commission;
        }
    }
}

void advance_order(ServiceData& data, PremiumOrder& order, TimePoint now) {
    if (order.status == "PENDING" && now >= order.expires) {
        order.status = "EXPIRED";
        order.reason = "订单已超时，未收到付款线索。";
    }
    // Both waiting times count from hash_at and the tests follow in order, so a late call can go
    // from CONFIRMING through PAID to APPLIED at once.
    if (order.status == "CONFIRMING" && now >= order.hash_at + timing::order_confirming) {
        order.status = "PAID";
        order.reason = "模拟链上确认完成。";
    }
    if (order.status == "PAID" && now >= order.hash_at + timing::order_confirming + timing::order_applying) {
        apply_order(data, order, order.hash_at + timing::order_confirming + timing::order_applying);
        order.reason = "保费余额已开通。";
    }
}

void advance_claim(ServiceData& data, Claim& claim, TimePoint now) {
    // The review has one outcome, a rejection, and it withdraws the right to appeal. The message
    // is dated to the end of the review.
    if (claim.status == "REVIEW" && now >= claim.review_until) {
        claim.status = "REJECTED";
        claim.can_appeal = false;
        claim.reason = "申诉复核：手动全平的组不在保障范围内，维持原结论。";
        post_message(data, claim.user_id, "申诉已复核", "理赔通知",
                     "理赔单 #" + std::to_string(claim.id) + "：" + claim.reason, claim.review_until);
    }
    if (claim.status != "APPROVED") return;
    User& user = data.users.at(claim.user_id);
    bool all_paid = true;
    for (auto& instalment : claim.instalments) {
        // Paid instalments are passed over, which makes repeated calls harmless. Those on HOLD are
        // looked at again and paid once the review is over.
        if (instalment.status == "PAID") continue;
        if (now < instalment.due) {
            all_paid = false;
            continue;
        }
        // A change of payout address under review holds every instalment that falls due
        // meanwhile; it is paid when the review ends.
        const bool held = !user.pending_payout_address.empty() && instalment.due < user.address_review_until;
        // If the review ends at noon, an instalment due at 09:00 is paid and dated at noon; one
        // due after the end keeps its own date.
        const TimePoint pay_at = held ? user.address_review_until : instalment.due;
        if (now < pay_at) {
            instalment.status = "HOLD";
            instalment.reason = "收款地址变更复核中，暂停发放。";
            all_paid = false;
            continue;
        }
        instalment.status = "PAID";
        instalment.confirmed = pay_at;
        instalment.tx_hash = simulated_voucher();
        instalment.reason = "模拟凭证，未发生真实转账。";
        user.available += instalment.amount;
        post_ledger(data, user, "理赔分期到账 · 理赔单 #" + std::to_string(claim.id) + " 第 " +
                                    std::to_string(instalment.period) + " 期",
                    instalment.amount, false, pay_at);
    }
    // SUCCEEDED is reached when no instalment is waiting or held, and it takes the claim out of
    // later payment passes.
    if (all_paid) {
        claim.status = "SUCCEEDED";
        claim.reason = "50 期已全部到账。";
    }
}

}  // namespace

// The status is derived from the clock at each call, and removal wins over an elapsed connection
// time.
std::string pair_status(const Pair& pair, TimePoint now) {
    if (pair.removed) return "UNBOUND";
    return now >= pair.connect_at ? "CONNECTED" : "PAIRED";
}

Decimal group_pnl_at(const Group& group, TimePoint t) {
    // Once closing has begun the booked result is returned. A time before closing_at still follows
    // the path while the group is CLOSING, but not after it is CLOSED.
    if (group.status == "CLOSED" || (group.status == "CLOSING" && t >= group.closing_at)) return group.final_pnl;
    if (t <= group.opened_at) return Decimal{};
    const std::int64_t elapsed = ms_between(group.opened_at, t);
    const std::int64_t total = ms_between(group.opened_at, group.planned_close);
    // This return also keeps the divisions below from meeting a total of zero.
    if (elapsed >= total) return group.planned_pnl;
    // Drift towards the planned outcome with a swing that vanishes at both ends.
    const Decimal drift = group.planned_pnl.scaled(elapsed, total);
    // The envelope is a parabola, 0 at both ends and 1000 halfway. With a total of 60000, elapsed
    // 15000 gives 4000 × 1/4 = 1000, then × 3/4 = 750.
    const std::int64_t envelope = 4000 * elapsed / total * (total - elapsed) / total;  // thousandths
    // Wave and envelope are both in thousandths, hence the divisor of a million.
    const Decimal swing = group.swing.scaled(triangle(elapsed + group.phase_ms, 16'000) * envelope, 1'000'000);
    Decimal pnl = (drift + swing).rounded(2);
    const Decimal cent = Decimal::from_cents(1);
    // The path stays one cent inside both limits: with a stop of 10.00 and a target of 20.00 it
    // runs from -9.99 to 19.99. An open group thus never shows a limit as reached before its
    // planned close.
    pnl = max(pnl, -group.stop_loss + cent);
    pnl = min(pnl, group.take_profit - cent);
    return pnl;
}

Decimal order_pnl_at(const Group& group, const GroupOrder& order, TimePoint t) {
    if (t <= group.opened_at) return Decimal{};
    // The sideways movement freezes at closing_at; otherwise the two sides would keep shifting
    // after the group's result was fixed.
    const TimePoint until = group.status == "CLOSED" || group.status == "CLOSING" ? min(t, group.closing_at) : t;
    const Decimal total = group_pnl_at(group, t);
    // The two sides move against each other; their sum is the group's result.
    const Decimal leg = group.swing.scaled(triangle(ms_between(group.opened_at, until) + group.phase_ms * 3, 23'000), 1000)
                            .rounded(2);
    const Decimal a_side = (total.scaled(1, 2) + leg).rounded(2);
    // Side B takes what A leaves, so rounding cannot break the sum. With a total of 3.00 and a leg
    // of 1.20, A shows 2.70 and B 0.30.
    return order.side == "A" ? a_side : total - a_side;
}

void open_group(ServiceData& data, Strategy& strategy, TimePoint at) {
    User& user = data.users.at(strategy.user_id);
    Group group;
    group.id = data.new_id();
    group.strategy_id = strategy.id;
    group.user_id = strategy.user_id;
    // Raising the round here is what lets advance_strategy count towards the total.
    group.round = ++strategy.round;
    group.mode = strategy.params.mode;
    group.symbol = strategy.symbol;
    group.direction = strategy.params.direction;
    group.lots = strategy.params.lots;
    group.stop_loss = strategy.params.stop_loss;
    group.take_profit = strategy.params.take_profit;
    group.status = "OPENING";
    group.created = at;
    group.opened_at = at + timing::group_opening;
    group.orders.push_back({"A", data.next_ticket++, group.direction, "OPENING"});
    group.orders.push_back({"B", data.next_ticket++, opposite(group.direction), "OPENING"});
    group.events.push_back({at, "开仓", "A 账户 " + group.direction + "、B 账户 " + opposite(group.direction) + " 各 " +
                                            group.lots.text() + " 手已提交。"});
    if (strategy.params.insured) {
        // The balance is tested for each group, as it may run out midway. With 1.50 and a premium
        // of 0.60, two groups are insured; the third finds 0.30, and opens without cover instead
        // of stopping the strategy.
        if (user.premium_balance >= strategy.premium_per_group) {
            user.premium_balance -= strategy.premium_per_group;
            post_ledger(data, user, "保费扣除 · 交易组 #" + std::to_string(group.id), -strategy.premium_per_group, true, at);
            group.insured = true;
            group.insurance_status = "ACTIVE";
            group.premium = strategy.premium_per_group;
            group.coverage = strategy.coverage_per_group;
            group.events.push_back({at, "保费", "已从保费余额扣除 " + group.premium.text() + " USDT，保额 " +
                                                    group.coverage.text() + " USDT。"});
        } else {
            group.insurance_status = "INELIGIBLE";
            group.reason = "保费余额不足，本组未投保。";
        }
    }
    // Planning comes after the limits and opened_at are set, and before the group is moved into
    // the map.
    plan_outcome(group, data.scripted_outcome);
    strategy.groups.push_back(group.id);
    data.groups[group.id] = std::move(group);
}

void begin_closing(Group& group, TimePoint at, const std::string& cause) {
    // The result must be computed before the status changes: once the group is CLOSING,
    // group_pnl_at returns final_pnl itself, which is not yet set.
    group.final_pnl = cause == group.planned_cause && at == group.planned_close ? group.planned_pnl : group_pnl_at(group, at);
    group.status = "CLOSING";
    group.closing_at = at;
    group.close_cause = cause;
    for (auto& order : group.orders) order.status = "CLOSING";
    group.events.push_back({at, cause_type(cause), cause_message(group, cause)});
}

// This writes the entry and leaves the balance alone; the caller changes that beside the call, and
// passes a negative amount for a deduction.
void post_ledger(ServiceData& data, User& user, const std::string& type, Decimal amount, bool premium_account,
                 TimePoint at) {
    LedgerEntry entry;
    entry.id = data.new_id();
    entry.user_id = user.id;
    entry.type = type;
    entry.amount = amount;
    entry.account = premium_account ? ledger_premium : ledger_available;
    entry.created = at;
    data.ledger[entry.id] = std::move(entry);
}

void post_message(ServiceData& data, Id user_id, const std::string& title, const std::string& type,
                  const std::string& content, TimePoint at) {
    const Id id = data.new_id();
    data.messages[id] = Message{id, user_id, title, type, content, false, at};
}

void post_reward(ServiceData& data, User& user, const std::string& title, std::int64_t points, TimePoint at) {
    const Id id = data.new_id();
    // Unlike post_ledger, this updates the user's total itself, so callers must not add the points
    // again.
    user.points += points;
    data.rewards[id] = Reward{id, user.id, title, points, "ISSUED", at};
}

void advance_world(ServiceData& data, TimePoint now) {
    for (auto& [key, start] : data.starts) {
        // A start settles by time alone, at the moment its first group was due to open.
        if (start.status != "PENDING" || now < start.settles_at) continue;
        start.status = "SUCCEEDED";
        start.reason = "策略已启动，首组已开仓。";
        start.at = start.settles_at;
    }
    // Strategies come before the loose groups because they may add new ones.
    for (auto& [id, strategy] : data.strategies) advance_strategy(data, strategy, now);
    // Groups of closed strategies are already final; groups closed by hand need their last step.
    for (auto& [id, group] : data.groups)
        if (group.status != "CLOSED") advance_group(data, group, now);
    for (auto& [id, order] : data.orders) advance_order(data, order, now);
    for (auto& [id, source] : data.sources)
        if (source.status == "PENDING" && now >= source.verify_at) source.status = "VERIFIED";
    for (auto& [id, withdrawal] : data.withdrawals) {
        // Settling lowers the frozen amount; the available balance is not touched here.
        if (withdrawal.status != "PENDING" || now < withdrawal.settle_at) continue;
        withdrawal.status = "SUCCEEDED";
        withdrawal.tx_hash = simulated_voucher();
        withdrawal.reason = "模拟出款凭证，未发生真实转账。";
        data.users.at(withdrawal.user_id).frozen -= withdrawal.amount;
    }
    for (auto& [id, user] : data.users) {
        // Address reviews are finished before the general claims pass. Clearing the pending
        // address first would make held instalments look unheld, and they would be dated to their
        // due time inside the review.
        if (user.pending_payout_address.empty() || now < user.address_review_until) continue;
        // Instalments held by the review are released first, at the review's end.
        for (auto& [claim_id, claim] : data.claims)
            if (claim.user_id == user.id) advance_claim(data, claim, now);
        user.payout_address = user.pending_payout_address;
        user.pending_payout_address.clear();
        post_message(data, user.id, "收款地址已变更", "账户安全", "新的提现与理赔收款地址已通过复核并生效。",
                     user.address_review_until);
    }
    // Instalments paid in the loop above are skipped here, so this pass pays no one twice.
    for (auto& [id, claim] : data.claims) advance_claim(data, claim, now);
}

}  // namespace kelo::sim
