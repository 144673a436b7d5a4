// The Windows build's gateway under Wine, driven from Linux: the HTTPS transport's table of
// cases (tests/gateway/transport_cases.h) through the https_exchange helper, and
// kelo-console.exe's api_request against the real simulation service and against test peers
// that play the service with certificates it must refuse, answers over the size limit and
// answers that stall. Also the raw bytes of the Windows programs' JSON lines.
//
// This is a Linux program of the dev tree; the Windows tree's CTest runs it with the paths of
// its programs in KELO_WINDOWS_CONSOLE, KELO_WINDOWS_BRIDGE and KELO_WINDOWS_EXCHANGE. Wine
// programs reach the peers on 127.0.0.1.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/command_registry.h"
#include "platform/child_process.h"
#include "platform/environment.h"
#include "simservice/https_server.h"
#include "simservice/sim_clock.h"
#include "simservice/sim_service.h"
#include "tests/gateway/transport_cases.h"

namespace kelo::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The console's answer when /health itself gets no usable response: the tests below expect it for
// a refused certificate and for a server that stays silent.
constexpr const char* connection_failed_text = "无法连接 Kelo 服务，请检查服务状态与网络；超时后请先查询原请求结果。";
// The console's answer to another call, such as /auth/challenge, when the server behind it is
// refused.
constexpr const char* probe_failed_text = "模拟服务不可用。";

std::filesystem::path windows_program(const char* variable) {
    const auto value = platform::environment_variable(variable);
    if (!value || value->empty()) {
        // ADD_FAILURE doesn't stop the test, so the caller goes on with an empty path while the
        // test already counts as failed.
        ADD_FAILURE() << variable << " does not name the Windows program (the Windows tree's CTest sets it)";
        return {};
    }
    return *value;
}

// Reads the bytes unchanged. A file that can't be opened gives an empty string and no error here.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The variables Wine and scripts/wine-run.sh need, from this process's environment, and
// `extra` after them.
std::vector<std::pair<std::string, std::string>> wine_environment(
    const std::vector<std::pair<std::string, std::string>>& extra = {}) {
    std::vector<std::pair<std::string, std::string>> variables;
    for (const char* name : {"PATH", "HOME", "USER", "LOGNAME", "TMPDIR", "LANG", "KELO_WINEPREFIX",
                             "KELO_WINESERVER_LINGER", "WINEDEBUG"}) {
        // A variable that isn't set is left out, not passed on as an empty one.
        if (const auto value = platform::environment_variable(name)) {
            variables.emplace_back(name, *value);
        }
    }
    variables.insert(variables.end(), extra.begin(), extra.end());
    return variables;
}

