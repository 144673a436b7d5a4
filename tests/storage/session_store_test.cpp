// The session store: exact equality, compact sorted JSON, the public view, reading the sealed
// record, the confirmation step with its failures, clearing, the unusable lock, and reads
// that overlap replacements.
#include "storage/session_store.h"

#include <atomic>
#include <functional>
#include <limits>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/environment.h"
#include "storage/protected_store.h"
#include "tests/storage/store_test_fixture.h"
#include "tests/support/platform_cases.h"

namespace kelo::storage {
namespace {

using nlohmann::json;
using testing::bytes_of;
using testing::file_bytes;
using testing::StoreTest;
using testing::write_bytes;
using testing::write_sealed;

// Exercises saving, reading and clearing one session record that is kept sealed in a file, mostly
// through a fixture with its own temporary home and ClientState. A sign-in answer goes into the
// lock-guarded pending slot; session_save compares the caller's view with the public part of that
// answer, then seals the whole answer to disk and empties the slot. load_stored_session gives back
// the whole record, session_read its public keys, and clear_session drops both slot and file. A
// test has to fill the slot before a save that should succeed, because success uses the answer up
// while the failures tested here leave it in place.
json sign_in_answer(const std::string& token = "token-1") {
    return {{"id", 7},
            {"username", "trader"},
            {"permissions", json::array({"trade", "view"})},
            {"superAdmin", false},
            {"deviceId", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"},
            {"expiresAt", "2030-01-01T00:00:00Z"},
            {"token", token},
            {"refreshHint", {{"nested", 1.5}}}};
}

// GoogleTest builds a new fixture object for each test, so a pending answer, or a slot poisoned by
// one test, does not reach the next.
class SessionStore : public StoreTest {
protected:
    std::filesystem::path session_file() const { return store_dir() / "session.dpapi"; }

    // The guard is a temporary that dies at the end of the statement, so the lock is free again
    // when a following session_save needs it. Keeping the guard in a variable here would hold it
    // longer.
    void set_pending(const json& answer) { **state.pending_session.lock() = answer; }
    // Returns a copy, so callers compare after the lock is released. Comparing the result with a
    // json value also checks presence: an empty optional is unequal to any answer.
    std::optional<json> pending() { return **state.pending_session.lock(); }

    // The ASSERT leaves this helper only, not the calling test, which goes on with its next line.
    // It is still needed here, as error() may be read only when the save failed.
    void expect_save_fails(const json& view, const std::string& message) {
        const auto saved = session_save(*paths, state, view);
        ASSERT_FALSE(saved.has_value());
        EXPECT_EQ(saved.error(), message);
    }

    // Makes the pending slot unusable the way a failing holder would: an exception unwinds
    // through its guard.
    void poison_pending_slot() {
        try {
            // The guard needs a name so that it is still alive at the throw. An unnamed one would
            // be released at the end of this line, and the exception would then unwind past an
            // unlocked slot and poison nothing.
            auto guard = state.pending_session.lock();
            throw std::runtime_error("holder failed");
        } catch (const std::runtime_error&) {
        }
        // Confirms the precondition, so that a later "unavailable" result is known to come from
        // the poisoned lock.
        ASSERT_TRUE(state.pending_session.poisoned());
    }

    core::ClientState state;
};

// The library's own == treats 1 and 1.0 as equal, which is too loose for confirming a session.
// These cases pin down the stricter comparison that session_save relies on.
TEST(JsonExactEquality, ComparesKindsAndValuesExactly) {
    struct Case {
        const char* name;
        json a;
        json b;
        bool equal;
    };
    // Storage type and value are separate matters here. Parsing "5" stores an unsigned number
    // while json(std::int64_t{5}) stores a signed one, yet they must match. In contrast, -1 and
    // 18446744073709551615 share one 64-bit pattern, so a comparison that merely casts one side
    // would wrongly call them equal. Strings are compared without Unicode normalisation: "é" as
    // one code point differs from "e" followed by a combining accent.
    const Case cases[] = {
        {"same integer", json::parse("7"), json::parse("7"), true},
        {"integer and fraction", json::parse("1"), json::parse("1.0"), false},
        {"fraction and fraction", json::parse("1.0"), json::parse("1.0"), true},
        {"different fractions", json::parse("1.5"), json::parse("1.25"), false},
        {"negative integers", json::parse("-3"), json::parse("-3"), true},
        {"unsigned and signed storage of one value", json::parse("5"), json(std::int64_t{5}), true},
        {"negative and huge unsigned", json(std::int64_t{-1}), json(std::uint64_t{18446744073709551615u}), false},
        {"largest unsigned", json::parse("18446744073709551615"), json::parse("18446744073709551615"), true},
        {"strings byte by byte", json("é"), json("e\xcc\x81"), false},
        {"string case", json("a"), json("A"), false},
        {"same strings", json("会话"), json("会话"), true},
        {"null and false", json(nullptr), json(false), false},
        {"true and one", json(true), json::parse("1"), false},
        {"booleans", json(true), json(true), true},
        {"array order", json::parse("[1,2]"), json::parse("[2,1]"), false},
        {"array length", json::parse("[1,2]"), json::parse("[1,2,3]"), false},
        {"empty object and array", json::object(), json::array(), false},
        {"extra key", json::parse(R"({"a":1})"), json::parse(R"({"a":1,"b":2})"), false},
        {"null member and missing member", json::parse(R"({"a":null})"), json::object(), false},
        {"nested fraction", json::parse(R"({"a":[{"b":2}]})"), json::parse(R"({"a":[{"b":2.0}]})"), false},
        {"nested equal", json::parse(R"({"a":[{"b":2,"c":"x"}]})"), json::parse(R"({"a":[{"c":"x","b":2}]})"), true},
        {"number and its text", json::parse("7"), json("7"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_exactly_equal(c.a, c.b), c.equal) << c.name;
        // Each pair is tried both ways round, because mixed kinds, such as signed against
        // unsigned, could take a different branch for each order.
        EXPECT_EQ(json_exactly_equal(c.b, c.a), c.equal) << c.name << " (swapped)";
    }
}

TEST(CompactJson, WritesNoWhitespaceAndKeysInAscendingByteOrder) {
    const json value = json::parse(R"({"b":1,"a":{"d":[1, 2.5],"c":"x y"},"Z":true,"é":null,"_":-3})");
    // Order follows byte values, not the alphabet: "Z" is 5A, "_" is 5F, "a" is 61, "b" is 62, and
    // "é" starts with C3 and so comes last. The nested object is sorted too, with "c" before "d",
    // while array elements keep their places.
    EXPECT_EQ(compact_json(value), R"({"Z":true,"_":-3,"a":{"c":"x y","d":[1,2.5]},"b":1,"é":null})");
}

TEST(CompactJson, RefusesValuesThatAreNotJsonText) {
    // FF and FE cannot occur in UTF-8, so no JSON text can hold this string. The refusal has to
    // arrive as an empty result and not as an exception, which would end the test.
    EXPECT_FALSE(compact_json(json{{"name", "\xff\xfe"}}).has_value());
    // The library would write a NaN or an infinity as null, silently changing the record, so such
    // numbers have to be found before writing. The infinity on the next line sits inside an array,
    // which means nested values are searched as well.
    EXPECT_FALSE(compact_json(json{{"n", std::numeric_limits<double>::quiet_NaN()}}).has_value());
    EXPECT_FALSE(compact_json(json::array({std::numeric_limits<double>::infinity()})).has_value());
}

TEST(PublicSessionView, KeepsOnlyThePublicKeysThatArePresent) {
    struct Case {
        const char* name;
        json record;
        json view;
    };
    // A public key that is absent stays absent and is not filled in with null, whereas a present
    // null is copied. Values are not checked for type, so an "id" holding text passes through.
    // Anything that is not an object gives an empty object, even the string "id", which merely
    // equals a public key's name.
    const Case cases[] = {
        {"full record",
         sign_in_answer(),
         {{"id", 7},
          {"username", "trader"},
          {"permissions", json::array({"trade", "view"})},
          {"superAdmin", false},
          {"deviceId", "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff"},
          {"expiresAt", "2030-01-01T00:00:00Z"}}},
        {"missing username", json::parse(R"({"id":1,"token":"t"})"), json::parse(R"({"id":1})")},
        {"values of any kind copied unchanged",
         json::parse(R"({"id":"7","superAdmin":"yes","permissions":{"a":[1.0]},"expiresAt":null})"),
         json::parse(R"({"id":"7","superAdmin":"yes","permissions":{"a":[1.0]},"expiresAt":null})")},
        {"token only", json::parse(R"({"token":"t","other":1})"), json::object()},
        {"array", json::parse(R"([{"id":1}])"), json::object()},
        {"string", json("id"), json::object()},
        {"null", json(nullptr), json::object()},
    };
    for (const auto& c : cases) {
        // Uses the exact comparison because == would also accept a view in which 1.0 had turned
        // into 1.
        EXPECT_TRUE(json_exactly_equal(public_session_view(c.record), c.view)) << c.name;
    }
}

TEST_F(SessionStore, NothingStoredReadsAsTheEmptyObject) {
    // A missing file counts as success with an empty object, so callers need no separate "not
    // signed in" error.
    const auto loaded = load_stored_session(*paths);
    ASSERT_TRUE(loaded.has_value()) << loaded.error();
    EXPECT_EQ(*loaded, json::object());
    const auto view = session_read(*paths);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(*view, json::object());
}

TEST_F(SessionStore, SavingTheMatchingViewSealsTheWholeAnswerAsCompactSortedJson) {
    set_pending(sign_in_answer());
    // The view is built from a second, equal answer, so the match is by content and not by
    // identity.
    const auto saved = session_save(*paths, state, public_session_view(sign_in_answer()));
    ASSERT_TRUE(saved.has_value()) << saved.error();
    EXPECT_FALSE(pending().has_value());

    // Opens the file directly, without the loading code, so the exact stored text can be checked.
    // Parsing it would hide spaces and key order.
    const auto plain = unprotect(file_bytes(session_file()));
    ASSERT_TRUE(plain.has_value());
    // "token" and "refreshHint" are in the text although the confirming view had neither: the view
    // only confirms, and what is stored comes from the pending answer.
    EXPECT_EQ(testing::text_of(*plain),
              R"({"deviceId":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0ff","expiresAt":"2030-01-01T00:00:00Z","id":7,)"
              R"("permissions":["trade","view"],"refreshHint":{"nested":1.5},"superAdmin":false,"token":"token-1",)"
              R"("username":"trader"})");

    const auto loaded = load_stored_session(*paths);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(json_exactly_equal(*loaded, sign_in_answer()));
    const auto view = session_read(*paths);
    ASSERT_TRUE(view.has_value());
    EXPECT_TRUE(json_exactly_equal(*view, public_session_view(sign_in_answer())));
    EXPECT_FALSE(view->contains("token"));

    // The pending answer is used up.
    expect_save_fails(public_session_view(sign_in_answer()), session_nothing_pending_message);
}

TEST_F(SessionStore, NothingPendingCannotBeSaved) {
    // An empty slot is reported as such and is not treated as an empty answer, whose view would
    // also be {} and would match the argument.
    expect_save_fails(json::object(), session_nothing_pending_message);
    EXPECT_FALSE(std::filesystem::exists(session_file()));
}

TEST_F(SessionStore, AViewThatDiffersIsRefusedAndChangesNothing) {
    const json view = public_session_view(sign_in_answer());
    json altered_expiry = view;
    altered_expiry["expiresAt"] = "2031-01-01T00:00:00Z";
    json id_with_fraction = view;
    // 7.0 equals 7 under the library's ==, so this case is refused only if the save uses the exact
    // comparison.
    id_with_fraction["id"] = 7.0;
    json with_token = view;
    // The token is the right one, but the view must equal the public part exactly, so a surplus
    // key is refused just like a missing one.
    with_token["token"] = "token-1";
    json without_username = view;
    without_username.erase("username");
    const json mismatches[] = {altered_expiry, id_with_fraction, with_token, without_username, json::object(),
                               json(nullptr), json::array({view})};

    // Filled once, outside the loop. Each refused attempt must leave the answer for the next one,
    // and the successful save at the end uses this same answer.
    set_pending(sign_in_answer());
    for (const auto& mismatch : mismatches) {
        SCOPED_TRACE(mismatch.dump());
        expect_save_fails(mismatch, session_mismatch_message);
        EXPECT_EQ(pending(), sign_in_answer());
        EXPECT_FALSE(std::filesystem::exists(session_file()));
    }
    // The unaltered view still succeeds afterwards.
    EXPECT_TRUE(session_save(*paths, state, view).has_value());
}

TEST_F(SessionStore, ALaterAnswerReplacesTheEarlierOneBeforeItIsSaved) {
    const json registration = sign_in_answer("registration-token");
    json sign_in = sign_in_answer("sign-in-token");
    // The views have to differ for this test to work. The token is not part of the view, so two
    // answers differing only in their tokens would both be confirmed by the same view.
    sign_in["expiresAt"] = "2030-06-01T00:00:00Z";
    set_pending(registration);
    set_pending(sign_in);

    // The slot holds a single answer, so the registration is gone once the sign-in is set.
    // Refusing its view leaves the sign-in pending for the save below.
    expect_save_fails(public_session_view(registration), session_mismatch_message);
    ASSERT_TRUE(session_save(*paths, state, public_session_view(sign_in)).has_value());
    const auto loaded = load_stored_session(*paths);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)["token"], "sign-in-token");
}

TEST_F(SessionStore, TheTokenMustBeOneTo8192Bytes) {
    struct Case {
        const char* name;
        // Empty means that the key is removed from the answer, which is a different case from
        // json(nullptr), where the key is present and holds null.
        std::optional<json> token;
        bool accepted;
    };
    // The limit counts bytes, not characters. "会" takes 3 bytes, so 2730 of them make 8190; adding
    // "ab" gives 8192, which is accepted, and adding one more "会" gives 8193 bytes in only 2731
    // characters, which is refused.
    std::string three_byte_characters;
    for (int i = 0; i < 2730; ++i) {
        three_byte_characters += "会";
    }
    const Case cases[] = {
        {"one byte", json("t"), true},
        {"8192 bytes", json(std::string(8192, 'a')), true},
        {"8192 bytes of multi-byte text", json(three_byte_characters + "ab"), true},
        {"8193 bytes", json(std::string(8193, 'a')), false},
        {"8193 bytes in 2731 characters", json(three_byte_characters + "会"), false},
        {"empty", json(""), false},
        {"a number", json(12345), false},
        {"null", json(nullptr), false},
        {"an array", json::array({"t"}), false},
        {"missing", std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        json answer = sign_in_answer();
        if (c.token) {
            answer["token"] = *c.token;
        } else {
            answer.erase("token");
        }
        // Also overwrites the answer that a refused case before it left in the slot.
        set_pending(answer);
        // The view comes from the same altered answer and contains no token, so the comparison
        // passes and the token check is what decides.
        const auto saved = session_save(*paths, state, public_session_view(answer));
        if (c.accepted) {
            EXPECT_TRUE(saved.has_value());
            EXPECT_FALSE(pending().has_value());
        } else {
            ASSERT_FALSE(saved.has_value());
            EXPECT_EQ(saved.error(), session_token_invalid_message);
            EXPECT_EQ(pending(), answer);
        }
    }
}

TEST_F(SessionStore, SaveFailuresKeepThePendingAnswerForACorrectedCall) {
    const json view = public_session_view(sign_in_answer());

    // An answer that cannot be written as JSON text.
    json unserialisable = sign_in_answer();
    // C3 opens a two-byte sequence that never continues, so the text is not valid UTF-8. "note" is
    // not a public key, which keeps the view itself valid and matching, and the save gets as far
    // as serialising.
    unserialisable["note"] = "\xc3";
    set_pending(unserialisable);
    expect_save_fails(public_session_view(unserialisable), session_unserialisable_message);
    EXPECT_EQ(pending(), unserialisable);

    // A directory where the file belongs.
    set_pending(sign_in_answer());
    // Creates the store directory along with a directory named like the session file, so the store
    // is usable and the failure falls on the write.
    std::filesystem::create_directories(session_file());
    expect_save_fails(view, session_unwritable_message);
    EXPECT_EQ(pending(), sign_in_answer());
    // The directory is empty, so a plain remove is enough to take it away.
    std::filesystem::remove(session_file());

    // A store directory that cannot be made.
    std::filesystem::remove_all(home.data_home());
    // The parent has to exist again before write_bytes, which creates no directories. A regular
    // file at the store's path then prevents the store directory from being made.
    std::filesystem::create_directories(home.data_home());
    write_bytes(store_dir(), bytes_of("a file where the store belongs"));
    expect_save_fails(view, store_uncreatable_message);
    EXPECT_EQ(pending(), sign_in_answer());
    std::filesystem::remove(store_dir());

    // Succeeds without refilling the slot: the answer set before the directory case has survived
    // both that failure and the store failure.
    EXPECT_TRUE(session_save(*paths, state, view).has_value());
}

TEST_F(SessionStore, ASaveWhoseSealingFailsKeepsThePendingAnswer) {
    KELO_LINUX_ONLY("sealing is made to fail through the Linux stand-in's key file; the Data Protection API "
                    "has no such file");
    const json view = public_session_view(sign_in_answer());
    set_pending(sign_in_answer());
    // A full save comes first so that a working master key is on disk to be read, damaged and
    // later put back.
    ASSERT_TRUE(session_save(*paths, state, view).has_value());
    // The successful save emptied the slot, so it needs an answer again before the failing one.
    set_pending(sign_in_answer());

    // Sealing that fails (a damaged master key).
    const auto key = home.config_home() / "user-seal" / "master.key";
    const auto good_key = file_bytes(key);
    write_bytes(key, bytes_of("damaged"));
    expect_save_fails(view, platform::seal_failed_message);
    EXPECT_EQ(pending(), sign_in_answer());
    // Puts back the very same key bytes, after which the answer that was kept can be saved with no
    // new sign-in.
    write_bytes(key, good_key);

    EXPECT_TRUE(session_save(*paths, state, view).has_value());
}

// Two neighbouring steps of a save broken at once; the earlier one must be reported.
struct SaveFaults {
    // The cases set these members with designated initialisers, which C++ requires in declaration
    // order. Moving a member can therefore stop a case from compiling.
    bool nothing_pending = false;
    bool view_differs = false;
    bool empty_token = false;
    bool unserialisable = false;
    // Puts a regular file at the store's path. It cannot be combined with directory_in_place,
    // which needs a real directory there to create its own inside.
    bool store_blocked = false;
    bool key_damaged = false;
    // Puts a directory at the session file's path, so that the write fails after the earlier steps
    // have passed.
    bool directory_in_place = false;
};

struct SaveFaultCase {
    const char* name;
    SaveFaults faults;
    const char* message;
};

class SessionSaveFaults : public SessionStore {
protected:
    void expect_earliest_failure(const SaveFaultCase& c) {
        SCOPED_TRACE(c.name);
        // Wipes the whole home, since a blocked store or a damaged key from the previous case
        // would otherwise add a third failure to this one.
        std::filesystem::remove_all(home.root());
        std::filesystem::create_directories(home.root());
        const SaveFaults& f = c.faults;

        json answer = sign_in_answer(f.empty_token ? "" : "token-1");
        if (f.unserialisable) {
            answer["note"] = "\xc3";
        }
        // Taken from the answer after its faults are applied, so the view matches unless
        // view_differs changes it below. Neither the token nor "note" shows up in it.
        json view = public_session_view(answer);
        if (f.view_differs) {
            view["expiresAt"] = "2031-01-01T00:00:00Z";
        }
        if (f.store_blocked) {
            std::filesystem::create_directories(home.data_home());
            write_bytes(store_dir(), bytes_of("a file where the store belongs"));
        }
        if (f.directory_in_place) {
            std::filesystem::create_directories(session_file());
        }
        if (f.key_damaged) {
            damage_sealing_key();
        }
        **state.pending_session.lock() = f.nothing_pending ? std::optional<json>() : std::optional<json>(answer);

        expect_save_fails(view, c.message);
        // Checks both directions: a failed save must neither use up a waiting answer nor put one
        // into an empty slot.
        EXPECT_EQ(pending().has_value(), !f.nothing_pending);
        // Asks for a regular file and not for mere existence, because directory_in_place leaves a
        // directory at this very path.
        EXPECT_FALSE(std::filesystem::is_regular_file(session_file()));
    }
};

TEST_F(SessionSaveFaults, WhenSeveralStepsWouldFailTheEarliestNamesTheFailure) {
    // Each case breaks two steps and expects the message of the earlier one. Together they fix the
    // order: slot, view and token checks, serialisation, then the store. A caller with a bad
    // request therefore hears about the request and not about the disk.
    const SaveFaultCase cases[] = {
        {"nothing pending before the store", {.nothing_pending = true, .store_blocked = true},
         session_nothing_pending_message},
        {"a differing view before the token", {.view_differs = true, .empty_token = true}, session_mismatch_message},
        {"the token before serialisation", {.empty_token = true, .unserialisable = true},
         session_token_invalid_message},
        {"serialisation before the store", {.unserialisable = true, .store_blocked = true},
         session_unserialisable_message},
    };
    for (const auto& c : cases) {
        expect_earliest_failure(c);
    }
}

TEST_F(SessionSaveFaults, WhenSealingAndANeighbourWouldFailTheEarlierNamesTheFailure) {
    KELO_LINUX_ONLY("sealing is made to fail through the Linux stand-in's key file; the Data Protection API "
                    "has no such file");
    // Continues the order with store, sealing, writing. These cases need the key file, so they
    // have their own test and the Linux restriction does not reach the cases above.
    const SaveFaultCase cases[] = {
        {"the store before sealing", {.store_blocked = true, .key_damaged = true}, store_uncreatable_message},
        {"sealing before writing", {.key_damaged = true, .directory_in_place = true}, platform::seal_failed_message},
    };
    for (const auto& c : cases) {
        expect_earliest_failure(c);
    }
}

TEST_F(SessionStore, ReplacingAStoredSessionOverwritesItInPlace) {
    // The first record is far longer than its replacement. If the new blob were written over the
    // old one without cutting it to length, leftover bytes would follow it and the later load
    // would not give back the short record.
    json long_answer = sign_in_answer(std::string(4000, 'x'));
    set_pending(long_answer);
    ASSERT_TRUE(session_save(*paths, state, public_session_view(long_answer)).has_value());
    set_pending(sign_in_answer("short"));
    ASSERT_TRUE(session_save(*paths, state, public_session_view(sign_in_answer("short"))).has_value());
    const auto loaded = load_stored_session(*paths);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ((*loaded)["token"], "short");
}

TEST_F(SessionStore, UnreadableStoredSessionsAreReportedAndKept) {
    struct Case {
        const char* name;
        // Runs with an empty store directory already in place and is given the path where the
        // session file belongs.
        std::function<void(const std::filesystem::path&)> prepare;
        const char* message;
    };
    // The message tells which stage failed. A blob that cannot be opened carries the seal message,
    // including plain JSON, which is never accepted as a fallback. A blob that opens but holds
    // unacceptable text, or a path that cannot be read as a file, carries the unreadable message.
    const Case cases[] = {
        {"directory in its place", [](const auto& file) { std::filesystem::create_directory(file); },
         session_unreadable_message},
        {"sealed text that is not JSON", [](const auto& file) { write_sealed(file, bytes_of("{\"id\":7")); },
         session_unreadable_message},
        {"sealed bytes that are not UTF-8",
         [](const auto& file) { write_sealed(file, std::vector<std::uint8_t>{'"', 0xff, '"'}); },
         session_unreadable_message},
        {"altered blob",
         [](const auto& file) {
             write_sealed(file, bytes_of("{\"id\":7}"));
             auto blob = file_bytes(file);
             // Flipping one bit always changes the byte, whatever its value was. The sealed text
             // is valid JSON, so the alteration alone causes the failure.
             blob.back() ^= 0x80;
             write_bytes(file, blob);
         },
         platform::seal_failed_message},
        {"plain JSON, never sealed", [](const auto& file) { write_bytes(file, bytes_of(R"({"id":7,"token":"t"})")); },
         platform::seal_failed_message},
        // Copying a member this deep into the view would overflow the stack.
        {"sealed record nested 200,000 deep",
         [](const auto& file) {
             // The brackets are balanced and the text is well-formed JSON, so the record is
             // refused for its depth alone.
             write_sealed(file, bytes_of(R"({"id":)" + std::string(200000, '[') + std::string(200000, ']') + "}"));
         },
         session_unreadable_message},
        {"sealed record after a byte-order mark",
         [](const auto& file) { write_sealed(file, bytes_of("\xEF\xBB\xBF{\"id\":7}")); }, session_unreadable_message},
        {"sealed record with a NUL and more after it",
         [](const auto& file) { write_sealed(file, bytes_of(std::string("{\"id\":7}\0{", 9))); }, session_unreadable_message},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case can leave a directory or a file behind, so the store is emptied before the next
        // one is prepared.
        std::filesystem::remove_all(store_dir());
        make_store_dir();
        c.prepare(session_file());
        // Both reads have finished before the first result is checked. The existence check after
        // the loop therefore covers the two of them: neither may delete what it could not read.
        for (const auto& outcome : {load_stored_session(*paths), session_read(*paths)}) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error(), c.message);
        }
        EXPECT_TRUE(std::filesystem::exists(session_file()));
    }
}

