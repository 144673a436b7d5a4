// Maintenance markers: the user-id rule, the marker state table for every hand-over path and
// call shape, request-number forms, file-system failures and empty flushed markers.
#include "storage/maintenance_state.h"

#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "tests/storage/store_test_fixture.h"

namespace kelo::storage {
namespace {

using nlohmann::json;
using testing::bytes_of;
using testing::file_bytes;
using testing::write_bytes;

TEST(MaintenanceUserId, TakesOnlyWholeNumbersFromOneUpward) {
    // One record and the id expected from it. An empty `user` means the record names no usable
    // user, whether the id is absent, of another type or out of range.
    struct Case {
        const char* name;
        json record;
        std::optional<std::uint64_t> user;
    };
    // Parsed text gives positive numbers unsigned storage, while a number built from a C++ `int`
    // gets signed storage. The case with 5 therefore covers a second path: a check for unsigned
    // storage alone would pass the parsed cases and refuse this one.
    const Case cases[] = {
        {"seven", json::parse(R"({"id":7})"), 7},
        {"one", json::parse(R"({"id":1})"), 1},
        {"largest unsigned", json::parse(R"({"id":18446744073709551615})"), 18446744073709551615u},
        {"signed storage from code", json{{"id", 5}}, 5},
        {"zero", json::parse(R"({"id":0})"), std::nullopt},
        {"negative", json::parse(R"({"id":-7})"), std::nullopt},
        {"fraction", json::parse(R"({"id":7.5})"), std::nullopt},
        {"whole number written with a fraction", json::parse(R"({"id":7.0})"), std::nullopt},
        {"exponent form", json::parse(R"({"id":7e0})"), std::nullopt},
        {"beyond 64 bits", json::parse(R"({"id":18446744073709551616})"), std::nullopt},
        {"string", json::parse(R"({"id":"7"})"), std::nullopt},
        {"boolean", json::parse(R"({"id":true})"), std::nullopt},
        {"null", json::parse(R"({"id":null})"), std::nullopt},
        {"missing", json::parse(R"({"username":"trader"})"), std::nullopt},
        {"not an object", json::parse(R"([{"id":7}])"), std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(maintenance_user_id(c.record), c.user) << c.name;
    }
}

// The canonical spelling, lower case with hyphens. Marker file names contain this form whichever
// spelling the call used, so a start and its later recovery query meet at the same file.
constexpr const char* request = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff";
constexpr const char* request_upper = "0F1E2D3C-4B5A-4978-8695-A4B3C2D1E0FF";
// A pending marker is named after user and request, so one user can have several at once. The
// active marker carries the user alone, so there is at most one for each user.
const std::string pending = std::string("7-") + request + ".pending";
const std::string active = "7.active";
const std::string recovery_path = std::string("/trading/requests/") + request;

// File-system errors have no value here because they need a prepared obstacle on disk; a separate
// test below covers them.
enum class Result { ok, invalid };

// One row of the state table: the markers on disk, one call for user 7, and what the call returns
// and leaves behind. `result` and `after` are checked independently, since a call can report an
// invalid number and still have changed the markers.
struct MarkerCase {
    const char* name;
    // Markers present before the call; empty with `directory_exists` false means no directory.
    std::set<std::string> before;
    bool directory_exists;
    std::string path;
    // An absent value reaches the tested function as a null pointer. A start without an answer is
    // about to be sent; the same start with an answer has been accepted.
    std::optional<json> body;
    std::optional<json> answer;
    Result result;
    // Markers after the call; no value means the directory must still not exist.
    std::optional<std::set<std::string>> after;
};

// The outer braces hold two key-value pairs, so the library builds an object and not an array.
// `pairId` stands for the other fields of a real body, which must not disturb the marker.
json start_body(const std::string& request_id) { return {{"requestId", request_id}, {"pairId", 3}}; }

// Builds the table grouped by kind of call. Starts write a pending marker before sending and trade
// it for the active one once answered; recovery answers settle a pending marker by status; a
// workspace answer sets or clears the active marker by whether its list has entries.
std::vector<MarkerCase> marker_cases() {
    // An existing but empty directory. It differs from `std::nullopt` in the last column, which
    // demands that no directory was created.
    const std::set<std::string> none;
    // User 8 holds a pending marker for the very same request number. A removal that matched on
    // the request alone would delete it, and the rows using this set would then fail.
    const std::set<std::string> others = {"8.active", std::string("8-") + request + ".pending"};
    // Takes its argument by value, so adding user 8's markers changes just the copy that is
    // returned.
    auto with_others = [&](std::set<std::string> markers) {
        markers.insert(others.begin(), others.end());
        return markers;
    };
    // The order of steps shows in the rows with a bad number. An answered start with "x" is
    // refused before anything changes, so the pending marker stays and no active one appears. A
    // recovery of "abc" with SUCCEEDED is refused too, yet leaves "7.active" behind: the active
    // marker does not depend on the number. With status RUNNING the bad number is not even
    // reported, because there is nothing to update.
    return {
        // Before sending a start.
        {"start about to be sent", none, false, "/trading/start", start_body(request), std::nullopt, Result::ok,
         std::set{pending}},
        {"start in upper case", none, false, "/trading/start", start_body(request_upper), std::nullopt, Result::ok,
         std::set{pending}},
        {"start with bare digits", none, false, "/trading/start", start_body("0f1e2d3c4b5a49788695a4b3c2d1e0ff"),
         std::nullopt, Result::ok, std::set{pending}},
        {"start in braces", none, false, "/trading/start", start_body(std::string("{") + request + "}"), std::nullopt,
         Result::ok, std::set{pending}},
        {"start as urn", none, false, "/trading/start", start_body(std::string("URN:UUID:") + request_upper),
         std::nullopt, Result::ok, std::set{pending}},
        {"start with a number that is no UUID", none, false, "/trading/start", start_body("start-1"), std::nullopt,
         Result::invalid, std::nullopt},
        {"start without requestId", none, false, "/trading/start", json{{"pairId", 3}}, std::nullopt, Result::invalid,
         std::nullopt},
        {"start with a non-text requestId", none, false, "/trading/start", json{{"requestId", 7}}, std::nullopt,
         Result::invalid, std::nullopt},
        {"start without body", none, false, "/trading/start", std::nullopt, std::nullopt, Result::invalid,
         std::nullopt},
        {"start with another user's markers", others, true, "/trading/start", start_body(request), std::nullopt,
         Result::ok, with_others({pending})},

        // After a 2xx answer to a start.
        {"start answered", {pending}, true, "/trading/start", start_body(request), json{{"ok", true}}, Result::ok,
         std::set{active}},
        {"start answered without a pending marker", none, false, "/trading/start", start_body(request),
         json::object(), Result::ok, std::set{active}},
        {"start answered leaves other users alone", with_others({pending}), true, "/trading/start",
         start_body(request), json::object(), Result::ok, with_others({active})},
        {"start answered with a bad number", {pending}, true, "/trading/start", start_body("x"), json::object(),
         Result::invalid, std::set{pending}},

        // Recovery answers, including the 4xx start recorded as failed.
        {"recovery failed", {pending}, true, recovery_path, std::nullopt, json{{"status", "FAILED"}}, Result::ok,
         none},
        {"recovery failed keeps the active marker", {pending, active}, true, recovery_path, std::nullopt,
         json{{"status", "FAILED"}}, Result::ok, std::set{active}},
        {"recovery succeeded", {pending}, true, recovery_path, std::nullopt, json{{"status", "SUCCEEDED"}}, Result::ok,
         std::set{active}},
        {"recovery still pending", {pending}, true, recovery_path, std::nullopt, json{{"status", "PENDING"}},
         Result::ok, std::set{active}},
        {"recovery in upper case", {pending}, true, std::string("/trading/requests/") + request_upper, std::nullopt,
         json{{"status", "FAILED"}}, Result::ok, none},
        {"recovery of bare digits", {pending}, true, "/trading/requests/0f1e2d3c4b5a49788695a4b3c2d1e0ff",
         std::nullopt, json{{"status", "SUCCEEDED"}}, Result::ok, std::set{active}},
        {"recovery with an unknown status", {pending}, true, recovery_path, std::nullopt, json{{"status", "RUNNING"}},
         Result::ok, std::set{pending}},
        {"recovery with a lower-case status", {pending}, true, recovery_path, std::nullopt,
         json{{"status", "failed"}}, Result::ok, std::set{pending}},
        {"recovery with a non-text status", {pending}, true, recovery_path, std::nullopt, json{{"status", 1}},
         Result::ok, std::set{pending}},
        {"recovery without status", {pending}, true, recovery_path, std::nullopt, json::object(), Result::ok,
         std::set{pending}},
        {"recovery answer not an object", {pending}, true, recovery_path, std::nullopt, json::array({"FAILED"}),
         Result::ok, std::set{pending}},
        {"recovery of a bad number failed", none, false, "/trading/requests/abc", std::nullopt,
         json{{"status", "FAILED"}}, Result::invalid, std::nullopt},
        {"recovery of a bad number succeeded", none, false, "/trading/requests/abc", std::nullopt,
         json{{"status", "SUCCEEDED"}}, Result::invalid, std::set{active}},
        {"recovery of a bad number, unknown status", none, false, "/trading/requests/abc", std::nullopt,
         json{{"status", "RUNNING"}}, Result::ok, std::nullopt},
        {"recovery with a query string", {pending}, true, recovery_path + "?x=1", std::nullopt,
         json{{"status", "FAILED"}}, Result::invalid, std::set{pending}},
        {"recovery about to be sent", {pending}, true, recovery_path, std::nullopt, std::nullopt, Result::ok,
         std::set{pending}},

        // Workspace answers.
        {"workspace with strategies", none, false, "/trading/workspace", std::nullopt,
         json{{"strategies", json::array({json{{"id", 1}}})}}, Result::ok, std::set{active}},
        {"workspace with no strategies", with_others({active}), true, "/trading/workspace", std::nullopt,
         json{{"strategies", json::array()}}, Result::ok, others},
        {"workspace with no strategies and no marker", none, false, "/trading/workspace", std::nullopt,
         json{{"strategies", json::array()}}, Result::ok, std::nullopt},
        {"workspace without strategies", {active}, true, "/trading/workspace", std::nullopt, json{{"groups", 1}},
         Result::ok, std::set{active}},
        {"workspace with strategies not a list", {active}, true, "/trading/workspace", std::nullopt,
         json{{"strategies", json::object()}}, Result::ok, std::set{active}},
        {"workspace about to be sent", {active}, true, "/trading/workspace", std::nullopt, std::nullopt, Result::ok,
         std::set{active}},

        // Paths compared whole, query included.
        {"start with a query", none, false, "/trading/start?x=1", start_body(request), std::nullopt, Result::ok,
         std::nullopt},
        {"workspace with a query", {active}, true, "/trading/workspace?full=1", std::nullopt,
         json{{"strategies", json::array()}}, Result::ok, std::set{active}},
        {"other path", {active}, true, "/trading/groups", std::nullopt, json{{"strategies", json::array()}},
         Result::ok, std::set{active}},
    };
}

// Runs the real function against a temporary home and reads the result back from disk, so the
// tests depend on file names and sizes and not on internal state.
class MaintenanceMarkers : public ::testing::Test {
protected:
    std::filesystem::path app_dir() const { return home.app_data_dir(testing::test_application_id); }
    std::filesystem::path directory() const { return app_dir() / "maintenance"; }

    // Lists names without descending into folders, as a set because the file system promises no
    // order. The iterator throws when the directory is missing, so callers must know that it
    // exists.
    std::set<std::string> markers() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory())) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    // Turns the optionals of the tables into the pointers the function takes. The pointers refer
    // into the caller's arguments and are good for the duration of the call.
    std::expected<void, MaintenanceError> record(std::uint64_t user, const std::string& path,
                                                 const std::optional<json>& body, const std::optional<json>& answer) {
        return record_maintenance_state(app_dir(), user, path, body ? &*body : nullptr, answer ? &*answer : nullptr);
    }