// A Windows program started through scripts/wine-run.sh, with its output read raw.
class WineProgram {
public:
    // Starts the program at once. The command is bash, the script, the program and then its
    // arguments, as in "/bin/bash <KELO_WINE_RUN> <program> --simulation". If the start fails, the
    // test is marked as failed and `child_` stays empty, which started(), write(), fill() and
    // wait() each allow for.
    WineProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments = {},
                const std::vector<std::pair<std::string, std::string>>& environment = {}) {
        platform::ChildSpec spec;
        spec.program = "/bin/bash";
        spec.arguments = {KELO_WINE_RUN, program.string()};
        spec.arguments.insert(spec.arguments.end(), arguments.begin(), arguments.end());
        spec.environment = wine_environment(environment);
        spec.working_directory = program.parent_path();
        auto started = platform::start_child(spec);
        if (!started) {
            ADD_FAILURE() << "cannot start " << program << " under Wine";
            return;
        }
        child_ = std::move(*started);
    }

    bool started() const { return child_.process != nullptr; }

    // Returns false if the program never started or its input is already closed.
    bool write(const std::string& bytes) {
        return child_.input &&
               child_.input->write_all(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    }

    // Dropping the stream gives the program the end of its input. https_exchange needs this, since
    // it reads all its input before the first request; without it next_line() would wait for an
    // answer that can't come.
    void close_input() { child_.input.reset(); }

    // The next line with its "\n", or what is left at the end of the output.
    std::optional<std::string> next_line() {
        for (;;) {
            // The buffer is searched before anything is read, because one read may bring several
            // lines, and reading again with a full line at hand could block.
            if (const std::size_t end = pending_.find('\n'); end != std::string::npos) {
                std::string line = pending_.substr(0, end + 1);
                pending_.erase(0, end + 1);
                return line;
            }
            if (!fill()) {
                if (pending_.empty()) {
                    return std::nullopt;
                }
                // A last line without "\n" is returned once as it stands. The buffer is then
                // empty, so the following call returns nothing.
                return std::exchange(pending_, std::string());
            }
        }
    }

    // Everything up to the end of the output.
    std::string rest() {
        // What next_line() has read ahead but not returned is still in `pending_` and comes first
        // in the result.
        while (fill()) {
        }
        return std::exchange(pending_, std::string());
    }

    // Every byte the program wrote so far.
    const std::string& raw() const { return raw_; }

    // Waits for the end of the program (after its output has ended); its exit status.
    std::optional<int> wait() {
        if (!child_.process) {
            return std::nullopt;
        }
        // Call this only once the output has been read to its end: a program blocked on a full
        // output pipe would never leave the running state. If the program never started the result
        // is empty, which also fails a comparison with 0.
        while (child_.process->poll() == platform::ChildProcess::State::running) {
            std::this_thread::sleep_for(5ms);
        }
        return child_.process->exit_status();
    }

private:
    // Reads one more piece of output into both buffers. It returns false at the end of the output,
    // on a read error and for a program that never started, and callers treat all three as the
    // end.
    bool fill() {
        if (!child_.output) {
            return false;
        }
        std::uint8_t buffer[65536];
        const auto got = child_.output->read_some(buffer);
        if (!got || *got == 0) {
            return false;
        }
        pending_.append(reinterpret_cast<const char*>(buffer), *got);
        raw_.append(reinterpret_cast<const char*>(buffer), *got);
        return true;
    }

    platform::StartedChild child_;
    // Output read but not yet handed out; next_line() and rest() take from it.
    std::string pending_;
    // The whole output, from which nothing is removed, so that a session can be checked for stray
    // bytes after its lines were consumed.
    std::string raw_;
};

