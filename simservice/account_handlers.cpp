// The account: the signed-in session, overview, password, payout address, authenticator,
// devices, messages and rewards.
#include <algorithm>
#include <variant>

#include "simservice/password_hash.h"
#include "simservice/record_views.h"
#include "simservice/request_fields.h"
#include "simservice/secure_random.h"
#include "simservice/sim_service.h"
#include "simservice/totp.h"
#include "simservice/world_simulation.h"

namespace kelo::sim {

namespace {

// Answers a signed-in user's account requests from the shared state in data_. Most handlers
// receive a Context whose user, session and time are already settled, make their refusals before
// changing anything, and return ok or refuse. change_password instead takes the raw request, locks
// and admits it itself, because its hashing must happen between two locked phases. Some steps span
// calls: totp_setup leaves a pending secret for totp_confirm, and change_address leaves a pending
// address that overview reports and that blocks another change.
constexpr const char* old_password_wrong = "当前密码不正确。";
constexpr const char* new_password_invalid = "新密码须为 8 至 128 个字符。";
constexpr const char* address_invalid = "地址格式不正确。";
constexpr const char* address_reason_missing = "请填写变更原因。";
constexpr const char* address_unchanged = "新地址与当前收款地址相同。";
constexpr const char* address_review_running = "已有收款地址变更正在复核，请等待复核完成。";
constexpr const char* totp_already_enabled = "独立资金验证已启用。";
constexpr const char* totp_not_set_up = "请先设置独立资金验证。";
constexpr const char* totp_wrong = "动态验证码不正确。";
constexpr const char* device_unknown = "未找到该登录设备。";
constexpr const char* device_already_revoked = "该设备已撤销。";
constexpr const char* message_unknown = "未找到该消息。";

// Works on bytes, so a character of several UTF-8 bytes becomes several escapes: "é" (C3 A9) gives
// "%C3%A9". The loop variable is unsigned because a negative char would index before the digit
// table.
std::string percent_encoded(const std::string& text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += digits[c >> 4];
            out += digits[c & 0x0f];
        }
    }
    return out;
}

}  // namespace

ApiResponse SimService::me(Context& ctx) { return ok(session_record(ctx.user, ctx.session, ctx.request.bearer)); }

// Marks the session ended with the same flag that a password change and a device revocation set.
ApiResponse SimService::logout(Context& ctx) {
    ctx.session.ended = true;
    return ok({{"ok", true}});
}

// Both counts scan the records of all users and filter by owner. Any group status other than
// CLOSED counts as open.
ApiResponse SimService::overview(Context& ctx) {
    const User& user = ctx.user;
    std::int64_t open_groups = 0, unread = 0;
    for (const auto& [id, group] : data_.groups)
        if (group.user_id == user.id && group.status != "CLOSED") ++open_groups;
    for (const auto& [id, message] : data_.messages)
        if (message.user_id == user.id && !message.read) ++unread;
    // Amounts are sent as decimal texts, so a client need not read them through binary floating
    // point. "withdrawable" carries the same amount as "available"; frozen and premium money are
    // listed apart from it.
    nlohmann::json out{{"serverTime", iso_utc(ctx.now)},
                       {"id", user.id},
                       {"username", user.username},
                       {"openGroups", open_groups},
                       {"unread", unread},
                       {"assets",
                        {{"available", user.available.text()},
                         {"premium", user.premium_balance.text()},
                         {"withdrawable", user.available.text()},
                         {"frozen", user.frozen.text()},
                         {"points", user.points}}},
                       {"totpEnabled", user.totp_enabled},
                       {"level", team_level(data_, user.id)},
                       {"addressReview", !user.pending_payout_address.empty()}};
    // The key is absent until an address is in force. An address still under review shows only as
    // the addressReview flag.
    if (!user.payout_address.empty()) out["payoutAddress"] = user.payout_address;
    return ok(std::move(out));
}