    // Each test gets a new fixture object and so its own home. Cases looping inside one test share
    // it, which is why those loops delete the application directory first.
    test::TempHome home;
};

// Prepares the disk, makes one call and compares both the outcome and the complete set of markers,
// so an unexpected extra file fails as surely as a missing one.
TEST_F(MaintenanceMarkers, FollowTheStateTableForEveryHandOverCall) {
    for (const auto& c : marker_cases()) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row left. Deleting a directory that does not exist is no error,
        // so this also works for the first row.
        std::filesystem::remove_all(app_dir());
        if (c.directory_exists) {
            std::filesystem::create_directories(directory());
        }
        // Opening a file does not create its folder, so a row that lists markers must also set
        // `directory_exists`.
        for (const auto& name : c.before) {
            write_bytes(directory() / name, {});
        }

        const auto outcome = record(7, c.path, c.body, c.answer);
        switch (c.result) {
        case Result::ok:
            EXPECT_TRUE(outcome.has_value());
            break;
        case Result::invalid:
            // Has to stop the test, because reading `error()` from a result that holds a value is
            // undefined.
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), MaintenanceError::invalid_request_number);
            break;
        }
        if (c.after) {
            // Asserted first, since listing a missing directory would throw and hide which
            // expectation failed.
            ASSERT_TRUE(std::filesystem::is_directory(directory()));
            EXPECT_EQ(markers(), *c.after);
            for (const auto& name : markers()) {
                EXPECT_EQ(std::filesystem::file_size(directory() / name), 0u) << name;
            }
        } else {
            // A call with nothing to record must not create the directory as a side effect, for
            // example an empty workspace on a fresh installation.
            EXPECT_FALSE(std::filesystem::exists(directory()));
        }
    }
}

