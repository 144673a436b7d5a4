// Everything the simulated operator keeps in memory: accounts and sessions, trading pairs,
// strategies and groups, money, insurance, team and inbox. Plain records; the service guards
// them with one lock and the simulation moves them forward in time.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "simservice/decimal.h"
#include "simservice/sim_clock.h"

namespace kelo::sim {

using Id = std::int64_t;

struct User {
    Id id = 0;
    std::string username;
    std::string password_hash;
    TimePoint created;
    Decimal available;
    Decimal premium_balance;
    Decimal frozen;
    std::int64_t points = 0;
    std::vector<std::uint8_t> totp_secret;
    bool totp_enabled = false;
    std::vector<std::uint8_t> pending_totp_secret;
    // The newest authenticator step accepted, so that one code cannot be used twice.
    std::int64_t last_totp_step = -1;
    std::string payout_address;
    std::string pending_payout_address;
    TimePoint address_review_until;
    std::string deposit_address;
    int address_version = 1;
    std::string invite_code;
    std::optional<Id> inviter;
    bool started_a_strategy = false;
    // Set by a test to make the account a shareholder or not whatever the size of its team;
    // empty leaves it to the team rule.
    std::optional<bool> shareholder_override;
};

struct Device {
    Id id = 0;
    Id user_id = 0;
    std::string device_id;
    std::string device_name;
    TimePoint first_seen;
    TimePoint last_seen;
    bool revoked = false;
};

// How long past its expiry a session may still manage the positions that were open when it
// expired, at most.
inline constexpr std::chrono::hours session_grace_limit{24};

// Sessions are found by the SHA-256 of their token; the token itself is not kept.
struct Session {
    Id user_id = 0;
    std::string device_id;
    TimePoint issued;
    TimePoint expires;
    bool ended = false;
};

struct Challenge {
    std::int64_t answer = 0;
    TimePoint expires;
    // Set while a sign-in answered with it is hashing: the request number and the digest of
    // that request. Only repetitions of that request may use the challenge meanwhile.
    std::optional<std::pair<std::string, std::string>> claimed_by;
};

// The first answer given to a change request, replayed for every repetition of its number.
struct StoredAnswer {
    // A keyed digest of the path and body, enough to tell a repetition from another request
    // without keeping the body, which may hold passwords and authenticator codes.
    std::string fingerprint;
    int status = 200;
    nlohmann::json answer;
    // The SHA-256 of the credential the request came with; empty for sign-in. Once that
    // session has ended, its own earlier requests are still replayed to it, so repeating the
    // logout or password change that ended it tells the outcome instead of a bare 401.
    std::string token_hash;
};

struct Pair {
    Id id = 0;
    Id user_id = 0;
    std::string account_a;
    std::string account_b;
    std::string symbol;
    TimePoint created;
    TimePoint connect_at;
    bool removed = false;
};

struct StrategyParams {
    std::string mode;
    std::string direction;
    Decimal lots;
    Decimal stop_loss;
    Decimal take_profit;
    std::int64_t total_groups = 1;
    Id pair_id = 0;
    bool insured = false;
    bool operator==(const StrategyParams&) const = default;
};

struct Preview {
    std::string id;
    Id user_id = 0;
    StrategyParams params;
    std::string account_a, account_b, symbol;
    Decimal premium;
    Decimal coverage;
    TimePoint expires;
    bool used = false;
};

struct Strategy {
    Id id = 0;
    Id user_id = 0;
    Id pair_id = 0;
    StrategyParams params;
    std::string symbol;
    Decimal premium_per_group;
    Decimal coverage_per_group;
    std::string status;  // RUNNING, STOPPED, CLOSE_REQUESTED, CLOSED
    int round = 0;
    TimePoint created;
    TimePoint next_group_at;
    TimePoint closed_at;
    std::vector<Id> groups;
    bool stop_requested = false;
    bool close_all_requested = false;
};

struct GroupOrder {
    std::string side;
    std::int64_t ticket = 0;
    std::string direction;
    std::string status;
};

struct GroupEvent {
    TimePoint at;
    std::string type;
    std::string message;
};

struct Group {
    Id id = 0;
    Id strategy_id = 0;
    Id user_id = 0;
    int round = 1;
    std::string mode;
    std::string symbol;
    std::string direction;
    Decimal lots;
    Decimal stop_loss;
    Decimal take_profit;
    bool insured = false;
    std::string insurance_status;
    Decimal premium;
    Decimal coverage;
    std::string reason;
    std::string status;  // OPENING, RUNNING, CLOSING, CLOSED
    TimePoint created;
    TimePoint opened_at;
    // The simulated market path: where the group ends if nobody intervenes, and when.
    TimePoint planned_close;
    std::string planned_cause;  // TAKE_PROFIT, STOP_LOSS, EXPIRY
    Decimal planned_pnl;
    Decimal swing;
    std::int64_t phase_ms = 0;
    // Set once closing has begun.
    TimePoint closing_at;
    TimePoint closed_at;
    std::string close_cause;
    Decimal final_pnl;
    std::vector<GroupOrder> orders;
    std::vector<GroupEvent> events;
};

// One change of one of a user's two balances. The balance after it is not kept: the world
// moves forward lazily, so rows are not always posted in the order of their times, and the
// ledger sums each account's rows in time order when it is read.
struct LedgerEntry {
    Id id = 0;
    Id user_id = 0;
    std::string type;
    Decimal amount;
    std::string currency = "USDT";
    std::string account;  // PREMIUM (the premium balance) or AVAILABLE (the available balance)
    TimePoint created;
};

struct Message {
    Id id = 0;
    Id user_id = 0;
    std::string title;
    std::string type;
    std::string content;
    bool read = false;
    TimePoint created;
};

struct Reward {
    Id id = 0;
    Id user_id = 0;
    std::string title;
    std::int64_t points = 0;
    std::string status = "ISSUED";
    TimePoint created;
};

struct PremiumOrder {
    Id id = 0;
    Id user_id = 0;
    std::string order_no;
    std::string address;
    int address_version = 1;
    Decimal amount;
    TimePoint created;
    TimePoint expires;
    std::string status;  // PENDING, CONFIRMING, PAID, APPLIED, EXPIRED
    std::string tx_hash;
    std::string reason;
    TimePoint hash_at;
};

struct PaymentSource {
    Id id = 0;
    Id user_id = 0;
    std::string address;
    std::string status;  // PENDING, VERIFIED
    TimePoint created;
    TimePoint verify_at;
};

struct Withdrawal {
    Id id = 0;
    Id user_id = 0;
    Decimal amount;
    std::string address;
    std::string status;  // PENDING, SUCCEEDED
    std::string tx_hash;
    std::string reason;
    TimePoint created;
    TimePoint settle_at;
};

struct Commission {
    Id id = 0;
    Id user_id = 0;
    Id member_id = 0;
    std::string type;
    Decimal amount;
    std::string status = "ISSUED";
    TimePoint created;
};

struct Instalment {
    Id id = 0;
    int period = 0;
    Decimal amount;
    std::string status;  // PENDING, HOLD, PAID
    TimePoint due;
    std::optional<TimePoint> confirmed;
    std::string tx_hash;
    std::string reason;
};

struct Claim {
    Id id = 0;
    Id user_id = 0;
    Id group_id = 0;
    bool eligible = false;
    Decimal amount;
    std::string status;  // APPROVED, REJECTED, REVIEW, SUCCEEDED
    std::string reason;
    TimePoint created;
    bool can_appeal = false;
    TimePoint review_until;
    std::vector<Instalment> instalments;
};

struct StartRecord {
    std::string status;  // PENDING, SUCCEEDED, FAILED
    std::string reason;
    Id strategy_id = 0;
    TimePoint at;
    // A PENDING start is reported SUCCEEDED from this time on, once its first group has opened.
    TimePoint settles_at;
};

struct ServiceData {
    Id next_id = 1;
    std::int64_t next_ticket = 700001;
    Id new_id() { return next_id++; }