// Reverses hex() of the https_exchange helper: "4f6b" becomes "Ok". Bodies travel as hex because a
// JSON string can't carry arbitrary bytes. An odd last digit is ignored, and a pair that doesn't
// start with a hex digit makes std::stoi throw.
std::string hex_decoded(const std::string& hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The transport runner of the shared table: one https_exchange.exe per run.
std::vector<TimedResponse> exchange_under_wine(const core::ServiceSettings& settings,
                                               const std::vector<gateway::HttpRequest>& requests,
                                               const std::vector<std::pair<std::string, std::string>>& environment) {
    json job = {{"base_url", settings.service_base_url}, {"extra_ca_pem", settings.extra_ca_pem}, {"requests", json::array()}};
    for (const auto& request : requests) {
        json item = {{"method", request.method}, {"url", request.url}, {"headers", request.headers}};
        // A request without a body has no "body" key at all, because the helper takes an empty
        // string as a body that is present.
        if (request.body) {
            item["body"] = *request.body;
        }
        job["requests"].push_back(item);
    }
    WineProgram helper(windows_program("KELO_WINDOWS_EXCHANGE"), {}, environment);
    std::vector<TimedResponse> answers;
    if (!helper.started()) {
        return answers;
    }
    // The whole job can be written before any answer is read, because the helper writes nothing
    // until it has seen the end of its input.
    EXPECT_TRUE(helper.write(job.dump()));
    helper.close_input();
    // The helper answers in the order of the requests, so answer i belongs to request i. The loop
    // runs until the helper closes its output.
    while (const auto line = helper.next_line()) {
        const json answer = json::parse(*line, nullptr, false);
        // An "error" line means that the helper couldn't read the job or make its client, so no
        // answers follow it.
        if (!answer.is_object() || answer.contains("error")) {
            ADD_FAILURE() << "https_exchange: " << *line;
            break;
        }
        TimedResponse timed;
        const std::string outcome = answer.value("outcome", "");
        // A missing or unknown outcome counts as not_sent, the same fallback that the helper's
        // outcome_name() has.
        timed.response.outcome = outcome == "complete"          ? gateway::HttpResponse::Outcome::complete
                                 : outcome == "body_incomplete" ? gateway::HttpResponse::Outcome::body_incomplete
                                                                : gateway::HttpResponse::Outcome::not_sent;
        timed.response.status = answer.value("status", 0L);
        timed.response.body = hex_decoded(answer.value("body_hex", ""));
        // The helper measures this around the exchange alone, so the time Wine takes to start
        // doesn't count against a case's limits.
        timed.took = std::chrono::milliseconds(answer.value("took_ms", 0L));
        answers.push_back(std::move(timed));
    }
    // The helper exits with 1 or 2 after an error line and with 0 once it has answered the whole
    // job.
    EXPECT_EQ(helper.wait(), 0);
    return answers;
}

class WineTransport : public ::testing::TestWithParam<TransportCase> {};

// The case holds the requests and expectations and gets the runner as a function, so the same
// table can be run against another transport.
TEST_P(WineTransport, Holds) { GetParam().run(exchange_under_wine); }

INSTANTIATE_TEST_SUITE_P(Cases, WineTransport, ::testing::ValuesIn(transport_cases()), transport_case_name);

// kelo-console.exe in a session of its own: requests in, answers by id out.
class WineConsole {
public:
    // The console starts here and runs until finish(), so several calls on one object share a
    // session.
    WineConsole() : program_(windows_program("KELO_WINDOWS_CONSOLE")) {}

    // Sends the lines at once and waits for an answer to each, in whatever order they come.
    std::map<int, json> call_all(const std::vector<json>& requests) {
        std::string lines;
        for (const json& request : requests) {
            // The lines are joined and written in one piece, so that the console can have many
            // requests in progress together.
            lines += request.dump() + "\n";
        }
        EXPECT_TRUE(program_.write(lines));
        std::map<int, json> answers;
        std::set<int> waiting;
        for (const json& request : requests) {
            // Ids must be unique within a batch: two requests with the same id would be taken as
            // answered by one line.
            waiting.insert(request.at("id").get<int>());
        }
        while (!waiting.empty()) {
            const auto line = program_.next_line();
            if (!line) {
                ADD_FAILURE() << "the console ended before it answered every request";
                break;
            }
            const json answer = json::parse(*line, nullptr, false);
            if (!answer.is_object() || !answer.contains("id") || !answer["id"].is_number_integer()) {
                // A line that is no answer fails the test, but the loop reads on, so the remaining
                // answers are still collected.
                ADD_FAILURE() << "not an answer line: " << *line;
                continue;
            }
            const int id = answer["id"].get<int>();
            waiting.erase(id);
            // An answer with an id that nobody asked for is kept too, so a test that checks the
            // size of the map notices it. A second answer with the same id replaces the first.
            answers[id] = answer;
        }
        return answers;
    }

    // Sends one command and waits for its answer. The result is a null value if the console ended
    // without answering.
    json call(const std::string& command, const json& arguments = json::object()) {
        const int id = ++count_;
        auto answers = call_all({json{{"id", id}, {"cmd", command}, {"args", arguments}}});
        return answers.contains(id) ? answers[id] : json();
    }

    json api(const std::string& method, const std::string& path, const std::optional<json>& body = std::nullopt) {
        json arguments = {{"method", method}, {"path", path}};
        // The "body" argument is left out when there is none, so a GET carries no null body.
        if (body) {
            arguments["body"] = *body;
        }
        return call("api_request", arguments);
    }

    // Only builds the line; call_all() sends it. The caller chooses the id, below the 1001 at
    // which call() starts counting.
    json request(int id, const std::string& method, const std::string& path) const {
        return json{{"id", id}, {"cmd", "api_request"}, {"args", {{"method", method}, {"path", path}}}};
    }

    // Ends the session: the console finishes every command and exits 0.
    void finish() {
        // The order matters: closing the input lets the console end, rest() then reads until its
        // output closes, and only after that can wait() return. Text left in rest() would be
        // output that no request asked for.
        program_.close_input();
        EXPECT_EQ(program_.rest(), "");
        EXPECT_EQ(program_.wait(), 0);
        // raw() covers the whole session, including lines that call_all() has already consumed.
        EXPECT_EQ(program_.raw().find('\r'), std::string::npos) << "a carriage return in the console's answers";
    }

private:
    WineProgram program_;
    // The first id used is 1001, clear of the small ids that tests choose for their own batches.
    int count_ = 1000;
};

// Gives each change request a number of its own in the form of a UUID, starting with
// 00000000-0000-4000-8000-000000000001. The numbers are unique only within this process. The 36
// characters and the final zero fit into the 40 bytes.
std::string new_request_id() {
    static int counter = 0;
    char text[40];
    std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", ++counter);
    return text;
}

// The console's files in the Wine prefix (device identity, session, markers), removed before
// and after each console test so that every test starts as a fresh installation. The tests
// that use them hold the lock of the prefix's user folders, so these are the folders in use.
class FreshConsoleFiles {
public:
    FreshConsoleFiles() { remove(); }
    ~FreshConsoleFiles() { remove(); }

private:
    static void remove() {
        const auto prefix = platform::environment_variable("KELO_WINEPREFIX");
        // An empty variable counts as unset, and the default prefix is used.
        const std::filesystem::path root =
            prefix && !prefix->empty() ? std::filesystem::path(*prefix) : std::filesystem::path(KELO_DEFAULT_WINEPREFIX);
        std::error_code error;
        // Goes through every user folder, so the name of the Wine user needn't be known. With the
        // error code a prefix that doesn't exist yet gives an empty loop instead of an exception.
        for (const auto& user : std::filesystem::directory_iterator(root / "drive_c" / "users", error)) {
            for (const char* folder : {"AppData/Roaming", "AppData/Local"}) {
                std::filesystem::remove_all(user.path() / folder / KELO_APPLICATION_ID, error);
            }
        }
    }
};

// The simulation service in this process, where the console's build expects it.
class SimulationService {
public:
    // The port is fixed because the console has the address built in. Peers from
    // peer_at_service_port() use the same one, so a test can have either this service or such a
    // peer at a time.
    SimulationService() : service_(clock_, sim::ServiceOptions{}), server_(service_, nullptr) {
        const std::filesystem::path certificates = KELO_DEV_CERT_DIR;
        const auto port = server_.start(sim::ServerOptions{certificates / "server.pem",
                                                           certificates / "server-key.pem", 18443, 256, false});
        EXPECT_TRUE(port.has_value()) << port.error();
    }
    ~SimulationService() { server_.stop(); }

private:
    // The service is built on the clock and the server on the service, so the members must be
    // declared in this order. They are destroyed in reverse, after the destructor has stopped the
    // server.
    sim::SimClock clock_;
    sim::SimService service_;
    sim::HttpsServer server_;
};

// A peer that plays the service at the console's base URL with the given credentials.
std::unique_ptr<HttpsPeer> peer_at_service_port(const ServerCredentials& credentials) {
    auto peer = HttpsPeer::start(PeerOptions{credentials.certificate_pem, credentials.private_key_pem, 18443});
    if (!peer) {
        ADD_FAILURE() << peer.error();
        return nullptr;
    }
    return std::move(*peer);
}

// The same certificate and key that SimulationService uses, for a peer that the console should
// accept.
ServerCredentials development_credentials() {
    const std::filesystem::path certificates = KELO_DEV_CERT_DIR;
    return {read_text(certificates / "server.pem"), read_text(certificates / "server-key.pem")};
}

// Answers the service's arithmetic question ("a op b = ?").
long solve(const std::string& question) {
    // Reads the numbers and the operator as separate words, so "7 - 3 = ?" gives 7, "-" and 3, and
    // the answer 4. What follows the second number is ignored, and an operator other than "+" or
    // "-" means multiplication.
    std::istringstream in(question);
    long a = 0;
    long b = 0;
    std::string op;
    in >> a >> op >> b;
    return op == "+" ? a + b : op == "-" ? a - b : a * b;
}

// Puts an answer into the test's log for the reader; it checks nothing.
void show(const char* what, const json& answer) { std::cout << what << ": " << answer.dump() << "\n"; }

class WineConsoleTest : public ::testing::Test {
protected:
    // As a member of the fixture it cleans up before the test body starts and again after the
    // body's own objects, the console among them, are gone.
    FreshConsoleFiles files;
};

TEST_F(WineConsoleTest, ServesTheCallsOfASignedInUserAgainstTheSimulationService) {
    // Declared before the console, so the service is listening first and is stopped last.
    SimulationService service;
    WineConsole console;
    // The console supplies the device id itself. Registration and login must both carry it, and
    // the login answer is checked against it below.
    const json device = console.call("device_id");
    ASSERT_EQ(device["ok"], true) << device;

    const json health = console.api("GET", "/health");
    show("GET /health", health);
    ASSERT_EQ(health["ok"], true) << health;
    EXPECT_EQ(health["result"]["environment"], "SIMULATION");
    EXPECT_EQ(health["result"]["payoutLimit"], "0.000000");

    // An account to sign in to.
    const json first = console.api("GET", "/auth/challenge");
    ASSERT_EQ(first["ok"], true) << first;
    const std::string username = "wine_trader";
    const json account = {{"username", username}, {"password", "wine-password-1"},
                          {"deviceId", device["result"]}, {"deviceName", "Windows 客户端"}};
    // Registration and login share the account data; each adds a request number of its own and the
    // answer to its own challenge.
    json registration = account;
    registration.update({{"requestId", new_request_id()},
                         {"challengeId", first["result"]["challengeId"]},
                         {"answer", std::to_string(solve(first["result"]["question"]))}});
    ASSERT_EQ(console.api("POST", "/auth/register", registration)["ok"], true);

    const json challenge = console.api("GET", "/auth/challenge");
    show("GET /auth/challenge", challenge);
    ASSERT_EQ(challenge["ok"], true) << challenge;
    EXPECT_TRUE(challenge["result"]["question"].is_string());
    json login = account;
    // The login body carries the device id but no device name.
    login.erase("deviceName");
    login.update({{"requestId", new_request_id()},
                  {"challengeId", challenge["result"]["challengeId"]},
                  {"answer", std::to_string(solve(challenge["result"]["question"]))}});
    const json signed_in = console.api("POST", "/auth/login", login);
    show("POST /auth/login", signed_in);
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    EXPECT_EQ(signed_in["result"]["username"], username);
    EXPECT_EQ(signed_in["result"]["deviceId"], device["result"]);
    // The console must hold back the token that the service issues, because whatever is in this
    // answer reaches the page.
    EXPECT_FALSE(signed_in["result"].contains("token")) << "the credential reached the page";
    // The session is saved as the console returned it, before the first of the /users calls.
    ASSERT_EQ(console.call("session_save", {{"session", signed_in["result"]}})["ok"], true);

    const json overview = console.api("GET", "/users/overview");
    show("GET /users/overview", overview);
    ASSERT_EQ(overview["ok"], true) << overview;
    EXPECT_EQ(overview["result"]["assets"]["premium"], "100.00");

    const json messages = console.api("GET", "/users/messages");
    ASSERT_EQ(messages["ok"], true) << messages;
    // The next step marks the first message as read, so a new account has to have at least one.
    ASSERT_FALSE(messages["result"]["items"].empty()) << messages;
    // Kept in a variable because the same body, with the same request number, is sent a second
    // time below.
    const json read = {{"requestId", new_request_id()}, {"id", messages["result"]["items"][0]["id"]}};
    const json marked = console.api("POST", "/users/read", read);
    show("POST /users/read", marked);
    ASSERT_EQ(marked["ok"], true) << marked;
    EXPECT_EQ(marked["result"]["read"], true);
    // The same request number is the same request: the first answer again.
    EXPECT_EQ(console.api("POST", "/users/read", read)["result"], marked["result"]);
    // A change request without a number never leaves the machine.
    EXPECT_EQ(console.api("POST", "/users/read", json{{"id", 1}})["error"], "变更请求缺少幂等请求编号");
    console.finish();
}

TEST_F(WineConsoleTest, ServesFiftyConcurrentCalls) {
    SimulationService service;
    WineConsole console;
    const json device = console.call("device_id");
    const json challenge = console.api("GET", "/auth/challenge");
    ASSERT_EQ(challenge["ok"], true) << challenge;
    const json registration = {{"requestId", new_request_id()},
                               {"username", "wine_many"},
                               {"password", "wine-password-2"},
                               {"challengeId", challenge["result"]["challengeId"]},
                               {"answer", std::to_string(solve(challenge["result"]["question"]))},
                               {"deviceId", device["result"]}};
    // The answer to the registration is itself a session, so this test saves it without logging
    // in.
    const json signed_in = console.api("POST", "/auth/register", registration);
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    ASSERT_EQ(console.call("session_save", {{"session", signed_in["result"]}})["ok"], true);

    std::vector<json> requests;
    for (int id = 1; id <= 50; ++id) {
        // Even ids ask for the overview and odd ones for the workspace, so 25 requests of each
        // kind are mixed.
        requests.push_back(console.request(id, "GET", id % 2 == 0 ? "/users/overview" : "/trading/workspace"));
    }
    const auto started = std::chrono::steady_clock::now();
    const auto answers = console.call_all(requests);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // The time is only printed; no limit is checked, since it depends on the machine.
    std::cout << "50 concurrent calls answered in " << took.count() << " ms\n";
    // Together with the wait in call_all() this shows that each id got an answer and that no
    // foreign id came back.
    ASSERT_EQ(answers.size(), 50u);
    for (const auto& [id, answer] : answers) {
        EXPECT_EQ(answer["ok"], true) << answer;
        EXPECT_TRUE(answer["result"].is_object()) << answer;
    }
    console.finish();
}

TEST_F(WineConsoleTest, RefusesAServerOfAnotherCaOrForAnotherNameAndSendsItNothing) {
    // This CA is made for the test alone, so the console has no reason to accept what it signs.
    const TestCa stranger("Untrusted CA");
    const TestCa development(read_text(std::filesystem::path(KELO_DEV_CERT_DIR) / "ca.pem"),
                             read_text(std::filesystem::path(KELO_DEV_CERT_DIR) / "ca-key.pem"));
    struct Server {
        const char* name;
        ServerCredentials credentials;
    };
    const Server servers[] = {
        {"another CA", stranger.issue_server_certificate()},
        {"another name", development.issue_server_certificate({"DNS:service.example,IP:10.1.2.3"})},
    };
    for (const Server& server : servers) {
        SCOPED_TRACE(server.name);
        // Each round has a peer of its own, which goes out of scope at the end of the round and so
        // makes way for the next one on the same port.
        auto peer = peer_at_service_port(server.credentials);
        ASSERT_NE(peer, nullptr);
        // The replies are what a healthy service would send. If the console accepted the
        // certificate, its calls would succeed and the checks below would fail.
        peer->on("/health", PeerReply::json(200, simulation_health()));
        peer->on("/auth/challenge", PeerReply::json(200, {{"challengeId", "c"}, {"question", "1 + 1 = ?"}}));
        WineConsole console;
        const auto answers =
            console.call_all({console.request(1, "GET", "/health"), console.request(2, "GET", "/auth/challenge")});
        show((std::string(server.name) + ": GET /health").c_str(), answers.at(1));
        show((std::string(server.name) + ": GET /auth/challenge").c_str(), answers.at(2));
        // The whole object is compared, so an additional field in the answer would fail the test
        // too.
        EXPECT_EQ(answers.at(1), json({{"id", 1}, {"ok", false}, {"error", connection_failed_text}}));
        EXPECT_EQ(answers.at(2), json({{"id", 2}, {"ok", false}, {"error", probe_failed_text}}));
        console.finish();
        // Checked after finish(), when the console has ended and can send nothing more. An empty
        // list means that the handshake failed before any request, path or header was sent.
        EXPECT_TRUE(peer->received().empty()) << peer->received().size() << " requests reached the server";
    }
}

TEST_F(WineConsoleTest, BoundsTheAnswerAndGivesUpOnOneThatStalls) {
    auto peer = peer_at_service_port(development_credentials());
    ASSERT_NE(peer, nullptr);
    // The peer has to pass for the simulation service, or the calls below would fail with
    // probe_failed_text before they reach the limits under test.
    peer->on("/health", PeerReply::json(200, simulation_health()));
    WineConsole console;
    const json device = console.call("device_id");
    // Set only now because the reply must name the console's own device id, which is known only
    // after the call above.
    peer->on("/auth/login", PeerReply::json(200, {{"id", 7},
                                                  {"username", "wine"},
                                                  {"deviceId", device["result"]},
                                                  {"token", "wine-token"},
                                                  {"expiresAt", "2099-01-01T00:00:00Z"}}));
    const json signed_in = console.api(
        "POST", "/auth/login", json{{"requestId", new_request_id()}, {"deviceId", device["result"]}});
    ASSERT_EQ(signed_in["ok"], true) << signed_in;
    ASSERT_EQ(console.call("session_save", {{"session", signed_in["result"]}})["ok"], true);

    // The largest body accepted, 2 MiB. The two quotes count as well: limit - 2 letters make
    // exactly 2097152 bytes, and limit - 1 letters make 2097153, one too many.
    const std::size_t limit = 2097152;
    peer->on("/users/exact", PeerReply::text(200, "\"" + std::string(limit - 2, 'a') + "\""));
    peer->on("/users/over", PeerReply::text(200, "\"" + std::string(limit - 1, 'a') + "\""));
    // The reply begins, but its body never completes, so the status arrives and the rest does not.
    peer->on("/users/stalled", PeerReply::stalled("{\"balance\":", 2048));
    PeerReply silent = PeerReply::json(200, {});
    // Must be longer than gateway::overall_timeout, so that the timeout ends the call and not a
    // late reply.
    silent.delay = 30s;
    peer->on("/users/silent", silent);

    const auto started = std::chrono::steady_clock::now();
    const auto answers =
        console.call_all({console.request(1, "GET", "/users/exact"), console.request(2, "GET", "/users/over"),
                          console.request(3, "GET", "/users/stalled"), console.request(4, "GET", "/users/silent")});
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers.at(1)["ok"], true);
    EXPECT_EQ(answers.at(1)["result"].get<std::string>().size(), limit - 2);
    show("GET /users/over (2097153 bytes)", answers.at(2));
    show("GET /users/stalled (a body that stalls)", answers.at(3));
    show("GET /users/silent (no answer for 30 s)", answers.at(4));
    // The three failures have to stay distinguishable: a body that is too large, a body that broke
    // off, and no response at all.
    EXPECT_EQ(answers.at(2), json({{"id", 2}, {"ok", false}, {"error", "服务响应超过允许大小"}}));
    EXPECT_EQ(answers.at(3), json({{"id", 3}, {"ok", false}, {"error", "服务响应未能完整读取"}}));
    EXPECT_EQ(answers.at(4), json({{"id", 4}, {"ok", false}, {"error", connection_failed_text}}));
    // Both stalls end at the overall timeout, counted from the start of each request.
    EXPECT_GE(took, gateway::overall_timeout);
    // The 3 s leave room for the console's own work and for Wine.
    EXPECT_LT(took, gateway::overall_timeout + 3s);
    console.finish();
    // The token was only in the peer's login reply, so finding it here shows that the console kept
    // it and adds it to requests by itself.
    EXPECT_EQ(peer->received("/users/exact").front().header("authorization"), "Bearer wine-token");
}

