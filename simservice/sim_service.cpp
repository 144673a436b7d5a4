// Routing, authentication, idempotent change requests, the environment record, the
// arithmetic challenge and sign-in.
#include "simservice/sim_service.h"

#include <algorithm>
#include <array>
#include <span>
#include <variant>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "simservice/password_hash.h"
#include "simservice/request_fields.h"
#include "simservice/secure_random.h"
#include "simservice/totp.h"
#include "simservice/world_simulation.h"

namespace kelo::sim {

namespace {

constexpr const char* not_found = "接口不存在。";
constexpr const char* method_not_allowed = "请求方式不受支持。";
constexpr const char* body_invalid = "请求内容格式不正确。";
// Also the answer to a number longer than 128 bytes, not just to an absent one.
constexpr const char* request_id_missing = "变更请求缺少请求编号。";
constexpr const char* request_id_reused = "该请求编号已用于另一项请求，请使用新的请求编号。";
constexpr const char* signed_out = "请先登录。";
constexpr const char* session_invalid = "登录状态已失效，请重新登录。";
constexpr const char* challenge_missing = "请先取得验证题。";
// Also given when the challenge exists but another sign-in attempt holds it.
constexpr const char* challenge_unknown = "验证题无效或已使用，请回答新题。";
constexpr const char* challenge_expired = "验证题已过期，请回答新题。";
constexpr const char* challenge_wrong = "验证答案不正确，请回答新题。";
constexpr const char* challenge_busy = "验证请求过于频繁，请稍后再试。";
constexpr const char* username_invalid = "用户名须为 2 至 24 位字母、数字、下划线、连字符或汉字。";
constexpr const char* username_taken = "该用户名已被注册。";
constexpr const char* password_invalid = "登录密码须为 8 至 128 个字符。";
// One text for an unknown user and for a wrong password, so that the answer does not tell which
// names are registered.
constexpr const char* credentials_wrong = "用户名或密码不正确。";
constexpr const char* device_invalid = "设备身份格式不正确。";

// The most challenges held at once. Expired ones are cleared out only when this count is reached,
// so below it the map may hold stale entries.
constexpr std::size_t challenge_limit = 10'000;
// Leaves out I, O, 0 and 1, which are easily confused when a code is copied by hand.
constexpr const char* invite_alphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";

// Gives 64 lower-case hex characters for any input. Sessions are stored and looked up under this
// form of their token, so both sides must go through this function.
std::string sha256_hex(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return hex_encode(std::vector<std::uint8_t>(digest.begin(), digest.begin() + length));
}

// HMAC-SHA256 of the path and the body under a key drawn once per process.
std::string request_fingerprint(const std::string& path, const nlohmann::json& body) {
    // Digests can be compared only within one process, which is enough because the answers they
    // belong to live in memory too. Initialisation of a function-local static is thread-safe,
    // which matters because sign-in calls this without holding the lock.
    static const std::vector<std::uint8_t> key = random_bytes(32);
    // The JSON library keeps object keys sorted, so two bodies that differ only in key order or
    // spacing give the same text. Invalid UTF-8 is replaced instead of making dump throw. The path
    // is included so that one number sent to two routes counts as two requests.
    const std::string text = path + '\n' + body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(text.data()),
         text.size(), mac.data(), &length);
    return hex_encode(std::vector<std::uint8_t>(mac.begin(), mac.begin() + length));
}

// Bytes of Chinese characters lie outside A to Z in UTF-8 and pass through unchanged. The result
// is the key of user_by_name, so every lookup there must use it: "Anna" and "anna" are one
// account.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// Counts code points, not bytes: a name of two Chinese characters is six bytes long and just meets
// the minimum. Text that is not valid UTF-8 is refused.
bool valid_username(const std::string& name) {
    const auto points = decode_utf8(name);
    if (!points || points->size() < 2 || points->size() > 24) return false;
    for (char32_t c : *points) {
        const bool ascii = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
        const bool han = c >= 0x4e00 && c <= 0x9fff;
        if (!ascii && !han) return false;
    }
    return true;
}

bool valid_device_id(const std::string& id) {
    if (id.size() < 8 || id.size() > 64) return false;
    return id.find_first_not_of("0123456789abcdefABCDEF-") == std::string::npos;
}

// Reads a whole number with an optional minus sign; empty for anything else. "-12" gives -12,
// while "-", "+5" and "1.0" are refused.
std::optional<std::int64_t> parse_answer(const std::string& text) {
    std::string digits = text;
    bool negative = false;
    if (!digits.empty() && digits[0] == '-') {
        negative = true;
        digits.erase(0, 1);
    }
    // At most nine digits, so the conversion below can neither overflow nor throw.
    if (digits.empty() || digits.size() > 9 || digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const std::int64_t value = std::stoll(digits);
    return negative ? -value : value;
}

// A password's length in characters; empty when it is not valid UTF-8.
std::optional<std::size_t> character_count(const std::string& text) {
    const auto points = decode_utf8(text);
    if (!points) return std::nullopt;
    return points->size();
}

}  // namespace

// One row of the table in handle(): which requests it matches, what serves them and how far an
// expired session may still use it. Rows without an explicit access need a session that has not
// expired.
struct SimService::Route {
    const char* method;
    const char* path;
    // The path names a family "path" + one identifier.
    bool with_id;
    // Null for the one route served apart because it hashes: the password change.
    Handler handler;
    // Routes that manage open positions are what it takes to follow, stop and close the
    // positions already open, to look at their records and to start the client again.
    Access access = Access::current;
};

SimService::SimService(SimClock& clock, ServiceOptions options) : clock_(clock), options_(options) {}

// The generation number tells a sign-in that was hashing meanwhile that the data it checked is
// gone; without it, that sign-in would go on to write into the new world. The health override and
// the clock offset are not touched.
void SimService::reset() {
    std::lock_guard lock(mutex_);
    data_ = ServiceData{};
    ++generation_;
}

// Returns false and changes nothing for an unknown outcome; an empty one ends the scripting.
bool SimService::script_market(const std::string& outcome) {
    if (!outcome.empty() && outcome != "TAKE_PROFIT" && outcome != "STOP_LOSS" && outcome != "EXPIRY" && outcome != "HOLD")
        return false;
    std::lock_guard lock(mutex_);
    data_.scripted_outcome = outcome;
    return true;
}

void SimService::pause_insurance(bool paused) {
    std::lock_guard lock(mutex_);
    data_.insurance_paused = paused;
}

// False when no such user exists. The name is matched without regard to ASCII case, as at sign-in.
bool SimService::set_shareholder(const std::string& username, std::optional<bool> shareholder) {
    std::lock_guard lock(mutex_);
    const auto found = data_.user_by_name.find(lower_ascii(username));
    if (found == data_.user_by_name.end()) return false;
    data_.users.at(found->second).shareholder_override = shareholder;
    return true;
}

// Has a lock of its own, so the health record can be read and replaced while a request holds the
// main lock.
void SimService::set_health_override(std::optional<nlohmann::json> record) {
    std::lock_guard lock(health_mutex_);
    health_override_ = std::move(record);
}

nlohmann::json SimService::health_record() const {
    {
        std::lock_guard lock(health_mutex_);
        if (health_override_) return *health_override_;
    }
    return {{"status", "UP"},          {"version", "2.0.0"},       {"environment", "SIMULATION"},
            {"realFunds", false},      {"liveTrading", false},     {"payoutLimit", "0.000000"},
            {"serverTime", iso_utc(clock_.now())}};
}

ApiResponse SimService::handle(const ApiRequest& request) {
    using S = SimService;
    constexpr Access managing = Access::manages_open_positions;
    // Paths that end in a slash take an identifier, so "/payments/orders" and "/payments/orders/"
    // are separate rows. A path may also appear once for each method.
    static const Route routes[] = {
        {"GET", "/auth/me", false, &S::me, managing},
        {"POST", "/auth/logout", false, &S::logout, Access::ends_session},
        {"GET", "/users/overview", false, &S::overview, managing},
        {"GET", "/users/messages", false, &S::messages},
        {"GET", "/users/rewards", false, &S::rewards},
        {"GET", "/users/devices", false, &S::devices},
        {"POST", "/users/password", false, nullptr},
        {"POST", "/users/address", false, &S::change_address},
        {"POST", "/users/totp/setup", false, &S::totp_setup},
        {"POST", "/users/totp/confirm", false, &S::totp_confirm},
        {"POST", "/users/revoke", false, &S::revoke_device},
        {"POST", "/users/read", false, &S::mark_read},
        {"GET", "/trading/workspace", false, &S::workspace, managing},
        {"GET", "/trading/groups/", true, &S::group_detail, managing},
        {"GET", "/trading/requests/", true, &S::start_status},
        {"GET", "/trading/calendar", false, &S::calendar, managing},
        {"GET", "/trading/records", false, &S::records, managing},
        {"POST", "/trading/pairs", false, &S::register_pair},
        {"POST", "/trading/unpair", false, &S::unpair},
        {"POST", "/trading/preview", false, &S::preview},
        {"POST", "/trading/start", false, &S::start},
        {"POST", "/trading/stop", false, &S::stop, managing},
        {"POST", "/trading/close", false, &S::close_group, managing},
        {"POST", "/trading/close-all", false, &S::close_all, managing},
        {"GET", "/payments/orders", false, &S::list_orders},
        {"POST", "/payments/orders", false, &S::create_order},
        {"GET", "/payments/orders/", true, &S::order_detail},
        {"GET", "/payments/sources", false, &S::list_sources},
        {"POST", "/payments/sources", false, &S::add_source},
        {"POST", "/payments/hash", false, &S::submit_hash},
        {"GET", "/assets/ledger", false, &S::ledger},
        {"GET", "/assets/withdrawals", false, &S::withdrawals},
        {"POST", "/assets/withdraw", false, &S::withdraw},
        {"GET", "/insurance/claims", false, &S::claims},
        {"GET", "/insurance/installments", false, &S::instalments},
        {"POST", "/insurance/appeal", false, &S::appeal},
        {"GET", "/team/overview", false, &S::team_overview},
        {"GET", "/team/members", false, &S::team_members},
        {"GET", "/team/commissions", false, &S::team_commissions},
        {"POST", "/team/bind", false, &S::team_bind},
    };

    const auto& path = request.path;
    const bool get = request.method == "GET";
    const bool post = request.method == "POST";
    // These paths are served ahead of the table because they need no session.
    if (path == "/health") return get ? ok(health_record()) : refuse(405, method_not_allowed);
    if (path == "/auth/challenge") return get ? challenge(request) : refuse(405, method_not_allowed);
    if (path == "/auth/login" || path == "/auth/register")
        return post ? sign_in(request, path == "/auth/register") : refuse(405, method_not_allowed);

    // Remembers that some row had this path though not this method, which decides between 405 and
    // 404 at the end. The search must go on after such a row: POST /payments/orders first meets
    // the GET row.
    bool path_known = false;
    for (const auto& route : routes) {
        const std::string_view pattern = route.path;
        // The identifier must be non-empty and hold no further slash: "/payments/orders/42"
        // matches, "/payments/orders/" and "/payments/orders/42/x" do not.
        const bool matches = route.with_id ? path.size() > pattern.size() && path.starts_with(pattern) &&
                                                 path.find('/', pattern.size()) == std::string::npos
                                           : path == pattern;
        if (!matches) continue;
        path_known = true;
        if (request.method != route.method) continue;
        return route.handler ? handle_authenticated(request, route.handler, route.access)
                             : change_password(request);
    }
    return path_known ? refuse(405, method_not_allowed) : refuse(404, not_found);
}

// True from the moment of expiry until just before the limit, as long as the user has a group that
// is not closed and was created no later than the expiry. A session that expired at 10:00 can
// serve until 10:00 the next day, but loses that right as soon as the last such group closes.
bool SimService::in_grace(const Session& session, TimePoint now) const {
    if (now < session.expires || now >= session.expires + session_grace_limit) return false;
    return std::any_of(data_.groups.begin(), data_.groups.end(), [&](const auto& entry) {
        const Group& group = entry.second;
        return group.user_id == session.user_id && group.status != "CLOSED" && group.created <= session.expires;
    });
}

// Decides whether a request may reach its handler: yields the admission, or the answer to send
// instead, which is a refusal or a replay. The caller must hold the lock and keep it while it uses
// the result, since the admission refers to the user and session stored in data_. The world must
// already be moved to `now`, because the grace rule reads group states.
std::variant<ApiResponse, SimService::Admission> SimService::admit(const ApiRequest& request, TimePoint now,
                                                                   Access access) {
    if (request.bearer.empty()) return refuse(401, signed_out);
    std::string token_hash = sha256_hex(request.bearer);
    const auto found = data_.sessions.find(token_hash);
    if (found == data_.sessions.end()) return refuse(401, session_invalid);
    Session& session = found->second;
    User& user = data_.users.at(session.user_id);
    const bool change = request.method == "POST";
    // Read before the session is judged, because an ended session needs it to find its earlier
    // answer.
    const auto request_id = change ? string_field(request.body, "requestId") : std::nullopt;

    bool revoked = false;
    // Revocation is kept on the device, not copied to its sessions, so it takes effect with the
    // next request of any session on that device.
    for (const auto& [id, device] : data_.devices)
        if (device.user_id == user.id && device.device_id == session.device_id && device.revoked) revoked = true;
    // Past its expiry a session may still look after the positions it left open, for a while,
    // so that they are never left without a way to stop or close them; everything else needs
    // a new sign-in. Signing out ends a session whether it has expired or not.
    const bool live = !session.ended && !revoked &&
                      (now < session.expires || access == Access::ends_session ||
                       (access == Access::manages_open_positions && in_grace(session, now)));
    // Only a live session counts as the device being seen; a refused or replayed request from a
    // dead one leaves the time alone.
    if (live)
        for (auto& [id, device] : data_.devices)
            if (device.user_id == user.id && device.device_id == session.device_id) device.last_seen = now;
    if (!live) {
        // A session that has ended answers nothing new; a repetition of a request it made while
        // it was live (typically the logout or password change that ended it) gets its answer.
        const auto stored = request_id ? data_.answers.find({user.id, *request_id}) : data_.answers.end();
        // The token hash must match as well as the request, so another session of the same user
        // cannot fetch this answer. A number reused for a different request gets the plain 401
        // here, not the 409 a live session would get.
        if (stored != data_.answers.end() && stored->second.token_hash == token_hash &&
            stored->second.fingerprint == request_fingerprint(request.path, request.body))
            return ApiResponse{stored->second.status, stored->second.answer};
        return refuse(401, session_invalid);
    }

    // The key and fingerprint stay empty for reads; remember() goes by the change flag and does
    // not use them then.
    Admission admitted{user, session, std::move(token_hash), change, {}, {}};
    if (change) {
        // These two refusals are not remembered, so the client may send the corrected request
        // under the same number.
        if (!request.body.is_object()) return refuse(400, body_invalid);
        if (!request_id || request_id->empty() || request_id->size() > 128) return refuse(400, request_id_missing);
        admitted.key = {user.id, *request_id};
        admitted.fingerprint = request_fingerprint(request.path, request.body);
        if (auto replayed = replay(admitted.key, admitted.fingerprint)) return std::move(*replayed);
    }
    return admitted;
}

// Has three outcomes: empty when the number is new and the request should run, the stored answer
// when the same request is repeated, and 409 when the number belongs to a different path or body.
// The caller holds the lock.
std::optional<ApiResponse> SimService::replay(const std::pair<Id, std::string>& key,
                                              const std::string& fingerprint) const {
    const auto stored = data_.answers.find(key);
    if (stored == data_.answers.end()) return std::nullopt;
    if (stored->second.fingerprint != fingerprint) return refuse(409, request_id_reused);
    return ApiResponse{stored->second.status, stored->second.answer};
}

// Stores refusals as well as successes: a change refused once is refused again under the same
// number even if it would succeed by now, and the client needs a new number to try again. Reads
// pass through unstored.
ApiResponse SimService::remember(const Admission& admitted, ApiResponse answer) {
    if (admitted.change)
        data_.answers[admitted.key] = StoredAnswer{admitted.fingerprint, answer.status, answer.body, admitted.token_hash};
    return answer;
}

// One lock covers admission, handler and storing the answer, so two copies of a change cannot both
// run: the second waits and then finds the stored answer. The same `now` serves all the steps, so
// they agree on what has expired.
ApiResponse SimService::handle_authenticated(const ApiRequest& request, Handler handler, Access access) {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.now();
    // Comes before admission because a group that closes by `now` no longer gives an expired
    // session its grace.
    advance_world(data_, now);
    auto admitted = admit(request, now, access);
    if (auto* answer = std::get_if<ApiResponse>(&admitted)) return std::move(*answer);
    Admission& a = std::get<Admission>(admitted);
    Context ctx{request, a.user, a.session, now};
    return remember(a, (this->*handler)(ctx));
}

ApiResponse SimService::challenge(const ApiRequest&) {
    std::lock_guard lock(mutex_);
    const TimePoint now = clock_.now();
    // The sweep visits every entry, so it runs only when the map is full. If none has expired, the
    // request is refused rather than pushing out a challenge somebody may be answering.
    if (data_.challenges.size() >= challenge_limit) std::erase_if(data_.challenges, [&](const auto& entry) {
        return now >= entry.second.expires;
    });
    if (data_.challenges.size() >= challenge_limit) return refuse(429, challenge_busy);
    const std::int64_t a = random_between(2, 49);
    const std::int64_t b = random_between(2, 49);
    const std::int64_t op = random_between(0, 2);
    const char* symbol = op == 0 ? "+" : op == 1 ? "-" : "×";
    // A difference may be negative, as in 5 - 9 = -4, which is why parse_answer() takes a minus
    // sign. The largest answer is 49 × 49 = 2401, well within its nine digits.
    const std::int64_t answer = op == 0 ? a + b : op == 1 ? a - b : a * b;
    const std::string id = random_uuid();
    data_.challenges[id] = Challenge{answer, now + timing::challenge_valid};
    return ok({{"challengeId", id},
               {"question", std::to_string(a) + " " + symbol + " " + std::to_string(b) + " = ?"},
               {"expiresAt", iso_utc(now + timing::challenge_valid)}});
}

// The token is passed in because the session record does not hold it.
nlohmann::json SimService::session_record(const User& user, const Session& session, const std::string& token) const {
    return {{"id", user.id},
            {"username", user.username},
            {"permissions", nlohmann::json::array({"TRADE", "ACCOUNT"})},
            {"superAdmin", false},
            {"deviceId", session.device_id},
            {"expiresAt", iso_utc(session.expires)},
            {"token", token}};
}

// Serves both sign-in and registration, in three stages: checks on the body alone, then a check
// under the lock that claims the challenge, then, after hashing without the lock, a second check
// and the changes themselves. Whatever the first locked stage found may be out of date by the last
// one, so it is looked up again there.
ApiResponse SimService::sign_in(const ApiRequest& request, bool registering) {
    const auto& body = request.body;
    if (!body.is_object()) return refuse(400, body_invalid);
    const auto request_id = string_field(body, "requestId");
    if (!request_id || request_id->empty() || request_id->size() > 128) return refuse(400, request_id_missing);
    // The name is trimmed but the password is taken exactly as sent, since spaces may be part of
    // it.
    const std::string username = trimmed(string_field(body, "username").value_or(""));
    const std::string password = string_field(body, "password").value_or("");
    const auto challenge_id = string_field(body, "challengeId");
    const auto answer = parse_answer(trimmed(string_field(body, "answer").value_or("")));
    const std::string device_id = string_field(body, "deviceId").value_or("");
    std::string device_name = trimmed(string_field(body, "deviceName").value_or(""));
    const auto name_length = character_count(device_name);
    // An unusable device name is replaced rather than refused, as it only serves for display.
    if (device_name.empty() || !name_length || *name_length > 100) device_name = "未命名设备";
    const auto password_length = character_count(password);
    if (registering && !valid_username(username)) return refuse(400, username_invalid);
    // Sign-in does not apply the rules for new names; a name that breaks them simply matches no
    // account.
    if (!registering && username.empty()) return refuse(400, credentials_wrong);
    // The minimum of eight characters applies to registration only. Refusals up to this stage
    // touch neither the challenge nor the stored answers, so the client can correct the form and
    // send it again with both.
    if (!password_length || *password_length < (registering ? 8u : 1u) || *password_length > 128)
        return refuse(400, registering ? password_invalid : credentials_wrong);
    if (!valid_device_id(device_id)) return refuse(400, device_invalid);
    if (!challenge_id || challenge_id->empty()) return refuse(400, challenge_missing);

    // No user is known yet, so these answers are filed under user 0, which cannot clash with a
    // real account because identifiers start at 1.
    const std::pair<Id, std::string> key{0, *request_id};
    const std::string fingerprint = request_fingerprint(request.path, body);
    const std::pair<std::string, std::string> claim{*request_id, fingerprint};
    // Stands in for the member of the same name, which needs an admission. Must be called with the
    // lock held.
    auto remember = [&](ApiResponse response) {
        data_.answers[key] = StoredAnswer{fingerprint, response.status, response.body, {}};
        return response;
    };
    // As for the password change, the request is checked under the lock, hashed outside it and
    // checked again before anything changes. The challenge is held for this request while it
    // hashes rather than spent at once, so that a repetition arriving meanwhile passes the
    // first check too and gets the first answer at the second.
    std::uint64_t generation = 0;
    // Stays empty when the name is unknown; the stages below rely on that.
    std::string stored_hash;
    {
        std::lock_guard lock(mutex_);
        generation = generation_;
        // Must come before the challenge is looked up: a completed attempt has removed it, and its
        // repetition would be told that the challenge is unknown instead of getting its answer.
        if (auto replayed = replay(key, fingerprint)) return std::move(*replayed);
        const TimePoint now = clock_.now();
        const auto found = data_.challenges.find(*challenge_id);
        if (found == data_.challenges.end()) return refuse(400, challenge_unknown);
        Challenge& challenge = found->second;
        // Held by another attempt that is hashing: under the same number that is another
        // request for a number already in use.
        if (challenge.claimed_by && *challenge.claimed_by != claim) {
            if (challenge.claimed_by->first == *request_id) return refuse(409, request_id_reused);
            return refuse(400, challenge_unknown);
        }
        // A challenge is good for one attempt, whatever its outcome: one that fails here spends
        // it at once, one that goes on to hashing holds it until it is answered.
        auto refuse_spent = [&](int status, const char* message) {
            // Ends the life of `challenge` and `found`, so neither may be used after a call to
            // this.
            data_.challenges.erase(found);
            return remember(refuse(status, message));
        };
        if (now >= challenge.expires) return refuse_spent(400, challenge_expired);
        // An answer that could not be read as a number counts as wrong and spends the challenge
        // too.
        if (!answer || *answer != challenge.answer) return refuse_spent(400, challenge_wrong);
        const auto existing = data_.user_by_name.find(lower_ascii(username));
        // Spares the hashing when the name is plainly taken; the check that counts is the one
        // under the second lock.
        if (registering && existing != data_.user_by_name.end()) return refuse_spent(409, username_taken);
        if (!registering && existing != data_.user_by_name.end())
            stored_hash = data_.users.at(existing->second).password_hash;
        // From here a different request cannot use the challenge. Its expiry is not checked again,
        // so an attempt that was in time is not lost because hashing ran past the limit.
        challenge.claimed_by = claim;
    }

    // Hashing is slow on purpose; it runs without the lock so that other requests go on.
    std::string new_hash;
    bool verified = false;
    if (registering) {
        new_hash = hash_password(password, options_.password_iterations);
    } else {
        // An unknown user costs as much as a wrong password, so timing does not tell them apart.
        static const std::string decoy = hash_password("decoy-password", default_password_iterations);
        // The verification stands first so that it runs in full even for an unknown user; the
        // second condition then makes the result false whatever the decoy gave.
        verified = verify_password(password, stored_hash.empty() ? decoy : stored_hash) && !stored_hash.empty();
    }

    std::lock_guard lock(mutex_);
    // The new world knows neither the claim nor the user that was checked. The refusal is not
    // remembered.
    if (generation != generation_) return refuse(409, service_reset_message);
    // Two copies of one request may both have been hashing. The first to get here stores its
    // answer and the other returns it, so only one account or session comes of them.
    if (auto replayed = replay(key, fingerprint)) return std::move(*replayed);
    // Removed by its identifier, because the iterator from the first stage may no longer be valid
    // after the lock was given up.
    data_.challenges.erase(*challenge_id);
    // Read afresh because hashing took time; the session's life is counted from here.
    const TimePoint now = clock_.now();
    advance_world(data_, now);
    User* user = nullptr;
    if (registering) {
        // Two registrations of one name, each with its own challenge, can both pass the first
        // check; the later one is stopped here.
        if (data_.user_by_name.contains(lower_ascii(username))) return remember(refuse(409, username_taken));
        User created;
        created.id = data_.new_id();
        created.username = username;
        created.password_hash = new_hash;
        created.created = now;
        created.deposit_address = "0x" + random_hex(20);
        // Drawn again until unused, since the index maps each code to a single user.
        do {
            created.invite_code = random_text(8, invite_alphabet);
        } while (data_.user_by_invite.contains(created.invite_code));
        // Both indexes are filled before the record is moved into the map, as the move takes the
        // invite code's text with it. A std::map does not relocate its elements, so the pointer to
        // the stored user stays good through the insertions that follow.
        data_.user_by_name[lower_ascii(username)] = created.id;
        data_.user_by_invite[created.invite_code] = created.id;
        user = &(data_.users[created.id] = std::move(created));
        // A new simulation account starts with a trial premium balance so that an insured
        // strategy can be tried before the first top-up.
        user->premium_balance = Decimal::from_int(100);
        post_ledger(data_, *user, "模拟体验保费", Decimal::from_int(100), true, now);
        post_reward(data_, *user, "注册奖励", 100, now);
        post_message(data_, user->id, "欢迎使用 Kelo 模拟环境", "系统公告",
                     "本环境仅用于模拟：不接收真实资金，不进行实盘交易。已为你发放 100 USDT 模拟体验保费。", now);
    } else {
        const auto existing = data_.user_by_name.find(lower_ascii(username));
        // The hash is compared with the one that was verified: if the password was changed while
        // this request was hashing, the old password must not open a session.
        if (!verified || existing == data_.user_by_name.end() ||
            data_.users.at(existing->second).password_hash != stored_hash)
            return remember(refuse(401, credentials_wrong));
        user = &data_.users.at(existing->second);
    }

    Device* device = nullptr;
    for (auto& [id, candidate] : data_.devices)
        if (candidate.user_id == user->id && candidate.device_id == device_id) device = &candidate;
    if (!device) {
        // Worked out before the new device is added, which would otherwise count itself. The first
        // device of an account therefore raises no warning.
        const bool has_others = std::any_of(data_.devices.begin(), data_.devices.end(),
                                            [&](const auto& entry) { return entry.second.user_id == user->id; });
        const Id id = data_.new_id();
        device = &(data_.devices[id] = Device{id, user->id, device_id, device_name, now, now, false});
        if (has_others)
            post_message(data_, user->id, "新设备登录提醒", "账户安全",
                         "你的账户在新设备「" + device_name + "」上登录。如非本人操作，请撤销该设备并修改密码。", now);
    }
    device->device_name = device_name;
    device->last_seen = now;
    // A full sign-in brings a revoked device back into use. Its older sessions would come back to
    // life with it, were they not all ended just below.
    device->revoked = false;
    // One live session per account and device: signing in again replaces the previous one.
    for (auto& [hash, session] : data_.sessions)
        if (session.user_id == user->id && session.device_id == device_id) session.ended = true;
    // Made after the older sessions are ended, so that the new one is not caught by that loop. The
    // 32 random bytes become 64 hex characters; the map gets only their hash as its key.
    const std::string token = random_hex(32);
    Session& session = data_.sessions[sha256_hex(token)] =
        Session{user->id, device_id, now, now + timing::session_valid, false};
    // The answer is stored with the session record in it, so a client that lost the reply can
    // repeat the request and receive the same session rather than open another.
    return remember(ok(session_record(*user, session, token)));
}

// Checks a code against the confirmed secret, not a pending one, and uses up its time step on
// success. Once step 100 has been accepted, a code for step 100 or 99 fails and one for 101 can
// pass. A failed attempt changes nothing.
bool SimService::accept_totp(User& user, const std::string& code, TimePoint now) {
    const auto step = match_totp(user.totp_secret, code, unix_seconds(now));
    if (!step || *step <= user.last_totp_step) return false;
    user.last_totp_step = *step;
    return true;
}

}  // namespace kelo::sim
