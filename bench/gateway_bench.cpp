// Measures what the gateway adds to a service request. Side by side in one run: api_request
// through the whole gateway, and the floor for the same network work (a fresh libcurl handle
// and TLS connection for the health probe and another for the request, with a trust store
// already in memory, nothing else). First against the test peer, then against the real
// simulation service (the figure a user meets: GET /health, GET /auth/challenge, a signed-in
// GET /users/overview and a POST with a request number), then 200 calls at once through the
// worker pool: their throughput and that none failed. Prints figures; asserts nothing.
//
// Usage: gateway_bench [ROUNDS (default 200)]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "core/startup/build_settings.h"
#include "gateway/api_request.h"
#include "gateway/trust_store.h"
#include "platform/app_paths.h"
#include "storage/device_identity.h"
#include "storage/protected_store.h"
#include "storage/session_store.h"
#include "tests/support/https_peer.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_ca.h"

// compare does the timing for both halves of the run: main calls it with the test peer, then
// measure_service calls it with a child process started by Service. Each caller first sets up a
// temporary home, the app handle, a stored session and a shared trust store, because the calls
// under test run against these. An Exchange describes one request in a form that floor_exchange
// and fetch_json can send directly, while api_request gets just its path, method and body. Setup
// traffic goes through fetch_json and stays outside the timed sections. The burst through the
// worker pool runs between the two halves, and its result and that of measure_service decide the
// exit code.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kelo::test::PeerReply;

// Reports the whole block as taken, since libcurl treats a smaller count as a write error and
// fails the transfer. Without a write callback the reply bodies would go to standard output, among
// the figures.
size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// libcurl calls this once the SSL context exists and before the handshake. The set1 form takes a
// reference of its own, so freeing the context with the handle leaves the caller's store usable
// for the next exchange.
CURLcode use_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// One request as the direct senders need it. The body is sent just when the method is POST, and an
// empty bearer means that no Authorization header is added.
struct Exchange {
    std::string path;
    std::string method;
    std::string body;
    std::string bearer;
};

Exchange get(std::string path, std::string bearer = {}) { return {std::move(path), "GET", {}, std::move(bearer)}; }

// The floor: each exchange in turn on a handle and a TLS connection of its own.
bool floor_exchange(X509_STORE* store, const std::string& base_url, const std::vector<Exchange>& exchanges) {
    // Stops at the first exchange that fails, so a failed health probe means the request after it
    // is not sent. Handle and headers are released on both outcomes before the result is looked
    // at.
    for (const Exchange& exchange : exchanges) {
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            return false;
        }
        const std::string url = base_url + exchange.path;
        curl_slist* headers = nullptr;
        if (!exchange.bearer.empty()) {
            // curl_slist_append copies the text, so the temporary string may go at the end of the
            // statement.
            headers = curl_slist_append(headers, ("Authorization: Bearer " + exchange.bearer).c_str());
        }
        if (exchange.method == "POST") {
            headers = curl_slist_append(headers, "Content-Type: application/json");
            // libcurl keeps this pointer without copying the body, so exchange.body has to stay
            // unchanged until the transfer ends. The option also turns the request into a POST.
            curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.body.c_str());
        }
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        // Clearing both default locations stops libcurl from loading a certificate bundle from
        // disk for each handle, which would add work that the floor is meant to leave out. Trust
        // then comes from the store set in use_store.
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &use_store);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        long status = 0;
        // A reply with another status than 200 counts as a failure, even when the transfer itself
        // went through.
        const bool ok = curl_easy_perform(curl) == CURLE_OK &&
                        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200;
        curl_easy_cleanup(curl);
        curl_slist_free_all(headers);
        if (!ok) {
            return false;
        }
    }
    return true;
}

// The same work for one request as api_request does: the health probe first, except for the
// health request itself.
std::vector<Exchange> with_probe(Exchange request) {
    if (request.path == "/health") {
        return {std::move(request)};
    }
    return {get("/health"), std::move(request)};
}

// libcurl may deliver one reply in several blocks, so each is appended; the string behind the
// pointer has to outlive the transfer.
size_t collect(char* data, size_t size, size_t count, void* into) {
    static_cast<std::string*>(into)->append(data, size * count);
    return size * count;
}