// A read after another gives back the earlier record only while the file holds the very bytes
// it came from; a re-save of the same record seals new bytes and is read afresh.
TEST_F(SessionStore, ARereadSeesEveryChangeOfTheFileSinceTheEarlierRead) {
    struct Case {
        const char* name;
        bool stored_before;
        std::function<void()> between;
        std::optional<json> expected;  // none: the read fails with the unreadable message
    };
    // Does a complete save, because each one uses up the pending answer. The ASSERT leaves only
    // the lambda.
    const auto save = [this](const json& answer) {
        set_pending(answer);
        ASSERT_TRUE(session_save(*paths, state, public_session_view(answer)).has_value());
    };
    const Case cases[] = {
        {"nothing changed", true, [] {}, sign_in_answer("first")},
        {"the same record sealed again", true, [&] { save(sign_in_answer("first")); },
         sign_in_answer("first")},
        {"another session saved", true, [&] { save(sign_in_answer("second")); },
         sign_in_answer("second")},
        {"the session cleared", true,
         [this] { ASSERT_TRUE(clear_session(*paths, state).has_value()); }, json::object()},
        {"a session saved where none was", false, [&] { save(sign_in_answer("second")); },
         sign_in_answer("second")},
        {"still nothing stored", false, [] {}, json::object()},
        {"the file damaged", true,
         [this] { write_sealed(session_file(), bytes_of("{\"id\":7")); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the previous case left. Clearing does not depend on the stored content
        // being readable.
        ASSERT_TRUE(clear_session(*paths, state).has_value());
        if (c.stored_before) {
            save(sign_in_answer("first"));
        }
        const auto earlier = read_stored_session(*paths);
        ASSERT_TRUE(earlier.has_value()) << earlier.error();
        // Confirms the starting point, so that the second result can be put down to what happens
        // in between.
        EXPECT_EQ(earlier->record, c.stored_before ? sign_in_answer("first") : json::object());
        c.between();
        // The earlier result is handed in as a possible answer. After a clear it must give way to
        // the empty object, and after damage to the error, so the old record never hides the
        // present state of the file.
        const auto now = reread_stored_session(*paths, *earlier);
        if (c.expected) {
            ASSERT_TRUE(now.has_value()) << now.error();
            EXPECT_EQ(*now, *c.expected);
        } else {
            ASSERT_FALSE(now.has_value());
            EXPECT_EQ(now.error(), session_unreadable_message);
        }
    }
}

TEST_F(SessionStore, ReadingFromAStoreThatCannotBeMadeCarriesTheStoreMessage) {
    // Only the parent directory is made, leaving the store's own path free for the blocking file.
    // Even a read needs the store directory, so this is an error and not the empty object of a
    // first use.
    std::filesystem::create_directories(home.data_home());
    write_bytes(store_dir(), bytes_of("a file where the store belongs"));
    for (const auto& outcome : {load_stored_session(*paths), session_read(*paths)}) {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), store_uncreatable_message);
    }
}