    std::map<Id, User> users;
    std::unordered_map<std::string, Id> user_by_name;  // ASCII-lower-cased user name
    std::unordered_map<std::string, Id> user_by_invite;
    std::map<Id, Device> devices;
    std::unordered_map<std::string, Session> sessions;  // by token hash
    std::unordered_map<std::string, Challenge> challenges;
    std::map<std::pair<Id, std::string>, StoredAnswer> answers;  // (user, requestId); user 0 for sign-in
    std::map<std::pair<Id, std::string>, StartRecord> starts;

    std::map<Id, Pair> pairs;
    std::unordered_map<std::string, Preview> previews;
    std::map<Id, Strategy> strategies;
    std::map<Id, Group> groups;

    std::map<Id, LedgerEntry> ledger;
    std::map<Id, Message> messages;
    std::map<Id, Reward> rewards;
    std::map<Id, PremiumOrder> orders;
    std::map<Id, PaymentSource> sources;
    std::map<Id, Withdrawal> withdrawals;
    std::map<Id, Commission> commissions;
    std::map<Id, Claim> claims;
    std::set<std::string> used_tx_hashes;

    // When set (TAKE_PROFIT, STOP_LOSS or EXPIRY), every new group ends that way after the
    // shortest run, on a straight path: tests use it to reach claims and profits on purpose.
    // HOLD keeps every new group open, flat, until it is closed by hand, so that a test can
    // move the clock far ahead with positions still open.
    std::string scripted_outcome;
    // While set, insured previews are not allowed and insured starts are refused.
    bool insurance_paused = false;
};

}  // namespace kelo::sim