// One direct exchange whose JSON answer is wanted (setting up the account, not measured).
nlohmann::json fetch_json(X509_STORE* store, const std::string& base_url, const Exchange& exchange) {
    CURL* curl = curl_easy_init();
    std::string answer;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    if (!exchange.bearer.empty()) {
        headers = curl_slist_append(headers, ("Authorization: Bearer " + exchange.bearer).c_str());
    }
    const std::string url = base_url + exchange.path;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    if (exchange.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, exchange.body.c_str());
    }
    curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &use_store);
    curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &answer);
    const bool ok = curl_easy_perform(curl) == CURLE_OK;
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    // The HTTP status is not looked at, so an error reply with a JSON body comes back like any
    // other. Text that is not JSON gives a discarded value instead of an exception, and a failed
    // transfer gives null. Neither is an object, which is why callers test is_object and the field
    // they need.
    return ok ? nlohmann::json::parse(answer, nullptr, false) : nlohmann::json();
}

// The kernel makes a new UUID each time this file is read. If it cannot be opened, the result is
// an empty string.
std::string random_uuid() {
    std::ifstream file("/proc/sys/kernel/random/uuid");
    std::string text;
    std::getline(file, text);
    return text;
}

// Answers the arithmetic question of a sign-up challenge: "3 + 4" gives 7 and "-2 × 5" gives -10.
// The whole text has to match, with single spaces and "= ?" at the end, so the full form is "3 + 4
// = ?"; anything else gives 0.
std::int64_t solve(const std::string& question) {
    static const std::regex pattern(R"(^(-?\d+) (\+|-|×) (-?\d+) = \?$)");
    std::smatch match;
    if (!std::regex_match(question, match, pattern)) {
        return 0;
    }
    const std::int64_t a = std::stoll(match[1]), b = std::stoll(match[3]);
    return match[2] == "+" ? a + b : match[2] == "-" ? a - b : a * b;
}

// The simulation service of this build, started on a free port; stopped when dropped.
class Service {
public:
    Service() {
        // Finds the service relative to this program: from /build/bench/gateway_bench, two parent
        // steps lead to /build and then to /build/simservice/kelo-simservice. The working
        // directory plays no part.
        const auto program = std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() /
                             "simservice" / "kelo-simservice";
        int ends[2];
        // With close-on-exec the child loses both original pipe ends when the service starts. The
        // copy made on descriptor 1 below does not inherit the flag, so standard output stays
        // connected. Returning early leaves base_url_ empty, which is how callers recognise a
        // failed start.
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        std::string program_text = program.string();
        std::string port_flag = "--port";
        std::string port = "0";
        char* argv[] = {program_text.data(), port_flag.data(), port.data(), nullptr};
        const bool started = posix_spawn(&pid_, program_text.c_str(), &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        // The parent has to give up its write end before reading. Otherwise a child that exits
        // without printing a line would leave the read below waiting forever instead of seeing the
        // end of the pipe.
        close(ends[1]);
        if (!started) {
            pid_ = -1;
            close(ends[0]);
            return;
        }
        std::string seen;
        char buffer[256];
        // One read may bring only part of a line, so blocks are gathered until a newline arrives.
        // End of file or a read error also ends the loop.
        for (ssize_t got; seen.find('\n') == std::string::npos && (got = read(ends[0], buffer, sizeof buffer)) > 0;) {
            seen.append(buffer, static_cast<std::size_t>(got));
        }
        // The read end stays open for the life of the object, because a later write by the service
        // to a pipe without a reader would raise SIGPIPE in it.
        output_ = ends[0];
        static const std::regex listening(R"(listening on (https://\S+))");
        if (std::smatch match; std::regex_search(seen, match, listening)) {
            base_url_ = match[1];
        }
    }
    ~Service() {
        // The check matters beyond tidiness: kill with -1 would signal every process this user may
        // signal. Waiting afterwards reaps the child, so it does not remain as a zombie.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        if (output_ >= 0) {
            close(output_);
        }
    }
    // A copy would stop the same process and close the same descriptor a second time.
    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;

    const std::string& base_url() const { return base_url_; }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    std::string base_url_;
};

// Takes a copy so that sorting leaves the caller's order alone. The list must not be empty. For 4,
// 1, 3, 2 the sorted middle pair is 2 and 3, giving 2.5; an odd count gives the middle value
// itself.
double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct Row {
    std::string label;
    Exchange request;
};