// Chains three calls on the same directory, where the table checks single calls from prepared
// states: each step has to work from what the one before really wrote.
TEST_F(MaintenanceMarkers, AStartThatTimesOutIsSettledByItsRecoveryQuery) {
    ASSERT_TRUE(record(7, "/trading/start", start_body(request_upper), std::nullopt).has_value());
    // The request was sent in upper case, but the file name is in lower case.
    EXPECT_EQ(markers(), std::set{pending});
    // No answer arrives; the page later asks for the request in either case.
    ASSERT_TRUE(record(7, std::string("/trading/requests/") + request_upper, std::nullopt,
                       json{{"status", "PENDING"}})
                    .has_value());
    // PENDING counts as a start that may be running, so the user becomes active and the pending
    // marker goes.
    EXPECT_EQ(markers(), std::set{active});
    ASSERT_TRUE(record(7, "/trading/workspace", std::nullopt, json{{"strategies", json::array()}}).has_value());
    // The directory itself outlives its last marker; otherwise this listing would throw.
    EXPECT_TRUE(markers().empty());
}

// A marker says everything by its name, so leftover content must be truncated and not kept when
// the file already exists.
TEST_F(MaintenanceMarkers, CreatingAMarkerOverAnExistingFileLeavesItEmpty) {
    std::filesystem::create_directories(directory());
    write_bytes(directory() / active, bytes_of("left over"));
    // The list entry is a bare 1 and not a strategy object: a list that is not empty is enough,
    // whatever it holds.
    ASSERT_TRUE(record(7, "/trading/workspace", std::nullopt, json{{"strategies", json::array({1})}}).has_value());
    EXPECT_TRUE(file_bytes(directory() / active).empty());
}

