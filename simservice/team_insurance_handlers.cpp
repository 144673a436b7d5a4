// Insurance claims with their instalments and appeals, and the team: overview, members,
// commissions and binding to an inviter.
#include "simservice/record_views.h"
#include "simservice/request_fields.h"
#include "simservice/sim_service.h"
#include "simservice/world_simulation.h"

namespace kelo::sim {

namespace {

// Answers a signed-in account's requests about its insurance claims and its team, with the state
// lock held throughout. Claims come from data_.claims, each matched against the caller's id, and
// an appeal changes the stored claim in place. A team is no record of its own: it is the inviter
// link on each user, which team_bind sets and the other team handlers follow backwards to find
// direct members. Lists are filtered to the caller before they are cut into pages.
constexpr const char* claim_missing = "请指定理赔单。";
constexpr const char* claim_unknown = "未找到该理赔单。";
constexpr const char* appeal_not_allowed = "该理赔单当前不能申诉。";
constexpr const char* appeal_reason_missing = "请填写申诉理由（不超过 300 字）。";
constexpr const char* invite_unknown = "邀请码不存在。";
constexpr const char* invite_self = "不能绑定自己的邀请码。";
constexpr const char* invite_bound = "已绑定邀请人，不能重复绑定。";
constexpr const char* invite_cycle = "不能绑定自己团队成员的邀请码。";

// A team of this many direct members makes its owner a shareholder.
constexpr std::int64_t shareholder_team_size = 10;
// The shareholder's share of its direct members' premium top-ups, in percent.
constexpr std::int64_t shareholder_stake_percent = 2;

}  // namespace

ApiResponse SimService::claims(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(newest_first(data_.claims, [&](const Claim& c) { return c.user_id == user_id; }, claim_view),
                          *paging));
}

ApiResponse SimService::instalments(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const auto id = id_param(ctx.request, "claimId");
    if (!id) return refuse(400, claim_missing);
    const auto found = data_.claims.find(*id);
    // Another account's claim gets the same 404 as an unknown id, so the answer does not reveal
    // that the claim exists.
    if (found == data_.claims.end() || found->second.user_id != ctx.user.id) return refuse(404, claim_unknown);
    std::vector<nlohmann::json> rows;
    // Instalments keep their stored order, unlike the claim list, which is newest first.
    for (const auto& instalment : found->second.instalments) rows.push_back(instalment_view(instalment));
    return ok(page_answer(rows, *paging));
}

ApiResponse SimService::appeal(Context& ctx) {
    const auto id = id_field(ctx.request.body, "id");
    // A missing or unreadable id becomes end() and so ends in the 404 below, not in a 400 as for
    // instalments.
    const auto found = id ? data_.claims.find(*id) : data_.claims.end();
    if (found == data_.claims.end() || found->second.user_id != ctx.user.id) return refuse(404, claim_unknown);
    Claim& claim = found->second;
    const std::string reason = trimmed(string_field(ctx.request.body, "reason").value_or(""));
    // The limit applies to the decoded text, not its bytes: 300 Chinese characters of three bytes
    // each, 900 bytes in all, still pass. Text that does not decode is refused.
    const auto length = decode_utf8(reason);
    if (reason.empty() || !length || length->size() > 300) return refuse(400, appeal_reason_missing);
    if (!claim.can_appeal) return refuse(409, appeal_not_allowed);
    // Clearing the flag makes a second appeal stop at the 409 above while this one is under
    // review.
    claim.can_appeal = false;
    claim.status = "REVIEW";
    claim.reason = "申诉复核中：" + reason;
    claim.review_until = ctx.now + timing::appeal_review;
    return ok(claim_view(claim));
}

ApiResponse SimService::team_overview(Context& ctx) {
    const User& user = ctx.user;
    Decimal commission;
    // Sums the caller's commissions whatever their status.
    for (const auto& [id, entry] : data_.commissions)
        if (entry.user_id == user.id) commission += entry.amount;
    // An override decides in either direction; without one, 10 direct members are enough and 9 are
    // not.
    const bool shareholder = user.shareholder_override.value_or(team_member_count(data_, user.id) >= shareholder_team_size);
    // A shareholder's equity is its stake in what its direct members have topped up; an account
    // that is not a shareholder holds none.
    Decimal equity;
    // Only APPLIED orders of direct members count. Each order's share is rounded before it is
    // added: top-ups of 120.00 and 80.50 give 2.40 + 1.61 = 4.01. The at() look-up throws if an
    // order's user is absent, so users must outlive their orders.
    if (shareholder)
        for (const auto& [id, order] : data_.orders)
            if (order.status == "APPLIED" && data_.users.at(order.user_id).inviter == user.id)
                equity += order.amount.scaled(shareholder_stake_percent, 100).rounded(2);
    nlohmann::json out{{"level", team_level(data_, user.id)},
                       {"memberCount", team_member_count(data_, user.id)},
                       {"commission", commission.text()},
                       {"shareholder", shareholder},
                       {"equity", equity.text()},
                       {"inviteCode", user.invite_code}};
    // The inviter key is left out altogether when the account has none.
    if (user.inviter) out["inviter"] = data_.users.at(*user.inviter).username;
    return ok(std::move(out));
}

ApiResponse SimService::team_members(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(newest_first(
                              data_.users, [&](const User& u) { return u.inviter == user_id; },
                              [&](const User& u) {
                                  return nlohmann::json{{"id", u.id},
                                                        {"username", u.username},
                                                        {"level", team_level(data_, u.id)},
                                                        {"createdAt", iso_utc(u.created)}};
                              }),
                          *paging));
}

ApiResponse SimService::team_commissions(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(newest_first(
                              data_.commissions, [&](const Commission& c) { return c.user_id == user_id; },
                              [](const Commission& c) {
                                  return nlohmann::json{{"id", c.id},         {"type", c.type},
                                                        {"amount", c.amount.text()}, {"status", c.status},
                                                        {"currency", "USDT"}, {"createdAt", iso_utc(c.created)}};
                              }),
                          *paging));
}

ApiResponse SimService::team_bind(Context& ctx) {
    User& user = ctx.user;
    // Trims the code and raises ASCII letters to upper case, so " ab12 " is looked up as "AB12";
    // this relies on the index holding upper-case codes.
    std::string code = trimmed(string_field(ctx.request.body, "inviteCode").value_or(""));
    for (char& c : code)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const auto found = data_.user_by_invite.find(code);
    if (found == data_.user_by_invite.end()) return refuse(404, invite_unknown);
    // Tested before the bound check, so an account entering its own code gets this answer even
    // when it already has an inviter.
    if (found->second == user.id) return refuse(409, invite_self);
    if (user.inviter) return refuse(409, invite_bound);
    // Walking up from the inviter must never reach this user, or the team would form a loop.
    for (std::optional<Id> up = found->second; up; up = data_.users.at(*up).inviter)
        if (*up == user.id) return refuse(409, invite_cycle);
    // Linked only after the walk above has passed. If A invited B and B invited C, A entering C's
    // code walks C, B, A and is refused. The walk ends only because existing links hold no loop,
    // so any other code that sets inviter must keep that rule.
    user.inviter = found->second;
    User& inviter = data_.users.at(found->second);
    post_message(data_, inviter.id, "新成员加入团队", "团队通知", "用户 " + user.username + " 已通过你的邀请码加入团队。", ctx.now);
    return ok({{"ok", true}, {"inviter", inviter.username}});
}

}  // namespace kelo::sim