// Alternates api_request and the floor for each row and prints the medians and their ratio.
void compare(const kelo::core::AppHandle& app, X509_STORE* store, const std::string& base_url,
             const std::vector<Row>& rows, int rounds, double target) {
    // Warm-up rounds are run but not sampled, though their failures are counted. With 200 rounds
    // the loop runs 210 times, keeps 200 samples per side and could count up to 420 failures.
    constexpr int warm_up = 10;
    for (const Row& row : rows) {
        std::vector<double> gateway_ms;
        std::vector<double> floor_ms;
        int failures = 0;
        // Alternating the two keeps drift of the machine out of the ratio.
        for (int i = 0; i < warm_up + rounds; ++i) {
            std::optional<nlohmann::json> body;
            Exchange floor_request = row.request;
            // The two sides get different request numbers, and new ones each round, so no call
            // repeats the number of an earlier one. This is done before the clock starts and so
            // stays out of both times.
            if (row.request.method == "POST") {
                auto with_number = nlohmann::json::parse(row.request.body);
                with_number["requestId"] = random_uuid();
                body = with_number;
                with_number["requestId"] = random_uuid();
                floor_request.body = with_number.dump();
            }
            auto at = Clock::now();
            const bool gateway_ok = kelo::gateway::api_request(app, row.request.path, row.request.method, body).has_value();
            const double gateway_time = elapsed_ms(at);
            at = Clock::now();
            const bool floor_ok = floor_exchange(store, base_url, with_probe(floor_request));
            const double floor_time = elapsed_ms(at);
            // Adds 0, 1 or 2 for the round. Failed calls still contribute their time to the
            // medians, so figures are to be read together with this count.
            failures += !gateway_ok + !floor_ok;
            if (i >= warm_up) {
                gateway_ms.push_back(gateway_time);
                floor_ms.push_back(floor_time);
            }
        }
        const double gateway_median = median_ms(gateway_ms);
        const double floor_median = median_ms(floor_ms);
        // A ratio of 1.080 means the gateway's median was 8 percent above the floor's. The target
        // is only printed beside it and changes nothing in the run.
        std::printf("%-31s api_request median %7.3f ms | floor median %7.3f ms | ratio %.3f (target <= %.2f) | %d failed\n",
                    row.label.c_str(), gateway_median, floor_median, gateway_median / floor_median, target, failures);
    }
}

// Stores a sealed session record in the current home, as a confirmed sign-in leaves it.
bool store_session(const kelo::platform::AppPaths& paths, const nlohmann::json& record) {
    const std::string text = record.dump();
    const auto file = kelo::storage::store_file_path(paths, kelo::storage::session_file_name);
    const auto sealed =
        kelo::storage::protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    // The checks run left to right, so the file is replaced only when both the path and the sealed
    // bytes are there.
    return file && sealed && kelo::storage::replace_file(*file, *sealed);
}