TEST_F(SessionStore, ReadingWithoutAnyDataDirectoryCarriesTheStoreMessage) {
    KELO_LINUX_ONLY("the data directory comes from XDG_DATA_HOME or HOME, which a test can take away; "
                    "Windows always names the roaming folder");
    // Either variable can supply the data directory, so both have to go. The path service was
    // built before this point, which shows that the directory is looked up when the read happens.
    ASSERT_TRUE(platform::unset_environment_variable("XDG_DATA_HOME"));
    ASSERT_TRUE(platform::unset_environment_variable("HOME"));
    for (const auto& outcome : {load_stored_session(*paths), session_read(*paths)}) {
        ASSERT_FALSE(outcome.has_value());
        EXPECT_EQ(outcome.error(), store_unlocatable_message);
    }
}

TEST_F(SessionStore, ASessionFromAnotherUserIsReportedAndNotDeleted) {
    KELO_NOT_UNDER_WINE("another temporary home is another user only for the Linux stand-in, and Wine's Data "
                        "Protection API is not bound to a user or even a prefix");
    std::vector<std::uint8_t> foreign;
    {
        // Has to come before the path service and the save, so that both work in the other user's
        // home with that home's key.
        test::TempHome other_user;
        core::ClientState other_state;
        const auto other_paths = platform::system_app_paths(testing::test_application_id);
        **other_state.pending_session.lock() = sign_in_answer();
        ASSERT_TRUE(session_save(*other_paths, other_state, public_session_view(sign_in_answer())).has_value());
        // Copied while the other home still exists, since its directory is temporary.
        foreign = file_bytes(other_user.app_data_dir(testing::test_application_id) / "session.dpapi");
    }
    // Makes the fixture's home the current one again after the inner home took its place, so the
    // read below uses this user's store and key.
    home.activate();
    make_store_dir();
    write_bytes(session_file(), foreign);
    const auto read = session_read(*paths);
    ASSERT_FALSE(read.has_value());
    EXPECT_EQ(read.error(), platform::seal_failed_message);
    // Compares the bytes, so that rewriting the file would be noticed as well as deleting it.
    EXPECT_EQ(file_bytes(session_file()), foreign);
}

