// The session store: the sealed session record, its public view, and the confirmation step
// that moves a pending sign-in answer to disk.
#include "storage/session_store.h"

#include <cmath>
#include <cstdint>
#include <string_view>

#include "base/json_nesting.h"
#include "platform/seal.h"
#include "storage/protected_store.h"

namespace kelo::storage {
namespace {

using nlohmann::json;

std::unexpected<std::string> fail(const char* message) { return std::unexpected(std::string(message)); }

constexpr std::string_view public_keys[] = {"expiresAt", "id", "username", "permissions", "superAdmin", "deviceId"};

// nlohmann keeps non-negative integers as unsigned and negative ones as signed; both are the
// same kind of number here, compared by their mathematical value.
bool integers_equal(const json& a, const json& b) {
    if (a.is_number_unsigned() && b.is_number_unsigned()) {
        return a.get<std::uint64_t>() == b.get<std::uint64_t>();
    }
    if (!a.is_number_unsigned() && !b.is_number_unsigned()) {
        return a.get<std::int64_t>() == b.get<std::int64_t>();
    }
    const json& signed_one = a.is_number_unsigned() ? b : a;
    const json& unsigned_one = a.is_number_unsigned() ? a : b;
    const std::int64_t value = signed_one.get<std::int64_t>();
    return value >= 0 && static_cast<std::uint64_t>(value) == unsigned_one.get<std::uint64_t>();
}

bool holds_only_finite_numbers(const json& value) {
    switch (value.type()) {
    case json::value_t::number_float:
        return std::isfinite(value.get<double>());
    case json::value_t::array:
    case json::value_t::object:
        for (const auto& element : value) {
            if (!holds_only_finite_numbers(element)) {
                return false;
            }
        }
        return true;
    case json::value_t::discarded:
        return false;
    default:
        return true;
    }
}

bool token_acceptable(const json& record) {
    if (!record.is_object()) {
        return false;
    }
    const auto token = record.find("token");
    if (token == record.end() || !token->is_string()) {
        return false;
    }
    const std::size_t bytes = token->get_ref<const std::string&>().size();
    return bytes >= 1 && bytes <= max_token_bytes;
}

std::span<const std::uint8_t> as_bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

bool json_exactly_equal(const json& a, const json& b) {
    if (a.is_number_integer() && b.is_number_integer()) {
        return integers_equal(a, b);
    }
    if (a.type() != b.type()) {
        return false;
    }
    switch (a.type()) {
    case json::value_t::null:
        return true;
    case json::value_t::boolean:
        return a.get<bool>() == b.get<bool>();
    case json::value_t::string:
        return a.get_ref<const std::string&>() == b.get_ref<const std::string&>();
    case json::value_t::number_float:
        return a.get<double>() == b.get<double>();
    case json::value_t::array:
        if (a.size() != b.size()) {
            return false;
        }
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!json_exactly_equal(a[i], b[i])) {
                return false;
            }
        }
        return true;
    case json::value_t::object:
        if (a.size() != b.size()) {
            return false;
        }
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !json_exactly_equal(it.value(), *other)) {
                return false;
            }
        }
        return true;
    case json::value_t::binary:
        return a == b;
    default:
        // A discarded value is the result of a failed parse and equals nothing.
        return false;
    }
}