// Places an obstacle where a marker or its directory belongs and expects the file-system error,
// not success and not the invalid-number error. The calls themselves are well formed, so the
// obstacle is the sole reason to fail.
TEST_F(MaintenanceMarkers, FileSystemFailuresStopTheUpdate) {
    struct Case {
        const char* name;
        // Given the maintenance directory's path.
        std::function<void(const std::filesystem::path&)> prepare;
        std::string path;
        std::optional<json> body;
        std::optional<json> answer;
    };
    // Creates the parents but puts a regular file at the directory's own path, so neither creating
    // the directory nor reaching a marker below it can work.
    const auto file_as_directory = [](const std::filesystem::path& directory) {
        std::filesystem::create_directories(directory.parent_path());
        write_bytes(directory, bytes_of("a file where the directory belongs"));
    };
    // Returns a preparation step that keeps its own copy of the name. The inner folder "inside"
    // matters: an ordinary remove call deletes an empty directory, but not one with something in
    // it.
    const auto folder_as_marker = [](const std::string& name) {
        return [name](const std::filesystem::path& directory) {
            std::filesystem::create_directories(directory / name / "inside");
        };
    };
    // Removing a marker that is simply absent succeeds in the state table. The removal rows here
    // must fail instead, so the function has to tell "nothing there" from "could not remove".
    const Case cases[] = {
        {"pending marker below a file", file_as_directory, "/trading/start", start_body(request), std::nullopt},
        {"active marker below a file", file_as_directory, "/trading/start", start_body(request), json::object()},
        {"removal below a file", file_as_directory, recovery_path, std::nullopt, json{{"status", "FAILED"}}},
        {"pending marker is a folder", folder_as_marker(pending), "/trading/start", start_body(request),
         std::nullopt},
        {"pending marker to remove is a folder", folder_as_marker(pending), "/trading/start", start_body(request),
         json::object()},
        {"active marker to remove is a folder", folder_as_marker(active), "/trading/workspace", std::nullopt,
         json{{"strategies", json::array()}}},
        {"active marker to create is a folder", folder_as_marker(active), recovery_path, std::nullopt,
         json{{"status", "SUCCEEDED"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(app_dir());
        // Runs after the clean-up, so each obstacle stands alone in an otherwise empty application
        // directory.
        c.prepare(directory());
        const auto outcome = record(7, c.path, c.body, c.answer);
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), MaintenanceError::file_system);
    }
}

// Starts without even the data home and uses the largest user id. All 20 digits must appear in the
// file name; passing through a signed type would turn this id into -1.
TEST_F(MaintenanceMarkers, TheDirectoryIsMadeWithItsParents) {
    ASSERT_FALSE(std::filesystem::exists(home.data_home()));
    ASSERT_TRUE(record(18446744073709551615u, "/trading/start", start_body(request), std::nullopt).has_value());
    EXPECT_EQ(markers(), std::set<std::string>{std::string("18446744073709551615-") + request + ".pending"});
}

}  // namespace
}  // namespace kelo::storage
