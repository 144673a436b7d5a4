// The JSON shapes the client reads, built from the service's records. Amounts are decimal
// texts, identifiers integers, times UTC ISO-8601 texts and statuses upper-case codes.
#pragma once

#include <cstddef>

#include <nlohmann/json.hpp>

#include "simservice/service_model.h"

namespace kelo::sim {

nlohmann::json pair_view(const Pair& pair, TimePoint now);
// The summary of a group inside a strategy card.
nlohmann::json group_summary_view(const Group& group, TimePoint now);
// A group as the records list shows it.
nlohmann::json group_record_view(const Group& group, TimePoint now);
// A group with its orders and its timeline.
nlohmann::json group_detail_view(const Group& group, TimePoint now);
// A strategy card: its open groups and its newest `closed_groups_shown` closed ones, oldest
// first, with `earlierGroups` counting the closed groups left out.
nlohmann::json strategy_view(const ServiceData& data, const Strategy& strategy, TimePoint now);
nlohmann::json order_view(const PremiumOrder& order);
nlohmann::json claim_view(const Claim& claim);
nlohmann::json instalment_view(const Instalment& instalment);

inline constexpr std::size_t closed_groups_shown = 100;

inline constexpr const char* usd_t_contract = "0xfd086bc7cd5c481dcc9c85ebe478a1c0b69fcbb9";
inline constexpr int arbitrum_one = 42161;

}  // namespace kelo::sim

namespace kelo::sim {

// The team level follows the number of directly invited members.
std::string team_level(const ServiceData& data, Id user_id);
std::int64_t team_member_count(const ServiceData& data, Id user_id);

}  // namespace kelo::sim