std::optional<std::string> compact_json(const json& value) {
    if (!holds_only_finite_numbers(value)) {
        return std::nullopt;
    }
    // The default object type is a std::map keyed by std::string, whose ordering compares
    // bytes as unsigned values: keys come out in ascending byte order.
    try {
        return value.dump(-1, ' ', false, json::error_handler_t::strict);
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

json public_session_view(const json& record) {
    json view = json::object();
    if (!record.is_object()) {
        return view;
    }
    for (const std::string_view key : public_keys) {
        if (const auto found = record.find(std::string(key)); found != record.end()) {
            view[std::string(key)] = *found;
        }
    }
    return view;
}

namespace {

// The sealed session file's bytes; none when there is no file.
std::expected<std::optional<std::vector<std::uint8_t>>, std::string> read_sealed_session(
    const platform::AppPaths& paths) {
    const auto path = store_file_path(paths, session_file_name);
    if (!path) {
        return std::unexpected(path.error());
    }
    auto blob = read_file(*path);
    if (!blob) {
        if (blob.error() == FileError::missing) {
            return std::nullopt;
        }
        return fail(session_unreadable_message);
    }
    return std::move(*blob);
}

// Wipes a buffer that held a session record's text, credential included, when it goes out of
// scope.
template <typename Bytes>
class WipedAtEnd {
public:
    explicit WipedAtEnd(Bytes& bytes) : bytes_(bytes) {}
    WipedAtEnd(const WipedAtEnd&) = delete;
    WipedAtEnd& operator=(const WipedAtEnd&) = delete;
    ~WipedAtEnd() { platform::wipe(bytes_.data(), bytes_.size()); }

private:
    Bytes& bytes_;
};

// The record sealed in `sealed`; the empty object for no file.
std::expected<json, std::string> open_session_record(const std::optional<std::vector<std::uint8_t>>& sealed) {
    if (!sealed) {
        return json::object();
    }
    auto plain = unprotect(*sealed);
    if (!plain) {
        return std::unexpected(plain.error());
    }
    const WipedAtEnd wiped(*plain);
    // Bounded like every other JSON text from outside the running client: copying a record
    // nested deeper recurses once per level and would end the client.
    auto record = core::parse_json_within(
        std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()), session_record_nesting_limit);
    if (!record) {
        return fail(session_unreadable_message);
    }
    return std::move(*record);
}

}  // namespace

std::expected<StoredSession, std::string> read_stored_session(const platform::AppPaths& paths) {
    auto sealed = read_sealed_session(paths);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    auto record = open_session_record(*sealed);
    if (!record) {
        return std::unexpected(record.error());
    }
    return StoredSession{std::move(*record), std::move(*sealed)};
}

std::expected<json, std::string> load_stored_session(const platform::AppPaths& paths) {
    auto stored = read_stored_session(paths);
    if (!stored) {
        return std::unexpected(stored.error());
    }
    return std::move(stored->record);
}

std::expected<json, std::string> reread_stored_session(const platform::AppPaths& paths,
                                                       const StoredSession& earlier) {
    auto sealed = read_sealed_session(paths);
    if (!sealed) {
        return std::unexpected(sealed.error());
    }
    // Sealing draws a fresh nonce every time, so the same bytes can only be the same file.
    if (*sealed == earlier.sealed) {
        return earlier.record;
    }
    return open_session_record(*sealed);
}

std::expected<json, std::string> session_read(const platform::AppPaths& paths) {
    auto record = load_stored_session(paths);
    if (!record) {
        return std::unexpected(record.error());
    }
    return public_session_view(*record);
}

std::expected<void, std::string> session_save(const platform::AppPaths& paths, core::ClientState& state,
                                              const json& session) {
    // Everything from here on runs under the lock; an early return releases it and leaves the
    // pending answer in place for a corrected call.
    auto guard = state.pending_session.lock();
    if (!guard) {
        return fail(session_unavailable_message);
    }
    std::optional<json>& pending = **guard;
    if (!pending) {
        return fail(session_nothing_pending_message);
    }
    if (!json_exactly_equal(public_session_view(*pending), session)) {
        return fail(session_mismatch_message);
    }
    if (!token_acceptable(*pending)) {
        return fail(session_token_invalid_message);
    }
    auto text = compact_json(*pending);
    if (!text) {
        return fail(session_unserialisable_message);
    }
    const WipedAtEnd wiped(*text);
    const auto path = store_file_path(paths, session_file_name);
    if (!path) {
        return std::unexpected(path.error());
    }
    const auto blob = protect(as_bytes(*text), *path);
    if (!blob) {
        return std::unexpected(blob.error());
    }
    if (!replace_file(*path, *blob)) {
        return fail(session_unwritable_message);
    }
    pending.reset();
    return {};
}

std::expected<void, std::string> clear_session(const platform::AppPaths& paths, core::ClientState& state) {
    {
        auto guard = state.pending_session.lock();
        if (!guard) {
            return fail(session_unavailable_message);
        }
        (**guard).reset();
    }
    const auto path = store_file_path(paths, session_file_name);
    if (!path) {
        return std::unexpected(path.error());
    }
    // A file that is already gone counts as cleared.
    const auto removed = remove_file(*path);
    if (!removed && removed.error() == FileError::other) {
        return fail(session_unremovable_message);
    }
    return {};
}

}  // namespace kelo::storage
