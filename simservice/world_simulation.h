// Moves the simulated operator's world forward in time: pairs whose terminals connect,
// groups that open, trade and close, strategies that open their next group or end, claims
// that pay their daily instalments, orders, withdrawals, payment sources, address reviews
// and appeals. Everything happens lazily, at the times it was scheduled for, whenever the
// service is asked something; nothing runs in the background.
#pragma once

#include <string>

#include "simservice/service_model.h"

namespace kelo::sim::timing {

inline constexpr seconds pair_connect{3};
inline constexpr seconds group_opening{2};
inline constexpr seconds group_closing{1};
inline constexpr seconds next_group_gap{3};
inline constexpr seconds shortest_group{20};
inline constexpr seconds longest_group{50};
inline constexpr seconds group_expiry{60};
// How long a group of the scripted HOLD market stays open: far beyond any session.
inline constexpr std::chrono::hours held_group{24 * 3650};
inline constexpr seconds preview_valid{120};
inline constexpr seconds challenge_valid{120};
inline constexpr std::chrono::hours session_valid{24 * 30};
inline constexpr std::chrono::minutes order_valid{30};
inline constexpr seconds order_confirming{3};
inline constexpr seconds order_applying{3};
inline constexpr seconds source_verification{5};
inline constexpr seconds withdrawal_settlement{10};
inline constexpr seconds address_review{30};
inline constexpr seconds appeal_review{60};
inline constexpr std::chrono::minutes closed_strategy_shown{10};

}  // namespace kelo::sim::timing

namespace kelo::sim {

void advance_world(ServiceData& data, TimePoint now);

// CONNECTED once both simulated terminals have reported, PAIRED before, UNBOUND once removed.
std::string pair_status(const Pair& pair, TimePoint now);
// The group's profit or loss in USD at `t`, in cents.
Decimal group_pnl_at(const Group& group, TimePoint t);
// One side's share of the group's profit or loss at `t`.
Decimal order_pnl_at(const Group& group, const GroupOrder& order, TimePoint t);

// Opens the strategy's next group at `at`, charging its premium when the strategy is insured.
void open_group(ServiceData& data, Strategy& strategy, TimePoint at);
// Starts closing an open group at `at`; a manual close excludes the group from cover.
void begin_closing(Group& group, TimePoint at, const std::string& cause);

inline constexpr const char* ledger_premium = "PREMIUM";
inline constexpr const char* ledger_available = "AVAILABLE";
// Records a change of the premium or the available balance that has already been made.
void post_ledger(ServiceData& data, User& user, const std::string& type, Decimal amount, bool premium_account,
                 TimePoint at);
void post_message(ServiceData& data, Id user_id, const std::string& title, const std::string& type,
                  const std::string& content, TimePoint at);
void post_reward(ServiceData& data, User& user, const std::string& title, std::int64_t points, TimePoint at);

}  // namespace kelo::sim