TEST_F(SessionStore, AStoredValueOfAnyKindLoadsAndItsViewIsEmpty) {
    make_store_dir();
    // Loading checks that the text is JSON but not that it is an object; the public view is what
    // turns other kinds into {}.
    write_sealed(session_file(), bytes_of("[1,2]"));
    const auto loaded = load_stored_session(*paths);
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(*loaded, json::parse("[1,2]"));
    const auto view = session_read(*paths);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(*view, json::object());
}

TEST_F(SessionStore, ClearingEmptiesThePendingAnswerAndDeletesTheFile) {
    // Nothing stored and nothing pending.
    EXPECT_TRUE(clear_session(*paths, state).has_value());

    set_pending(sign_in_answer());
    ASSERT_TRUE(session_save(*paths, state, public_session_view(sign_in_answer())).has_value());
    // The save emptied the slot, so a second answer is set to have both a pending answer and a
    // stored file when clearing starts.
    set_pending(sign_in_answer("next"));
    ASSERT_TRUE(clear_session(*paths, state).has_value());
    EXPECT_FALSE(pending().has_value());
    EXPECT_FALSE(std::filesystem::exists(session_file()));
    const auto view = session_read(*paths);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ(*view, json::object());
}

TEST_F(SessionStore, ClearingFailuresStillEmptyThePendingAnswer) {
    set_pending(sign_in_answer());
    // The inner directory matters: a remove call deletes an empty directory, so without it the
    // clear could succeed.
    std::filesystem::create_directories(session_file() / "inside");
    const auto cleared = clear_session(*paths, state);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), session_unremovable_message);
    // The pending answer is dropped even though the file could not be removed, so a failed
    // sign-out cannot be followed by a save of the old answer.
    EXPECT_FALSE(pending().has_value());
    EXPECT_TRUE(std::filesystem::is_directory(session_file()));

    std::filesystem::remove_all(home.data_home());
    std::filesystem::create_directories(home.data_home());
    write_bytes(store_dir(), bytes_of("a file where the store belongs"));
    // The previous clear emptied the slot, so it is filled again to show that a store failure does
    // not keep the answer either.
    set_pending(sign_in_answer());
    const auto unlocatable = clear_session(*paths, state);
    ASSERT_FALSE(unlocatable.has_value());
    EXPECT_EQ(unlocatable.error(), store_uncreatable_message);
    EXPECT_FALSE(pending().has_value());
}

