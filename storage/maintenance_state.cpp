// Maintenance markers: the active marker `<user>.active` and the pending markers
// `<user>-<request number>.pending`, created empty and flushed, removed when settled.
#include "storage/maintenance_state.h"

#include <string>
#include <system_error>

#include "platform/files.h"
#include "storage/uuid_text.h"

namespace kelo::storage {
namespace {

using nlohmann::json;

// Matched as whole strings, so a longer path that merely begins with one of these is not
// recognised; only the requests prefix below is matched by its beginning.
constexpr std::string_view start_path = "/trading/start";
constexpr std::string_view workspace_path = "/trading/workspace";
constexpr std::string_view requests_prefix = "/trading/requests/";

using Outcome = std::expected<void, MaintenanceError>;

// Turns one user's id into marker paths and creates or removes those files. It keeps only the
// directory and the id as decimal text, so nothing touches the disk until create or remove runs.
class Markers {
public:
    Markers(const std::filesystem::path& app_data_dir, std::uint64_t user_id)
        : directory_(app_data_dir / maintenance_directory_name), user_(std::to_string(user_id)) {}

    std::filesystem::path active() const { return directory_ / (user_ + ".active"); }

    // The name is built from the parsed bytes, not from the caller's text, so a start request and
    // its later recovery reach the same file.
    std::filesystem::path pending(const UuidBytes& request_number) const {
        return directory_ / (user_ + "-" + format_uuid(request_number) + ".pending");
    }

    // Creates the directory with its parents, then the empty marker, flushed before closing.
    Outcome create(const std::filesystem::path& marker) const {
        std::error_code error;
        std::filesystem::create_directories(directory_, error);
        // The checks short-circuit: the marker is attempted only once the directory is known to
        // exist. The overloads taking an error code report failure through it instead of throwing.
        if (error || !std::filesystem::is_directory(directory_, error) ||
            !platform::create_empty_file_flushed(marker)) {
            return std::unexpected(MaintenanceError::file_system);
        }
        return {};
    }

    // A marker that does not exist counts as removed.
    Outcome remove(const std::filesystem::path& marker) const {
        const auto removed = platform::delete_file(marker);
        if (!removed && removed.error() == platform::FileError::other) {
            return std::unexpected(MaintenanceError::file_system);
        }
        return {};
    }

private:
    std::filesystem::path directory_;
    std::string user_;
};

std::optional<UuidBytes> request_number_of_body(const json* body) {
    if (body != nullptr && body->is_object()) {
        const auto found = body->find("requestId");
        if (found != body->end() && found->is_string()) {
            return parse_uuid(found->get_ref<const std::string&>());
        }
    }
    // A missing or non-text requestId is the empty text, which is no request number.
    return std::nullopt;
}

// Without an answer the outcome is still unknown, so only the pending marker is written. With one,
// the start is settled: the active marker replaces the pending one.
Outcome record_start(const Markers& markers, const json* body, const json* answer) {
    const auto request_number = request_number_of_body(body);
    if (!request_number) {
        return std::unexpected(MaintenanceError::invalid_request_number);
    }
    const auto pending = markers.pending(*request_number);
    if (answer == nullptr) {
        return markers.create(pending);
    }
    // Active is created before pending is removed. If the process stops or a call fails in
    // between, both markers remain, rather than none for strategies that may be running.
    if (auto created = markers.create(markers.active()); !created) {
        return created;
    }
    return markers.remove(pending);
}

// SUCCEEDED and PENDING create the active marker and then drop the pending one; FAILED only drops
// the pending one. Any other status, or none, changes nothing and counts as success.
Outcome record_recovery(const Markers& markers, std::string_view request_text, const json& answer) {
    const auto status = answer.is_object() ? answer.find("status") : answer.end();
    if (status == answer.end() || !status->is_string()) {
        return {};
    }
    const std::string& value = status->get_ref<const std::string&>();
    const bool running = value == "SUCCEEDED" || value == "PENDING";
    if (!running && value != "FAILED") {
        return {};
    }
    if (running) {
        if (auto created = markers.create(markers.active()); !created) {
            return created;
        }
    }
    // Parsed only after the status is recognised, so an answer without a usable status succeeds
    // whatever the request text is.
    const auto request_number = parse_uuid(request_text);
    if (!request_number) {
        return std::unexpected(MaintenanceError::invalid_request_number);
    }
    return markers.remove(markers.pending(*request_number));
}

// An empty strategies array removes the active marker and a filled one creates it. An answer
// without such an array proves neither, so the marker stays as it is. Pending markers are not
// touched here.
Outcome record_workspace(const Markers& markers, const json& answer) {
    const auto strategies = answer.is_object() ? answer.find("strategies") : answer.end();
    if (strategies == answer.end() || !strategies->is_array()) {
        return {};
    }
    return strategies->empty() ? markers.remove(markers.active()) : markers.create(markers.active());
}

}  // namespace

std::optional<std::uint64_t> maintenance_user_id(const json& record) {
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto id = record.find("id");
    if (id == record.end()) {
        return std::nullopt;
    }
    // Values built in code may hold a positive whole number as signed; both kinds count.
    if (id->is_number_unsigned()) {
        const auto value = id->get<std::uint64_t>();
        return value == 0 ? std::nullopt : std::optional(value);
    }
    // This test is also true for unsigned numbers, so the unsigned branch must come first: 2^63
    // read as a signed value would turn negative and be rejected.
    if (id->is_number_integer()) {
        const auto value = id->get<std::int64_t>();
        return value <= 0 ? std::nullopt : std::optional(static_cast<std::uint64_t>(value));
    }
    // A number parsed with a fraction part is a float even when whole, so 5.0 ends here too.
    return std::nullopt;
}

std::expected<void, MaintenanceError> record_maintenance_state(const std::filesystem::path& app_data_dir,
                                                               std::uint64_t user_id, std::string_view path,
                                                               const json* body, const json* answer) {
    const Markers markers(app_data_dir, user_id);
    if (path == start_path) {
        return record_start(markers, body, answer);
    }
    // Before sending, when there is no answer yet, only the start path has anything to record. For
    // "/trading/requests/abc" the text handed on is "abc".
    if (answer != nullptr && path.starts_with(requests_prefix)) {
        return record_recovery(markers, path.substr(requests_prefix.size()), *answer);
    }
    if (answer != nullptr && path == workspace_path) {
        return record_workspace(markers, *answer);
    }
    return {};
}

}  // namespace kelo::storage
