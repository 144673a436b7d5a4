// The signed-in session kept sealed in session.dpapi, and the public view of it that the page
// may see (everything but the token).
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/client_state.h"
#include "platform/app_paths.h"
#include "storage/protected_store.h"

namespace kelo::storage {

inline constexpr const char* session_unavailable_message = "会话不可用。";
inline constexpr const char* session_unreadable_message = "本机会话数据无法读取";
inline constexpr const char* session_nothing_pending_message = "请先验证登录身份。";
inline constexpr const char* session_mismatch_message = "会话不匹配。";
inline constexpr const char* session_token_invalid_message = "服务端会话凭据格式不正确";
inline constexpr const char* session_unserialisable_message = "本机会话无法保存";
inline constexpr const char* session_unwritable_message = "Windows 安全存储不可用";
inline constexpr const char* session_unremovable_message = "本机会话无法安全清除";

// The deepest nesting of arrays and objects in a stored record that is read; deeper records
// are unreadable. The record is a sign-in answer kept whole, which the gateway accepts up to
// the same depth.
inline constexpr std::size_t session_record_nesting_limit = 512;

// The longest session credential accepted, in UTF-8 bytes.
inline constexpr std::size_t max_token_bytes = 8192;

// The full stored record (token included); the empty object when nothing is stored.
std::expected<nlohmann::json, std::string> load_stored_session(const platform::AppPaths& paths);

// A stored record together with the sealed bytes it was opened from (none when nothing was
// stored), so that a later read can tell whether the file changed in between.
struct StoredSession {
    nlohmann::json record;
    std::optional<std::vector<std::uint8_t>> sealed;
};

// As load_stored_session, keeping the sealed bytes.
std::expected<StoredSession, std::string> read_stored_session(const platform::AppPaths& paths);

// The record stored now, read after `earlier`. A file that still holds exactly the bytes
// `earlier` was opened from holds `earlier`'s record, which is given back without opening
// the file again; any other file is opened and read as load_stored_session reads it.
std::expected<nlohmann::json, std::string> reread_stored_session(const platform::AppPaths& paths,
                                                                 const StoredSession& earlier);

// A new object with those of expiresAt, id, username, permissions, superAdmin and deviceId
// that `record` has, values unchanged; the empty object when `record` is not an object.
nlohmann::json public_session_view(const nlohmann::json& record);

// Exact JSON equality: the same kinds and values throughout. Integers equal integers of the
// same value (signed or unsigned storage alike) but never a number with a fraction part;
// strings compare byte by byte; objects need the same key set.
bool json_exactly_equal(const nlohmann::json& a, const nlohmann::json& b);

// Compact JSON (no whitespace) with object keys in ascending byte order; empty when the value
// cannot be written as JSON text (a string that is not UTF-8, a number that is not finite).
std::optional<std::string> compact_json(const nlohmann::json& value);

std::expected<nlohmann::json, std::string> session_read(const platform::AppPaths& paths);
// Seals the pending sign-in answer into session.dpapi when `session` is exactly its public view.
std::expected<void, std::string> session_save(const platform::AppPaths& paths, core::ClientState& state,
                                              const nlohmann::json& session);
// Empties the pending answer and deletes session.dpapi; also behind the session_clear command.
std::expected<void, std::string> clear_session(const platform::AppPaths& paths, core::ClientState& state);

}  // namespace kelo::storage