TEST_F(SessionStore, AnUnusablePendingSlotRefusesSaveAndClearAndTouchesNothing) {
    set_pending(sign_in_answer());
    // The file has to be stored before the slot is poisoned, because no save succeeds afterwards.
    ASSERT_TRUE(session_save(*paths, state, public_session_view(sign_in_answer())).has_value());
    poison_pending_slot();

    expect_save_fails(public_session_view(sign_in_answer()), session_unavailable_message);
    const auto cleared = clear_session(*paths, state);
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error(), session_unavailable_message);
    // Clearing looks at the slot before it touches the disk, so an unusable slot leaves the stored
    // session whole.
    EXPECT_TRUE(std::filesystem::exists(session_file()));

    // Reading takes no lock and still works.
    const auto view = session_read(*paths);
    ASSERT_TRUE(view.has_value());
    EXPECT_EQ((*view)["username"], "trader");
}

TEST_F(SessionStore, ReadsOverlappingReplacementsSeeTheOldRecordTheNewOneOrTheSealFailure) {
    // The two records differ in length and in token letters, so a mixture of them could not equal
    // either one.
    const json first = sign_in_answer(std::string(3000, 'a'));
    const json second = sign_in_answer(std::string(5000, 'b'));
    set_pending(first);
    ASSERT_TRUE(session_save(*paths, state, public_session_view(first)).has_value());

    std::atomic<bool> writing{true};
    std::thread writer([&] {
        for (int i = 0; i < 400; ++i) {
            // Starts with the second record because the first is already stored, which makes every
            // round a real change.
            const json& next = i % 2 == 0 ? second : first;
            // While the threads overlap, only the writer uses the pending slot. The main thread
            // just reads the file, and reading takes no lock.
            set_pending(next);
            EXPECT_TRUE(session_save(*paths, state, public_session_view(next)).has_value());
        }
        writing = false;
    });
    int reads = 0;
    int complete = 0;
    // Reads at least once even when the writer has already finished.
    do {
        const auto loaded = load_stored_session(*paths);
        ++reads;
        if (loaded) {
            ++complete;
            EXPECT_TRUE(*loaded == first || *loaded == second);
        } else {
            // A read that meets a half-replaced file may fail to open the blob, but no other error
            // is accepted, and neither is the empty object, which would look like a signed-out
            // user.
            EXPECT_EQ(loaded.error(), platform::seal_failed_message);
        }
    } while (writing.load());
    // The writer uses locals of this test by reference, so it has to finish before they go out of
    // scope.
    writer.join();
    EXPECT_GT(reads, 0);
    // Without this the test would pass even if every read had failed.
    EXPECT_GT(complete, 0);
}

}  // namespace
}  // namespace kelo::storage
