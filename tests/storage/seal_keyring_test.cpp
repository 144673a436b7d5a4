// The sealing service against a real Secret Service. The test command runs these inside a
// private D-Bus session with an unlocked GNOME Keyring and names that session's bus in
// KELO_TEST_SECRET_SERVICE_BUS; without it they are skipped. A process keeps the key it found,
// so every step that must start without one runs as a process of its own (the seal helper, the
// developer console), and the keyring is looked at from outside with secret-tool.
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/linux/secret_service_key.h"
#include "tests/storage/store_test_fixture.h"

namespace kelo::platform {
namespace {

using storage::testing::file_bytes;
using storage::testing::text_of;

constexpr const char* bus_variable = "KELO_TEST_SECRET_SERVICE_BUS";

std::string quoted(const std::string& text) {
    std::string out = "'";
    for (const char c : text) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class KeyringSeal : public ::testing::Test {
protected:
    void SetUp() override {
        const char* bus = std::getenv(bus_variable);
        if (bus == nullptr || bus[0] == '\0') {
            GTEST_SKIP() << bus_variable << " names no test keyring (scripts/test.sh starts one)";
        }
        bus_ = bus;
        clear_keyring();
        ASSERT_EQ(keyring_items(), 0) << "the test keyring cannot be cleared";
    }

    void TearDown() override {
        if (!bus_.empty()) {
            clear_keyring();
        }
    }

    // Runs `command` through the shell with its standard output and error kept apart.
    Outcome shell(const std::string& command) const {
        const auto out = outside / "out.txt";
        const auto err = outside / "err.txt";
        const auto status = outside / "status.txt";
        std::filesystem::create_directories(outside);
        const std::string full = "{ " + command + " ; } > " + quoted(out.string()) + " 2> " + quoted(err.string()) +
                                 "; echo $? > " + quoted(status.string());
        Outcome run;
        if (std::system(full.c_str()) != 0) {
            ADD_FAILURE() << "cannot run " << command;
            return run;
        }
        run.status = std::atoi(read_text(status).c_str());
        run.out = read_text(out);
        run.err = read_text(err);
        return run;
    }

    // A command line that runs `program` with the home's variables and nothing else but
    // `bus` as the session bus.
    std::string in_home(const std::string& bus, const std::string& program) const {
        std::string line = "env -i";
        for (const auto& [name, value] : home.environment()) {
            if (name != "DBUS_SESSION_BUS_ADDRESS") {
                line += " " + name + "=" + quoted(value);
            }
        }
        return line + " DBUS_SESSION_BUS_ADDRESS=" + quoted(bus) + " " + quoted(program);
    }

    Outcome helper(const std::string& bus, const std::vector<std::string>& arguments) const {
        std::string line = in_home(bus, KELO_SEAL_HELPER);
        for (const auto& argument : arguments) {
            line += " " + quoted(argument);
        }
        return shell(line);
    }

    // secret-tool on the test keyring, on the sealing key's attributes.
    Outcome secret_tool(const std::string& action) const {
        return shell("env DBUS_SESSION_BUS_ADDRESS=" + quoted(bus_) + " secret-tool " + action + " xdg:schema " +
                     quoted(KELO_APPLICATION_ID) + " purpose sealing-master-key");
    }

    void clear_keyring() const { secret_tool("clear"); }

    int keyring_items() const {
        const Outcome run = secret_tool("search --all");
        int items = 0;
        for (std::size_t at = run.out.find("\n[/"); at != std::string::npos; at = run.out.find("\n[/", at + 1)) {
            ++items;
        }
        return items + (run.out.starts_with("[/") ? 1 : 0);
    }

    std::string keyring_secret() const { return secret_tool("lookup").out; }

    std::filesystem::path blob(const std::string& name) const { return home.root() / name; }
    std::filesystem::path key_dir() const { return home.config_home() / "user-seal"; }
    std::filesystem::path key_file() const { return key_dir() / "master.key"; }

    std::string header_of(const std::filesystem::path& file) const { return text_of(file_bytes(file)).substr(0, 6); }

    std::string fallback_line() const {
        return std::string(linux_keyring::keyring_fallback_notice) + key_file().string() + "\n";
    }

    test::TempHome home;
    std::filesystem::path outside = home.root().parent_path() / (home.root().filename().string() + "-runs");
    std::string bus_;

    ~KeyringSeal() override { std::filesystem::remove_all(outside); }
};

TEST_F(KeyringSeal, FirstUseCreatesTheKeyInTheKeyringAndNoKeyFile) {
    const Outcome sealed = helper(bus_, {"seal", blob("a").string(), "device"});
    ASSERT_EQ(sealed.out, "sealed\n") << sealed.err;
    EXPECT_EQ(sealed.err, "");

    EXPECT_EQ(keyring_items(), 1);
    EXPECT_EQ(keyring_secret().size(), linux_keyring::master_key_size);
    EXPECT_FALSE(std::filesystem::exists(key_dir()));
    EXPECT_EQ(header_of(blob("a")), "ksealK");
}

TEST_F(KeyringSeal, LaterProcessesOpenWhatWasSealedAndKeepTheOneKey) {
    ASSERT_EQ(helper(bus_, {"seal", blob("a").string(), "first"}).out, "sealed\n");
    const std::string key = keyring_secret();

    EXPECT_EQ(helper(bus_, {"unseal", blob("a").string()}).out, "first\n");
    ASSERT_EQ(helper(bus_, {"seal", blob("b").string(), "second"}).out, "sealed\n");
    EXPECT_EQ(helper(bus_, {"unseal", blob("b").string()}).out, "second\n");
    EXPECT_EQ(helper(bus_, {"unseal", blob("a").string()}).out, "first\n");

    EXPECT_EQ(keyring_items(), 1);
    EXPECT_EQ(keyring_secret(), key);
    EXPECT_FALSE(std::filesystem::exists(key_dir()));
}

TEST_F(KeyringSeal, RacingFirstProcessesSettleOnOneKey) {
    constexpr int processes = 8;
    std::string together;
    for (int i = 0; i < processes; ++i) {
        together += in_home(bus_, KELO_SEAL_HELPER) + " seal " + quoted(blob("r" + std::to_string(i)).string()) +
                    " text" + std::to_string(i) + " & ";
    }
    const Outcome raced = shell(together + "wait");
    ASSERT_EQ(raced.status, 0) << raced.err;

    // Each of them sealed under the keyring, and a later process opens all the blobs with
    // the one key it finds there.
    for (int i = 0; i < processes; ++i) {
        const auto file = blob("r" + std::to_string(i));
        EXPECT_EQ(header_of(file), "ksealK") << i;
        EXPECT_EQ(helper(bus_, {"unseal", file.string()}).out, "text" + std::to_string(i) + "\n") << i;
    }
    EXPECT_FALSE(std::filesystem::exists(key_dir()));
}

TEST_F(KeyringSeal, AKeyringBlobWithoutItsKeyIsRefusedAndLeftAsItIs) {
    ASSERT_EQ(helper(bus_, {"seal", blob("a").string(), "secret"}).out, "sealed\n");
    const auto sealed = file_bytes(blob("a"));
    const std::string refused = std::string("error:") + seal_failed_message + "\n";

    // With no session bus the keyring is unreachable: the key file is neither tried nor made.
    const Outcome unreachable = helper(home.unreachable_bus(), {"unseal", blob("a").string()});
    EXPECT_EQ(unreachable.out, refused);
    EXPECT_EQ(unreachable.status, 1);
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(file_bytes(blob("a")), sealed);
    // The keyring back, the blob opens again.
    EXPECT_EQ(helper(bus_, {"unseal", blob("a").string()}).out, "secret\n");

    // With its key gone from the keyring, opening makes no new one.
    clear_keyring();
    EXPECT_EQ(helper(bus_, {"unseal", blob("a").string()}).out, refused);
    EXPECT_EQ(keyring_items(), 0);
    EXPECT_EQ(file_bytes(blob("a")), sealed);
}

TEST_F(KeyringSeal, WithoutASessionBusTheKeyFileIsUsedAndSaidOnce) {
    const Outcome sealed = helper(home.unreachable_bus(), {"seal", blob("a").string(), "one", blob("b").string(), "two"});
    ASSERT_EQ(sealed.out, "sealed\n");
    EXPECT_EQ(sealed.err, fallback_line());
    EXPECT_EQ(std::filesystem::file_size(key_file()), linux_keyring::master_key_size);
    EXPECT_EQ(header_of(blob("a")), "ksealF");
    EXPECT_EQ(keyring_items(), 0);

    // With the keyring present, blobs of the key file still open with it, and new ones go to
    // the keyring without a word.
    const Outcome opened = helper(bus_, {"unseal", blob("b").string()});
    EXPECT_EQ(opened.out, "two\n");
    EXPECT_EQ(opened.err, "");
    const Outcome resealed = helper(bus_, {"seal", blob("c").string(), "three"});
    EXPECT_EQ(resealed.err, "");
    EXPECT_EQ(header_of(blob("c")), "ksealK");
    EXPECT_EQ(keyring_items(), 1);
}

// A locked keyring would want its password, so it is neither prompted for nor waited on: a
// blob of the keyring stays shut, and since the keyring holds the key, new blobs are not
// sealed at all rather than with the key file. This runs in a keyring session of its own,
// since nothing unlocks a keyring again without a prompt.
TEST_F(KeyringSeal, ALockedKeyringIsNeverPromptedFor) {
    std::string run_helper = "env -i";
    for (const auto& [name, value] : home.environment()) {
        if (name != "DBUS_SESSION_BUS_ADDRESS") {
            run_helper += " " + name + "=" + quoted(value);
        }
    }
    run_helper += " DBUS_SESSION_BUS_ADDRESS=\"$DBUS_SESSION_BUS_ADDRESS\" " + quoted(KELO_SEAL_HELPER);
    const auto script = outside / "locked.sh";
    std::filesystem::create_directories(outside);
    {
        std::ofstream out(script);
        out << run_helper << " seal " << quoted(blob("a").string()) << " before >&2\n"
            << "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
               "org.freedesktop.Secret.Service.Lock array:objpath:/org/freedesktop/secrets/collection/login >&2\n"
            << run_helper << " unseal " << quoted(blob("a").string()) << "\n"
            << run_helper << " seal " << quoted(blob("b").string()) << " after\n";
    }
    const Outcome locked = shell(quoted(KELO_WITH_KEYRING) + " bash " + quoted(script.string()));
    const std::string refused = std::string("error:") + seal_failed_message + "\n";
    EXPECT_EQ(locked.out, refused + refused) << locked.err;
    EXPECT_EQ(header_of(blob("a")), "ksealK");
    EXPECT_FALSE(std::filesystem::exists(blob("b")));
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(locked.err.find(linux_keyring::keyring_fallback_notice), std::string::npos) << locked.err;
}

// A keyring that is away when the process first needs it (here its session bus is not there
// yet) is asked again by a later operation once a short back-off has passed. Meanwhile the
// keyring blob it was given shows that the keyring holds this user's key, so nothing is sealed
// with the key file: the process goes on with the keyring as soon as it is back.
TEST_F(KeyringSeal, AKeyringAwayAtFirstIsAskedAgainOnceItIsBack) {
    ASSERT_EQ(helper(bus_, {"seal", blob("a").string(), "secret"}).out, "sealed\n");
    const std::string prefix = "unix:path=";
    if (!bus_.starts_with(prefix)) {
        GTEST_SKIP() << "the test bus is not a socket file: " << bus_;
    }
    const std::string socket = bus_.substr(prefix.size(), bus_.find(',') - prefix.size());
    const auto later = home.root() / "session-bus-later";
    const std::string refused = std::string("error:") + seal_failed_message + "\n";

    const Outcome run = helper(prefix + later.string(),
                               {"steps", "unseal=" + blob("a").string(), "seal=" + blob("b").string() + "=early",
                                "link=" + socket + "=" + later.string(), "sleep=1200",
                                "unseal=" + blob("a").string(), "seal=" + blob("c").string() + "=late"});
    EXPECT_EQ(run.out, refused + refused + "linked\nslept\nsecret\nsealed\n") << run.err;
    EXPECT_EQ(run.err, "");
    EXPECT_FALSE(std::filesystem::exists(blob("b")));
    EXPECT_EQ(header_of(blob("c")), "ksealK");
    EXPECT_FALSE(std::filesystem::exists(key_file()));
    EXPECT_EQ(helper(bus_, {"unseal", blob("c").string()}).out, "late\n");
    EXPECT_EQ(keyring_items(), 1);
}

// A store that holds a file sealed under the keyring stays with the keyring: a process that
// cannot reach it and has to seal a new file of that store fails instead of making the key
// file, and the file is made under the keyring once it is back.
TEST_F(KeyringSeal, AStoreSealedUnderTheKeyringGetsNoFileSealedWithTheKeyFile) {
    const auto store = home.app_data_dir(KELO_APPLICATION_ID);
    std::filesystem::create_directories(store);
    ASSERT_EQ(helper(bus_, {"seal", (store / "session.dpapi").string(), "{}"}).out, "sealed\n");
    const std::string request = R"({"id":1,"cmd":"device_id","args":{}})";
    const auto ask = [&](const std::string& bus) {
        return nlohmann::json::parse(shell("echo " + quoted(request) + " | " + in_home(bus, KELO_CONSOLE)).out, nullptr,
                                     false);
    };

    const auto refused = ask(home.unreachable_bus());
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    EXPECT_EQ(refused.value("error", std::string()), seal_failed_message) << refused.dump();
    EXPECT_FALSE(std::filesystem::exists(store / "device.dpapi"));
    EXPECT_FALSE(std::filesystem::exists(key_file()));

    const auto made = ask(bus_);
    EXPECT_EQ(made.value("ok", false), true) << made.dump();
    EXPECT_EQ(header_of(store / "device.dpapi"), "ksealK");
}

// The device identity end to end through the developer console: made under the keyring, not
// readable while the keyring is away, never replaced meanwhile.
TEST_F(KeyringSeal, TheDeviceIdentitySurvivesAnUnreachableKeyring) {
    using nlohmann::json;
    const std::string request = R"({"id":1,"cmd":"device_id","args":{}})";
    const auto ask = [&](const std::string& bus) {
        return json::parse(shell("echo " + quoted(request) + " | " + in_home(bus, KELO_CONSOLE)).out, nullptr, false);
    };
    const json first = ask(bus_);
    ASSERT_EQ(first.value("ok", false), true) << first.dump();
    const auto device_file = home.app_data_dir(KELO_APPLICATION_ID) / "device.dpapi";
    const auto sealed = file_bytes(device_file);
    EXPECT_EQ(header_of(device_file), "ksealK");

    const json refused = ask(home.unreachable_bus());
    EXPECT_EQ(refused.value("ok", true), false) << refused.dump();
    EXPECT_EQ(refused.value("error", std::string()), seal_failed_message) << refused.dump();
    EXPECT_EQ(file_bytes(device_file), sealed);
    EXPECT_FALSE(std::filesystem::exists(key_file()));

    EXPECT_EQ(ask(bus_), first);
}

}  // namespace
}  // namespace kelo::platform