// The JSON lines of `output`, each of which must end in "\n" alone.
std::vector<json> json_lines(const std::string& output) {
    EXPECT_EQ(output.find('\r'), std::string::npos) << "a carriage return in " << output;
    // std::getline accepts a last line without "\n", so the ending has to be checked before the
    // output is split.
    EXPECT_TRUE(output.empty() || output.ends_with('\n')) << output;
    std::vector<json> lines;
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        // A line that isn't JSON becomes a discarded value and keeps its place, so the count and
        // the positions of the others stay right.
        lines.push_back(json::parse(line, nullptr, false));
    }
    return lines;
}

// The bridge's and the console's JSON lines end in "\n" alone, and nothing of their input ends
// it early (in text mode a Ctrl-Z byte ends the input on Windows).
TEST(WineProgramOutput, EndsEveryJsonLineWithALineFeedAlone) {
    // No simulation service runs in this test: the console gets only a line it can't parse and a
    // command it doesn't know.
    WineProgram console(windows_program("KELO_WINDOWS_CONSOLE"));
    ASSERT_TRUE(console.started());
    // The Ctrl-Z byte forms the first line alone. If it ended the input, the command after it
    // would get no answer and the comparison below would fail.
    EXPECT_TRUE(console.write("\x1a\n{\"id\":2,\"cmd\":\"unknown_command\"}\n"));
    console.close_input();
    const auto answers = json_lines(console.rest());
    EXPECT_EQ(console.wait(), 0);
    EXPECT_EQ(answers, (std::vector<json>{{{"id", nullptr}, {"ok", false}, {"error", "输入行不是带字符串 cmd 的 JSON 对象。"}},
                                          {{"id", 2}, {"ok", false}, {"error", core::unknown_command_message}}}));

    // The bridge is started with its own arguments and gets the same treatment, with the Ctrl-Z
    // line between two valid requests.
    WineProgram bridge(windows_program("KELO_WINDOWS_BRIDGE"), {"--simulation", "--run", "kelo_client_health"});
    ASSERT_TRUE(bridge.started());
    EXPECT_TRUE(bridge.write("{\"id\":\"1\",\"op\":\"health\"}\n\x1a\n{\"id\":\"3\",\"op\":\"health\"}\n"));
    bridge.close_input();
    const auto health = json_lines(bridge.rest());
    EXPECT_EQ(bridge.wait(), 0);
    // The middle answer belongs to the Ctrl-Z line and only has to exist; that the third request
    // is answered shows that the bridge read past it.
    ASSERT_EQ(health.size(), 3u);
    EXPECT_EQ(health[0]["id"], "1");
    EXPECT_EQ(health[0]["ok"], true);
    EXPECT_EQ(health[2]["id"], "3");
    EXPECT_EQ(health[2]["ok"], true);
}

}  // namespace
}  // namespace kelo::test