// Checking the old password and hashing the new one are slow on purpose, so they run without
// the state lock: the request is admitted under the lock, hashed outside it and admitted again
// before it is applied. The second admission answers a repetition that finished meanwhile with
// its first answer and refuses a session that ended meanwhile; since every password change
// ends all sessions of its account, a hash read under the first admission is still the
// account's hash whenever the second one lets the request through.
ApiResponse SimService::change_password(const ApiRequest& request) {
    const std::string old_password = string_field(request.body, "oldPassword").value_or("");
    const std::string new_password = string_field(request.body, "newPassword").value_or("");
    // Length is counted on the decoded text, not in bytes: eight Chinese characters take 24 bytes
    // but count as 8. Text that does not decode is invalid too. The result is only reported after
    // admission, so a request that is not admitted gets the admission's answer instead.
    const auto length = decode_utf8(new_password);
    const bool new_password_valid = length && length->size() >= 8 && length->size() <= 128;

    // These two copies are all that leaves the first locked block. References into the state must
    // not be used once the lock is released, since other requests may change it during hashing.
    std::uint64_t generation = 0;
    std::string stored_hash;
    {
        std::lock_guard lock(mutex_);
        const TimePoint now = clock_.now();
        advance_world(data_, now);
        auto admitted = admit(request, now, Access::current);
        if (auto* answer = std::get_if<ApiResponse>(&admitted)) return std::move(*answer);
        Admission& a = std::get<Admission>(admitted);
        // Refused before any hashing, so an unusable new password costs no slow work.
        if (!new_password_valid) return remember(a, refuse(400, new_password_invalid));
        generation = generation_;
        stored_hash = a.user.password_hash;
    }

    const bool verified = verify_password(old_password, stored_hash);
    // A wrong old password skips the second slow hash. The empty string left here is never stored,
    // because the unverified case returns before the assignment below.
    const std::string new_hash = verified ? hash_password(new_password, options_.password_iterations) : std::string();

    std::lock_guard lock(mutex_);
    // Checked before the second admission: after a reset, the hash that was verified belongs to
    // the earlier state and must not decide anything in the new one.
    if (generation != generation_) return refuse(409, service_reset_message);
    // The time is read again because hashing took a while, and the world is brought up to it
    // before the session is judged.
    const TimePoint now = clock_.now();
    advance_world(data_, now);
    auto admitted = admit(request, now, Access::current);
    if (auto* answer = std::get_if<ApiResponse>(&admitted)) return std::move(*answer);
    Admission& a = std::get<Admission>(admitted);
    // The wrong-password answer waits until here because remember needs an admission, and the one
    // from the first block went out of scope with its lock.
    if (!verified) return remember(a, refuse(400, old_password_wrong));
    a.user.password_hash = new_hash;
    // A new password ends every session of the account, this one included.
    for (auto& [hash, session] : data_.sessions)
        if (session.user_id == a.user.id) session.ended = true;
    post_message(data_, a.user.id, "登录密码已修改", "账户安全", "登录密码已修改，所有设备上的登录会话均已撤销。", now);
    return remember(a, ok({{"ok", true}}));
}

// A first address applies at once; replacing one starts a review. A running review is tested
// before equality, so during it even the current address is answered with "review running".
ApiResponse SimService::change_address(Context& ctx) {
    const std::string address = trimmed(string_field(ctx.request.body, "address").value_or(""));
    const std::string reason = trimmed(string_field(ctx.request.body, "reason").value_or(""));
    if (!is_evm_address(address)) return refuse(400, address_invalid);
    if (reason.empty()) return refuse(400, address_reason_missing);
    User& user = ctx.user;
    if (!user.pending_payout_address.empty()) return refuse(409, address_review_running);
    if (user.payout_address.empty()) {
        user.payout_address = address;
        post_message(data_, user.id, "收款地址已设置", "账户安全", "提现与理赔收款地址已设置。", ctx.now);
        return ok({{"status", "APPLIED"}, {"address", address}});
    }
    // The letter case of an EVM address carries only a checksum, so the same address in other
    // capitals is no change.
    if (lower_case_equal(user.payout_address, address)) return refuse(409, address_unchanged);
    // Changing an address in use goes through a review, during which instalments are held.
    user.pending_payout_address = address;
    // payout_address itself stays as it was; only the pending address and the end of its review
    // are recorded here.
    user.address_review_until = ctx.now + timing::address_review;
    return ok({{"status", "REVIEW"}, {"address", address}, {"reviewUntil", iso_utc(user.address_review_until)}});
}

// Each call replaces the pending secret, so only the most recently issued one can be confirmed.
// The 20 random bytes are 160 bits, which base32 writes as 32 characters.
ApiResponse SimService::totp_setup(Context& ctx) {
    User& user = ctx.user;
    if (user.totp_enabled) return refuse(409, totp_already_enabled);
    user.pending_totp_secret = random_bytes(20);
    const std::string secret = base32_encode(user.pending_totp_secret);
    // The username is escaped because a "?" or "&" in it would break the URI apart. The digits and
    // period tell the authenticator how to compute codes, so they must agree with what match_totp
    // accepts.
    const std::string uri = "otpauth://totp/Kelo:" + percent_encoded(user.username) + "?secret=" + secret +
                            "&issuer=Kelo&algorithm=SHA1&digits=6&period=30";
    return ok({{"otpauthUri", uri}, {"secret", secret}});
}