// Against the real simulation service: a fresh account signed in on this device, then each
// kind of request a user's page makes.
bool measure_service(int rounds) {
    // Declared before the service, so the child process is stopped before this home is dropped.
    kelo::test::TempHome home;
    Service service;
    if (service.base_url().empty()) {
        std::fprintf(stderr, "the simulation service did not start\n");
        return false;
    }
    const auto paths = kelo::platform::system_app_paths("com.kelo.client");
    kelo::core::ClientState state;
    kelo::core::TaskPool workers;
    kelo::core::TaskPool blocking;
    const kelo::core::ServiceSettings settings{service.base_url(), kelo::startup::service_settings().extra_ca_pem};
    const kelo::core::AppHandle app{*paths, state, settings, workers, blocking};
    auto store = kelo::gateway::shared_trust_store(settings.extra_ca_pem);
    const auto device = kelo::storage::load_or_create_device_id(*paths);
    if (!store || !device) {
        std::fprintf(stderr, "could not set up the trust store or the device identity\n");
        return false;
    }
    // The order from here on is fixed: the challenge supplies the id and question for
    // registration, registration supplies the record and token, and the token opens the message
    // list that the last row needs.
    const auto challenge = fetch_json(*store, service.base_url(), get("/auth/challenge"));
    if (!challenge.is_object() || !challenge.contains("question")) {
        std::fprintf(stderr, "the service gave no challenge\n");
        return false;
    }
    // The answer goes out as text together with the id of the challenge it belongs to. The device
    // id is the one just loaded for this home, so the account is tied to the same device as the
    // stored session.
    const nlohmann::json registration{{"requestId", random_uuid()},
                                      {"username", "bench_" + random_uuid().substr(0, 8)},
                                      {"password", "bench-password-1"},
                                      {"challengeId", challenge["challengeId"]},
                                      {"answer", std::to_string(solve(challenge["question"].get<std::string>()))},
                                      {"deviceId", *device},
                                      {"deviceName", "Linux 客户端"}};
    const auto record =
        fetch_json(*store, service.base_url(), Exchange{"/auth/register", "POST", registration.dump(), ""});
    if (!record.is_object() || !record.contains("token") || !store_session(*paths, record)) {
        std::fprintf(stderr, "could not register and store the session\n");
        return false;
    }
    // The token is needed for the direct requests alone; api_request is not handed it.
    const std::string token = record["token"].get<std::string>();
    const auto messages = fetch_json(*store, service.base_url(), get("/users/messages", token));
    if (!messages.is_object() || !messages.contains("items") || messages["items"].empty()) {
        std::fprintf(stderr, "the new account has no message to mark as read\n");
        return false;
    }
    // Each round marks this same message as read. compare adds the request number, so it is absent
    // here.
    const nlohmann::json read_body{{"id", messages["items"][0]["id"]}};
    std::printf("against the simulation service at %s:\n", service.base_url().c_str());
    compare(app, *store, service.base_url(),
            {{"GET /health", get("/health")},
             {"GET /auth/challenge", get("/auth/challenge")},
             {"GET /users/overview (signed in)", get("/users/overview", token)},
             {"POST /users/read (request no.)", Exchange{"/users/read", "POST", read_body.dump(), token}}},
            rounds, 1.10);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number is read as 0 and raised to 1, as are negative values. At least one
    // round has to remain, since median_ms needs a sample.
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
    // Done before the task pools exist, because libcurl's global setup is best finished before
    // other threads use the library.
    curl_global_init(CURL_GLOBAL_DEFAULT);
    kelo::test::TempHome home;
    kelo::test::TestCa ca;
    const auto credentials = ca.issue_server_certificate();
    auto started = kelo::test::HttpsPeer::start({credentials.certificate_pem, credentials.private_key_pem, 0});
    if (!started) {
        std::fprintf(stderr, "peer: %s\n", started.error().c_str());
        return 1;
    }
    kelo::test::HttpsPeer& peer = **started;
    // The floor also asks for /health before each other request and demands status 200, so this
    // reply is needed although no row here measures it.
    peer.on("/health", PeerReply::json(200, kelo::test::simulation_health()));
    peer.on("/auth/challenge", PeerReply::json(200, {{"challengeId", "c-1"}, {"question", "3 + 4"}}));
    peer.on("/users/overview", PeerReply::json(200, {{"balance", "10.000000"}}));

    const auto paths = kelo::platform::system_app_paths("com.kelo.client");
    kelo::core::ClientState state;
    kelo::core::TaskPool workers;
    kelo::core::TaskPool blocking;
    // The test authority's certificate is passed as an extra one, and the trust store built from
    // it below lets the floor accept the peer's certificate.
    const kelo::core::ServiceSettings service{peer.base_url(), ca.certificate_pem()};
    const kelo::core::AppHandle app{*paths, state, service, workers, blocking};

    // A stored session, for the session-bound request measured beside the public one.
    const auto device = kelo::storage::load_or_create_device_id(*paths);
    const std::string record = nlohmann::json{{"id", 7}, {"deviceId", device.value_or("")}, {"token", "t"}}.dump();
    const auto file = kelo::storage::store_file_path(*paths, kelo::storage::session_file_name);
    const auto sealed =
        kelo::storage::protect(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    if (!device || !file || !sealed || !kelo::storage::replace_file(*file, *sealed)) {
        std::fprintf(stderr, "could not store the session\n");
        return 1;
    }

    auto store = kelo::gateway::shared_trust_store(service.extra_ca_pem);
    if (!store) {
        std::fprintf(stderr, "trust store: %s\n", store.error().c_str());
        return 1;
    }

    std::printf("against the test peer at %s:\n", peer.base_url().c_str());
    compare(app, *store, peer.base_url(),
            {{"GET /auth/challenge", get("/auth/challenge")}, {"GET /users/overview", get("/users/overview")}},
            rounds, 1.15);
    peer.clear_received();

    constexpr int concurrent = 200;
    // Atomic because tasks on several worker threads may add to it at once.
    std::atomic<int> failed{0};
    const auto burst = Clock::now();
    for (int i = 0; i < concurrent; ++i) {
        workers.post([&] {
            if (!kelo::gateway::api_request(app, "/users/overview", "GET", std::nullopt)) {
                ++failed;
            }
        });
    }
    // The tasks refer to app and failed by reference and the clock is still running, so the wait
    // has to come before the elapsed time and the count are read.
    workers.wait_idle();
    const double burst_ms = elapsed_ms(burst);
    // For example, 200 calls in 500 ms come to 200 * 1000 / 500 = 400 requests per second.
    std::printf("%d concurrent GET /users/overview: %.0f ms in all, %.1f requests/s, %d failed\n", concurrent,
                burst_ms, concurrent * 1000.0 / burst_ms, failed.load());
    const bool service_measured = measure_service(rounds);
    curl_global_cleanup();
    // Failures counted inside compare are printed but do not affect this code; a failed burst call
    // or a service that could not be set up gives 1.
    return failed.load() == 0 && service_measured ? 0 : 1;
}
