// The simulated remote trading service: every endpoint under /api/v2, answered from state
// kept in memory for the life of the process. Thread-safe; one lock guards the state, and
// password hashing happens outside it.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "simservice/api_types.h"
#include "simservice/service_model.h"
#include "simservice/sim_clock.h"

namespace kelo::sim {

// The answer to a request that hashed outside the state lock while the service was reset.
inline constexpr const char* service_reset_message = "模拟服务已重置，请重新验证。";

struct ServiceOptions {
    // PBKDF2 iterations for new password hashes.
    int password_iterations = 100'000;
};

class SimService {
public:
    explicit SimService(SimClock& clock, ServiceOptions options = {});

    ApiResponse handle(const ApiRequest& request);
    // Forgets every account and record, as if the process had just started.
    void reset();
    SimClock& clock() { return clock_; }

    // The environment record answered at /health: the simulation record, unless a test has
    // replaced it.
    nlohmann::json health_record() const;
    void set_health_override(std::optional<nlohmann::json> record);
    // Makes every group opened from now on end with `outcome` (TAKE_PROFIT, STOP_LOSS or
    // EXPIRY) on a straight path, or stay open until closed by hand (HOLD); empty returns to
    // the random market. False for anything else.
    bool script_market(const std::string& outcome);
    // Pauses or resumes the insurance business: insured strategies cannot start meanwhile.
    void pause_insurance(bool paused);
    // Makes the named account a shareholder (true) or not (false) whatever its team, or
    // returns it to the team rule (empty). False when there is no such account.
    bool set_shareholder(const std::string& username, std::optional<bool> shareholder);

private:
    // What an authenticated handler works with; the state lock is held throughout.
    struct Context {
        const ApiRequest& request;
        User& user;
        Session& session;
        TimePoint now;
    };
    using Handler = ApiResponse (SimService::*)(Context&);
    // Which sessions a route answers besides those that are current.
    enum class Access {
        // Current sessions only.
        current,
        // Also a session past its expiry that still looks after the positions it left open.
        manages_open_positions,
        // Any session that has not ended: signing out ends it whether it has expired or not.
        ends_session,
    };
    struct Route;
    // An authenticated request let through to its handler, and for a change request the key
    // and fingerprint its answer is kept under.
    struct Admission {
        User& user;
        Session& session;
        std::string token_hash;
        bool change;
        std::pair<Id, std::string> key;
        std::string fingerprint;
    };

    // The checks every authenticated request passes under the state lock before its handler
    // runs: the session and its device (an expired one still passes as the route's access
    // allows), and for a change the body, its request number and an earlier answer to that
    // number. Gives either the answer to send at once or the admission.
    std::variant<ApiResponse, Admission> admit(const ApiRequest& request, TimePoint now, Access access);
    // Whether a session past its expiry still manages open positions at `now`: within the
    // grace limit past its expiry, and only while a group of its account that was open when it
    // expired is still open.
    bool in_grace(const Session& session, TimePoint now) const;
    // Keeps the answer of an admitted change request for its repetitions; passes it through.
    ApiResponse remember(const Admission& admitted, ApiResponse answer);
    // The answer kept under a request number (`key`) for the request with `fingerprint`: its
    // first answer, or a 409 when the number was used for another request; none for a number
    // not answered yet. Work that runs outside the state lock (hashing) asks this once before
    // and once after it, so that a repetition arriving meanwhile gets the first answer too.
    std::optional<ApiResponse> replay(const std::pair<Id, std::string>& key, const std::string& fingerprint) const;
    ApiResponse handle_authenticated(const ApiRequest& request, Handler handler, Access access);
    ApiResponse challenge(const ApiRequest& request);
    ApiResponse sign_in(const ApiRequest& request, bool registering);

    // Accounts and devices.
    ApiResponse me(Context& ctx);
    ApiResponse logout(Context& ctx);
    ApiResponse overview(Context& ctx);
    // Served apart from the other handlers, since it hashes outside the state lock.
    ApiResponse change_password(const ApiRequest& request);
    ApiResponse change_address(Context& ctx);
    ApiResponse totp_setup(Context& ctx);
    ApiResponse totp_confirm(Context& ctx);
    ApiResponse devices(Context& ctx);
    ApiResponse revoke_device(Context& ctx);
    ApiResponse messages(Context& ctx);
    ApiResponse mark_read(Context& ctx);
    ApiResponse rewards(Context& ctx);
    // Trading.
    ApiResponse workspace(Context& ctx);
    ApiResponse group_detail(Context& ctx);
    ApiResponse start_status(Context& ctx);
    ApiResponse calendar(Context& ctx);
    ApiResponse records(Context& ctx);
    ApiResponse register_pair(Context& ctx);
    ApiResponse unpair(Context& ctx);
    ApiResponse preview(Context& ctx);
    ApiResponse start(Context& ctx);
    ApiResponse stop(Context& ctx);
    ApiResponse close_group(Context& ctx);
    ApiResponse close_all(Context& ctx);
    // Money.
    ApiResponse list_orders(Context& ctx);
    ApiResponse order_detail(Context& ctx);
    ApiResponse create_order(Context& ctx);
    ApiResponse list_sources(Context& ctx);
    ApiResponse add_source(Context& ctx);
    ApiResponse submit_hash(Context& ctx);
    ApiResponse ledger(Context& ctx);
    ApiResponse withdrawals(Context& ctx);
    ApiResponse withdraw(Context& ctx);
    // Insurance and team.
    ApiResponse claims(Context& ctx);
    ApiResponse instalments(Context& ctx);
    ApiResponse appeal(Context& ctx);
    ApiResponse team_overview(Context& ctx);
    ApiResponse team_members(Context& ctx);
    ApiResponse team_commissions(Context& ctx);
    ApiResponse team_bind(Context& ctx);

    nlohmann::json session_record(const User& user, const Session& session, const std::string& token) const;
    // Checks a six-digit authenticator code against the enabled secret, once per step.
    bool accept_totp(User& user, const std::string& code, TimePoint now);

    SimClock& clock_;
    ServiceOptions options_;
    std::mutex mutex_;
    ServiceData data_;
    mutable std::mutex health_mutex_;
    std::optional<nlohmann::json> health_override_;
    // Counts resets, so that a sign-in that hashed outside the lock notices one.
    std::uint64_t generation_ = 0;
};

}  // namespace kelo::sim