ApiResponse SimService::totp_confirm(Context& ctx) {
    User& user = ctx.user;
    if (user.totp_enabled) return refuse(409, totp_already_enabled);
    if (user.pending_totp_secret.empty()) return refuse(409, totp_not_set_up);
    const std::string code = trimmed(string_field(ctx.request.body, "code").value_or(""));
    // The result is the time step the code matched, not just yes or no. A wrong code leaves the
    // pending secret in place, so the user can try again without a new setup.
    const auto step = match_totp(user.pending_totp_secret, code, unix_seconds(ctx.now));
    if (!step) return refuse(400, totp_wrong);
    user.totp_secret = std::move(user.pending_totp_secret);
    // Moving does not promise an empty source, and emptiness is what marks "no setup pending".
    user.pending_totp_secret.clear();
    user.totp_enabled = true;
    // Keeps the step the code belonged to, which need not be the clock's own. With 30-second
    // steps, second 95 lies in step 3.
    user.last_totp_step = *step;
    post_reward(data_, user, "开启独立资金验证", 30, ctx.now);
    post_message(data_, user.id, "独立资金验证已启用", "账户安全", "提现需输入身份验证器中的动态验证码。", ctx.now);
    return ok({{"ok", true}, {"totpEnabled", true}});
}

ApiResponse SimService::devices(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    // Pointers avoid copying the records; they stay valid because the map is not changed while
    // they are in use.
    std::vector<const Device*> picked;
    for (const auto& [id, device] : data_.devices)
        if (device.user_id == ctx.user.id) picked.push_back(&device);
    // Most recently seen first; devices seen at the same moment keep the map's order.
    std::stable_sort(picked.begin(), picked.end(), [](const Device* a, const Device* b) { return a->last_seen > b->last_seen; });
    std::vector<nlohmann::json> rows;
    for (const Device* device : picked)
        rows.push_back({{"id", device->id},
                        {"deviceName", device->device_name},
                        {"deviceId", device->device_id},
                        {"lastSeenAt", iso_utc(device->last_seen)},
                        {"createdAt", iso_utc(device->first_seen)},
                        {"status", device->revoked ? "REVOKED" : "ACTIVE"},
                        {"current", device->device_id == ctx.session.device_id}});
    return ok(page_answer(rows, *paging));
}

// An absent id, an unknown one and another user's device get the same 404, so the answer does not
// reveal that a foreign record exists.
ApiResponse SimService::revoke_device(Context& ctx) {
    const auto id = id_field(ctx.request.body, "id");
    const auto found = id ? data_.devices.find(*id) : data_.devices.end();
    if (found == data_.devices.end() || found->second.user_id != ctx.user.id) return refuse(404, device_unknown);
    Device& device = found->second;
    if (device.revoked) return refuse(409, device_already_revoked);
    device.revoked = true;
    // Sessions refer to the client's device_id, not the record's id, and the user is compared as
    // well. Revoking the device in use therefore ends the caller's own session too, after this
    // answer.
    for (auto& [hash, session] : data_.sessions)
        if (session.user_id == ctx.user.id && session.device_id == device.device_id) session.ended = true;
    return ok({{"id", device.id}, {"status", "REVOKED"}});
}

ApiResponse SimService::messages(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    // The first function picks the user's messages and the second turns each into its JSON row;
    // the page is cut from the ordered rows.
    return ok(page_answer(newest_first(
                              data_.messages, [&](const Message& m) { return m.user_id == user_id; },
                              [](const Message& m) {
                                  return nlohmann::json{{"id", m.id},           {"title", m.title},
                                                        {"type", m.type},       {"content", m.content},
                                                        {"read", m.read},       {"createdAt", iso_utc(m.created)}};
                              }),
                          *paging));
}

// Marking a message that is already read succeeds again, unlike revoking a device twice.
ApiResponse SimService::mark_read(Context& ctx) {
    const auto id = id_field(ctx.request.body, "id");
    const auto found = id ? data_.messages.find(*id) : data_.messages.end();
    if (found == data_.messages.end() || found->second.user_id != ctx.user.id) return refuse(404, message_unknown);
    found->second.read = true;
    return ok({{"id", found->second.id}, {"read", true}});
}

// Built like messages: own records only, newest first, then paged.
ApiResponse SimService::rewards(Context& ctx) {
    const auto paging = paging_of(ctx.request);
    if (!paging) return refuse(400, paging_invalid);
    const Id user_id = ctx.user.id;
    return ok(page_answer(newest_first(
                              data_.rewards, [&](const Reward& r) { return r.user_id == user_id; },
                              [](const Reward& r) {
                                  return nlohmann::json{{"id", r.id},
                                                        {"title", r.title},
                                                        {"points", r.points},
                                                        {"status", r.status},
                                                        {"createdAt", iso_utc(r.created)}};
                              }),
                          *paging));
}

}  // namespace kelo::sim
