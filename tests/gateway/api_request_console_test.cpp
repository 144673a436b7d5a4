// api_request through the developer console, the way a shell reaches it: JSON lines in, JSON
// lines out, against a peer that plays the service at the console's built-in base URL with
// the development certificates that the console trusts.
#include <fstream>
#include <map>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/app_paths.h"
#include "platform/child_process.h"
#include "storage/device_identity.h"
#include "storage/protected_store.h"
#include "storage/session_store.h"
#include "tests/support/https_peer.h"
#include "tests/support/temp_home.h"

namespace kelo::test {
namespace {

using nlohmann::json;

std::optional<std::string> read_text(const std::filesystem::path& path) {
    // A file that cannot be opened gives nullopt, while an empty one gives an empty string and so
    // counts as present to the callers below.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the console on `lines` and returns its answers by id.
std::map<int, json> run_console(const TempHome& home, const std::vector<json>& lines) {
    platform::ChildSpec spec;
    spec.program = KELO_CONSOLE_PATH;
    // The child gets the environment of the temporary home, so it finds the session that the test
    // stored there.
    spec.environment = home.environment();
    spec.working_directory = home.root();
    auto child = platform::start_child(spec);
    if (!child) {
        ADD_FAILURE() << "the console did not start: " << child.error();
        // An empty map makes the caller's count of answers fail too.
        return {};
    }
    std::string input;
    for (const json& line : lines) {
        // dump() without an indent writes no line breaks and escapes those inside strings, so each
        // command stays on one line.
        input += line.dump() + "\n";
    }
    EXPECT_TRUE(child->input->write_all(std::span(reinterpret_cast<const std::uint8_t*>(input.data()), input.size())));
    // The end of its input makes the console finish every command and exit.
    child->input.reset();
    // Everything is collected before parsing, because a read can end in the middle of a line or of
    // a UTF-8 character.
    std::string output;
    std::uint8_t buffer[4096];
    // A failed read ends the loop here, a count of zero ends it below. Either way the text
    // received so far is parsed.
    while (auto count = child->output->read_some(buffer)) {
        if (*count == 0) {
            break;
        }
        output.append(reinterpret_cast<const char*>(buffer), *count);
    }
    std::map<int, json> answers;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // With exceptions off, bad JSON becomes a discarded value, which is not an object and
        // lands in the failure branch.
        const json answer = json::parse(line, nullptr, false);
        if (answer.is_object() && answer.contains("id") && answer["id"].is_number_integer()) {
            // Keying by id makes the order of the answers irrelevant. A repeated id replaces the
            // earlier answer.
            answers[answer["id"].get<int>()] = answer;
        } else {
            ADD_FAILURE() << "not an answer line: " << line;
        }
    }
    return answers;
}

TEST(ApiRequestConsole, ServesTheCommandThroughTheConsole) {
    // The address is compiled into the console, so the peer must serve exactly that port. A build
    // for another address, missing certificates or a port in use skip the test instead of failing
    // it.
    if (std::string(KELO_CONSOLE_BASE_URL) != "https://127.0.0.1:18443/api/v2") {
        GTEST_SKIP() << "the console is built for " << KELO_CONSOLE_BASE_URL << ", not the local peer";
    }
    const std::filesystem::path certificates = KELO_DEV_CERT_DIR;
    const auto certificate = read_text(certificates / "server.pem");
    const auto key = read_text(certificates / "server-key.pem");
    if (!certificate || !key) {
        GTEST_SKIP() << "no development certificates in " << certificates << " (scripts/dev-certs.sh makes them)";
    }
    auto started = HttpsPeer::start(PeerOptions{*certificate, *key, 18443});
    if (!started) {
        GTEST_SKIP() << "cannot serve on 127.0.0.1:18443: " << started.error();
    }
    HttpsPeer& peer = **started;

    TempHome home;
    const auto paths = platform::system_app_paths("com.kelo.client");
    // The device id is created first so that the session record can name the same device the
    // console will load from this home.
    const auto device = storage::load_or_create_device_id(*paths);
    ASSERT_TRUE(device.has_value()) << device.error();
    const std::string record = json{{"id", 7}, {"deviceId", *device}, {"token", "console-token"}}.dump();
    const auto file = storage::store_file_path(*paths, storage::session_file_name);
    ASSERT_TRUE(file.has_value());
    const auto sealed =
        storage::protect(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    // Sealing and writing through the storage functions puts a session in place without a login.
    // The && keeps replace_file from running when sealing failed.
    ASSERT_TRUE(sealed.has_value() && storage::replace_file(*file, *sealed));

    peer.on("/health", PeerReply::json(200, simulation_health()));
    peer.on("/users/overview", PeerReply::json(200, {{"balance", "10.000000"}}));
    peer.on("/team/overview", PeerReply::json(409, {{"message", "团队未开通"}}));

    // The fourth path has no reply set up at the peer, and its expected answer is a refusal of the
    // path or method.
    const auto answers = run_console(
        home, {json{{"id", 1}, {"cmd", "api_request"}, {"args", {{"path", "/health"}, {"method", "GET"}}}},
               json{{"id", 2}, {"cmd", "api_request"}, {"args", {{"path", "/users/overview"}, {"method", "GET"}}}},
               json{{"id", 3}, {"cmd", "api_request"}, {"args", {{"path", "/team/overview"}, {"method", "GET"}}}},
               json{{"id", 4}, {"cmd", "api_request"}, {"args", {{"path", "/trading/a.b"}, {"method", "GET"}}}}});

    // Checked first, because at() throws for an id that was not answered.
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.at(1), json({{"id", 1}, {"ok", true}, {"result", simulation_health()}}));
    EXPECT_EQ(answers.at(2), json({{"id", 2}, {"ok", true}, {"result", {{"balance", "10.000000"}}}}));
    // A service error becomes the status, a colon and the message: 409 with 团队未开通 gives
    // "409:团队未开通".
    EXPECT_EQ(answers.at(3), json({{"id", 3}, {"ok", false}, {"error", "409:团队未开通"}}));
    EXPECT_EQ(answers.at(4), json({{"id", 4}, {"ok", false}, {"error", "请求路径或方式不受支持"}}));

    const auto overview = peer.received("/users/overview");
    ASSERT_EQ(overview.size(), 1u);
    // The token from the stored record arrives as the bearer token, so the console did read the
    // session written above.
    EXPECT_EQ(overview[0].header("authorization"), "Bearer console-token");
    // Only one command asks for /health. The console sends the other two requests on its own, 1 +
    // 2 = 3, so a change in how often it checks the service shows up here.
    EXPECT_EQ(peer.received("/health").size(), 3u);
}

}  // namespace
}  // namespace kelo::test
