// The signed-in session kept sealed in session.dpapi, and the public view of it that the page
// may see (everything but the token).
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "core/client_state.h"
#include "platform/app_paths.h"

namespace kelo::storage {

inline constexpr const char* session_unavailable_message = "会话不可用。";

// The full stored record (token included); the empty object when nothing is stored.
std::expected<nlohmann::json, std::string> load_stored_session(const platform::AppPaths& paths);

// The value without its token.
nlohmann::json public_session_view(const nlohmann::json& record);

// Exact JSON equality: integers never equal numbers with a fraction, key sets compared exactly.
bool json_exactly_equal(const nlohmann::json& a, const nlohmann::json& b);

// Compact JSON with object keys in ascending byte order.
std::string compact_json(const nlohmann::json& value);

std::expected<nlohmann::json, std::string> session_read(const platform::AppPaths& paths);
std::expected<void, std::string> session_save(const platform::AppPaths& paths, core::ClientState& state,
                                              const nlohmann::json& session);
// Also behind the session_clear command.
std::expected<void, std::string> clear_session(const platform::AppPaths& paths, core::ClientState& state);

}  // namespace kelo::storage
