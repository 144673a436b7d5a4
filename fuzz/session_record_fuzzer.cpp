// The session and marker record parsers: any text sealed into session.dpapi, as a file sealed
// here but written by another version or damaged before sealing would be. Reading it gives
// either the unreadable sentence (for text that is not one JSON value or nests too deep) or the
// public view of exactly that value, with no token. The same value as the answer of the
// hand-over paths sets the markers as its members say, and the user id is read only from a
// whole number id from 1 up. The view, the user id and the request number are checked against
// models written here from the record's rules, not from the code that reads it.
#include <filesystem>
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "base/json_nesting.h"
#include "fuzz/fuzz_client.h"
#include "storage/maintenance_state.h"

namespace {

using nlohmann::json;

bool marker_exists(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

// The public view: of an object's members, those named expiresAt, id, username, permissions,
// superAdmin and deviceId, values as they are; of anything else, the empty object.
json modelled_view(const json& record) {
    static const std::set<std::string> shown = {"expiresAt", "id", "username", "permissions", "superAdmin", "deviceId"};
    json view = json::object();
    if (record.is_object()) {
        for (const auto& [key, value] : record.items()) {
            if (shown.contains(key)) {
                view[key] = value;
            }
        }
    }
    return view;
}

// The same value, number kinds included: 7 and 7.0 are written apart.
bool same_text(const json& a, const json& b) {
    return a.dump(-1, ' ', false, json::error_handler_t::replace) == b.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A request number in its written form (lower-case, hyphenated) when `text` is one of the
// accepted forms: 36 characters hyphenated 8-4-4-4-12, 32 digits, the hyphenated form in
// braces or after "urn:uuid:", digits and prefix in either case.
std::optional<std::string> modelled_request_number(const std::string& text) {
    // The longest accepted form has 45 characters; the length test also keeps the regular
    // expression off long texts, which it matches recursively.
    if (text.size() > 45) {
        return std::nullopt;
    }
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    static const std::regex forms(
        "(?:urn:uuid:|\\{)?([0-9a-f]{8})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{4})-([0-9a-f]{12})\\}?"
        "|([0-9a-f]{8})([0-9a-f]{4})([0-9a-f]{4})([0-9a-f]{4})([0-9a-f]{12})",
        std::regex::ECMAScript | std::regex::optimize);
    std::smatch match;
    if (!std::regex_match(lower, match, forms)) {
        return std::nullopt;
    }
    const bool braces_open = lower.starts_with("{");
    const bool braces_close = lower.ends_with("}");
    if (braces_open != braces_close) {
        return std::nullopt;
    }
    const int first = match[1].matched ? 1 : 6;
    return match[first].str() + "-" + match[first + 1].str() + "-" + match[first + 2].str() + "-" +
           match[first + 3].str() + "-" + match[first + 4].str();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static kelo::fuzz::FuzzClient client;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    client.store_session_text(text);

    const auto expected = kelo::core::parse_json_within(text, kelo::storage::session_record_nesting_limit);
    const auto view = kelo::storage::session_read(*client.paths);
    if (!expected) {
        KELO_FUZZ_CHECK(!view && view.error() == kelo::storage::session_unreadable_message,
                        "a record that is not JSON is unreadable");
        return 0;
    }
    KELO_FUZZ_CHECK(view.has_value(), "a JSON record is read");
    KELO_FUZZ_CHECK(view->is_object() && !view->contains("token"), "the view is an object without the token");
    KELO_FUZZ_CHECK(same_text(*view, modelled_view(*expected)), "the view is that of the stored value");

    const auto user = kelo::storage::maintenance_user_id(*expected);
    const json id = expected->is_object() && expected->contains("id") ? (*expected)["id"] : json();
    const bool whole = (id.is_number_unsigned() || id.is_number_integer()) && !id.is_number_float();
    const bool positive = whole && (id.is_number_unsigned() ? id.get<std::uint64_t>() > 0 : id.get<std::int64_t>() > 0);
    KELO_FUZZ_CHECK(user.has_value() == positive, "a user id is read exactly from a whole number from 1");
    if (user) {
        KELO_FUZZ_CHECK(*user == id.get<std::uint64_t>(), "the user id is the record's");
    }

    // The value as the answer of the workspace: the active marker follows its strategies.
    const auto dir = client.app_data_dir();
    const auto active = dir / kelo::storage::maintenance_directory_name / "42.active";
    const bool had_active = marker_exists(active);
    const auto recorded =
        kelo::storage::record_maintenance_state(dir, 42, "/trading/workspace", nullptr, &*expected);
    KELO_FUZZ_CHECK(recorded.has_value(), "the workspace answer is recorded");
    const json strategies = expected->is_object() && expected->contains("strategies") ? (*expected)["strategies"] : json();
    const bool want_active = strategies.is_array() ? !strategies.empty() : had_active;
    KELO_FUZZ_CHECK(marker_exists(active) == want_active, "the active marker follows the strategies");

    // The value as the body of a start about to be sent: a pending marker exactly for a body
    // whose requestId is a request number.
    const json request_id = expected->is_object() && expected->contains("requestId") ? (*expected)["requestId"] : json();
    const auto number = request_id.is_string() ? modelled_request_number(request_id.get<std::string>()) : std::nullopt;
    const auto started = kelo::storage::record_maintenance_state(dir, 42, "/trading/start", &*expected, nullptr);
    KELO_FUZZ_CHECK(started.has_value() == number.has_value(), "a start is recorded exactly with a request number");
    if (number) {
        const auto pending = dir / kelo::storage::maintenance_directory_name / ("42-" + *number + ".pending");
        KELO_FUZZ_CHECK(marker_exists(pending), "the start's pending marker exists");
        std::filesystem::remove(pending);
    }
    return 0;
}
