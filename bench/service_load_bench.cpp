// Load on the simulation service: many concurrent clients over TLS for a fixed time, each its
// own account, mixing sign-ins, list reads and change requests (premium orders and password
// changes), a share of the changes sent again with an earlier request number. Prints the
// throughput and latency percentiles per kind of request, then checks the books: every order
// made exactly once with the amount it was sent with, every repetition answered with the first
// answer, and the premium balance equal to the sum of its ledger. Exits 1 when a check fails.
//   service_load_bench [--clients N] [--seconds S]
#include <algorithm>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "simservice/decimal.h"
#include "simservice/https_server.h"
#include "simservice/sim_service.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// Measures the service by running it and its clients in one process. main starts an HTTPS server,
// gives one thread to each LoadClient, holds them all at barriers until registration is over, then
// lets run_until draw requests until a shared deadline. Each thread writes only its own client and
// its own Figures slot, so results need no lock and are merged after the joins. While it runs, a
// client records the orders it had confirmed, and audit later compares that record with what the
// service reports. The audits need live sessions, so they run before the server stops.
enum Kind { sign_in, list_read, new_change, repeated_change, password_change, kind_count };
// Indexed by Kind, so the texts must stay in the order of the enumerators.
constexpr const char* kind_names[kind_count] = {"sign-in", "list read", "new change", "repeated change",
                                                "password change"};

// Failed attempts are timed too, so failures counts a subset of the entries in latency_ms for the
// same kind.
struct Figures {
    std::vector<double> latency_ms[kind_count];
    std::size_t failures[kind_count] = {};
};

// Builds 36 characters grouped 8-4-4-4-12. The dashes are added before digits 8, 12, 16 and 20,
// counting digits only, not the dashes already written.
std::string random_uuid(std::mt19937_64& random) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    for (int i = 0; i < 32; ++i) {
        if (i == 8 || i == 12 || i == 16 || i == 20) text += '-';
        char digit = digits[random() % 16];
        // Digit 12 carries the UUID version and digit 16 its variant, which must be 8, 9, a or b;
        // that is why only two random bits go into the latter.
        if (i == 12) digit = '4';
        if (i == 16) digit = digits[8 + random() % 4];
        text += digit;
    }
    return text;
}

// "12 + 7 = ?", "30 - 41 = ?" or "6 × 9 = ?".
std::optional<long> solve(const std::string& question) {
    long a = 0, b = 0;
    // Room for the seven bytes that %7s may store and the terminating zero. The operator is kept
    // as text because the multiplication sign takes more than one byte in UTF-8.
    char op[8] = {};
    // Reading stops after the second number, so the " = ?" is never looked at. "30 - 41 = ?" gives
    // a = 30, op = "-", b = 41 and the result -11.
    if (std::sscanf(question.c_str(), "%ld %7s %ld", &a, op, &b) != 3) return std::nullopt;
    const std::string symbol = op;
    if (symbol == "+") return a + b;
    if (symbol == "-") return a - b;
    if (symbol == "×") return a * b;
    return std::nullopt;
}

// Keeps the body exactly as sent, request number included, so that a repetition is the same
// request and its answer can be compared whole.
struct Order {
    json body;
    json first_answer;
};

// One simulated user: an account of its own, used by one connection at a time.
class LoadClient {
public:
    // The seed fixes the client's sequence of random draws, including its device id, which stays
    // the same through all its sign-ins.
    LoadClient(int index, int port, const std::string& ca_file, std::uint64_t seed)
        : client_("127.0.0.1", port), random_(seed), username_("load" + std::to_string(index)),
          password_("initial-password-" + std::to_string(index)), device_id_(random_uuid(random_)) {
        client_.set_ca_cert_path(ca_file.c_str());
        // The server's certificate comes from the bench's own test CA, so verification can succeed
        // only with that CA's file set above.
        client_.enable_server_certificate_verification(true);
        // A connection per request, as the client's gateway makes one per call.
        client_.set_keep_alive(false);
        // Both limits are in seconds. A request that runs into one counts as a failure of its
        // kind.
        client_.set_connection_timeout(10);
        client_.set_read_timeout(60);
    }

    // Registration takes the same challenge and body as a sign-in and also leaves the client
    // holding a token. It is not timed, so it does not appear in the figures.
    bool register_account() { return authenticate("/auth/register"); }

    // Sends the next request only when the last one is answered, so a slower service also receives
    // less load. The deadline is checked between rounds: a request under way at that moment is
    // finished and counted.
    void run_until(Clock::time_point deadline, Figures& figures) {
        while (Clock::now() < deadline) {
            // The ranges of the roll give 50% list reads, 25% new orders, 10% repetitions, 10%
            // sign-ins and 5% password changes. While no order exists yet, rolls 75 to 84 fall
            // through to the sign-in branch.
            const unsigned roll = random_() % 100;
            if (roll < 50) {
                static const char* lists[] = {"/users/overview", "/payments/orders?size=20", "/assets/ledger",
                                              "/users/messages"};
                timed(figures, list_read, [&] { return get(lists[random_() % 4]).has_value(); });
            } else if (roll < 75) {
                timed(figures, new_change, [&] { return new_order(); });
            } else if (roll < 85 && !orders_.empty()) {
                timed(figures, repeated_change, [&] { return repeat_order(); });
            } else if (roll < 95) {
                timed(figures, sign_in, [&] { return authenticate("/auth/login"); });
            } else {
                timed(figures, password_change, [&] { return change_password(); });
                // The change ends every session of the account; the client signs in again.
                timed(figures, sign_in, [&] { return authenticate("/auth/login"); });
            }
        }
    }

    // Problems found in this account's books, one sentence each.
    std::vector<std::string> audit() {
        // Mismatches noticed during the run come first, so they are reported even if the lists
        // below cannot be read.
        std::vector<std::string> problems;
        problems.insert(problems.end(), mismatched_repeats_.begin(), mismatched_repeats_.end());
        std::map<std::string, std::string> listed;  // orderNo -> amount
        // Pages start at 1 and hold 100 rows. With a total of 250 the loop ends after page 3,
        // since 300 >= 250; with a total of 0 it ends after the first page.
        for (int page = 1;; ++page) {
            const auto answer = get("/payments/orders?size=100&page=" + std::to_string(page));
            if (!answer) {
                problems.push_back(username_ + ": the order list could not be read");
                return problems;
            }
            for (const json& row : (*answer)["items"]) {
                // emplace refuses a number it already holds, which reveals an order listed twice
                // and keeps the first amount seen.
                if (!listed.emplace(row["orderNo"].get<std::string>(), row["amount"].get<std::string>()).second)
                    problems.push_back(username_ + ": order " + row["orderNo"].get<std::string>() + " listed twice");
            }
            if (static_cast<std::size_t>(page) * 100 >= (*answer)["total"].get<std::size_t>()) break;
        }
        // Catches listed orders this client has no record of; the loop below starts from the
        // client's own orders and would not see them.
        if (listed.size() != orders_.size())
            problems.push_back(username_ + ": " + std::to_string(orders_.size()) + " orders made but " +
                               std::to_string(listed.size()) + " listed");
        for (const auto& [request_id, order] : orders_) {
            // The listed amount has to match twice: as text with the first answer, and as a parsed
            // value with the amount sent, which may be written with fewer decimals.
            const auto found = listed.find(order.first_answer["orderNo"].get<std::string>());
            if (found == listed.end()) {
                problems.push_back(username_ + ": the order of request " + request_id + " is missing");
            } else if (found->second != order.first_answer["amount"].get<std::string>() ||
                       kelo::sim::Decimal::parse(found->second) !=
                           kelo::sim::Decimal::parse(order.body["amount"].get<std::string>())) {
                problems.push_back(username_ + ": the order of request " + request_id + " lists another amount");
            }
        }
        const auto overview = get("/users/overview");
        const auto ledger = get("/assets/ledger?size=100");
        if (!overview || !ledger) {
            problems.push_back(username_ + ": the overview or the ledger could not be read");
            return problems;
        }
        // Starting from zero means an account with an empty ledger must show a zero balance.
        auto sum = kelo::sim::Decimal::from_int(0);
        for (const json& row : (*ledger)["items"]) {
            const auto amount = kelo::sim::Decimal::parse(row["amount"].get<std::string>(), 6);
            // A row that cannot be parsed is left out of the sum, so the balance check below may
            // then report a second problem.
            if (!amount) {
                problems.push_back(username_ + ": a ledger amount does not parse");
                continue;
            }
            sum += *amount;
        }
        // The comparison is between texts, so it holds only while Decimal::text and the service
        // write the same value in the same form.
        if (sum.text() != (*overview)["assets"]["premium"].get<std::string>())
            problems.push_back(username_ + ": premium balance " + (*overview)["assets"]["premium"].get<std::string>() +
                               " against a ledger sum of " + sum.text());
        return problems;
    }

    // Counts confirmed orders only; one that failed or got no answer is not in orders_.
    std::size_t orders_made() const { return orders_.size(); }
    const std::map<std::string, std::size_t>& failure_reasons() const { return failure_reasons_; }

private:
    // Times the whole step, not a single exchange. A sign-in fetches a challenge and then posts
    // the answer, so its latency covers two connections and two requests.
    template <typename Step>
    void timed(Figures& figures, Kind kind, Step step) {
        const auto start = Clock::now();
        const bool ok = step();
        figures.latency_ms[kind].push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!ok) ++figures.failures[kind];
    }

    // Returns nothing for a transport error or a status other than 200, and records the reason in
    // both cases. The query is cut from the reason so that all pages of one list count together.
    std::optional<json> get(const std::string& path) {
        const auto result = client_.Get(("/api/v2" + path).c_str(), headers());
        if (!result) {
            note_failure("GET " + path.substr(0, path.find('?')) + ": " + httplib::to_string(result.error()));
            return std::nullopt;
        }
        if (result->status != 200) {
            note_failure("GET " + path.substr(0, path.find('?')) + ": " + std::to_string(result->status) + " " + result->body);
            return std::nullopt;
        }
        // With exceptions turned off, a body that is not JSON gives a discarded value instead of
        // throwing in the client's thread.
        return json::parse(result->body, nullptr, false);
    }

    // Unlike get, hands back the answer for any status, because repeat_order needs the status and
    // body of a refusal for its report. Callers must check the status themselves.
    std::optional<std::pair<int, json>> post(const std::string& path, const json& body) {
        const auto result = client_.Post(("/api/v2" + path).c_str(), headers(), body.dump(), "application/json");
        if (!result) {
            note_failure("POST " + path + ": " + httplib::to_string(result.error()));
            return std::nullopt;
        }
        if (result->status != 200) note_failure("POST " + path + ": " + std::to_string(result->status) + " " + result->body);
        return std::pair{result->status, json::parse(result->body, nullptr, false)};
    }

    // Equal texts share one counter. The answer's body is part of the text, so refusals with
    // different bodies are counted apart.
    void note_failure(const std::string& what) { ++failure_reasons_[what]; }

    // Without a token no Authorization header is sent, as during registration and sign-in.
    httplib::Headers headers() const {
        if (token_.empty()) return {};
        return {{"Authorization", "Bearer " + token_}};
    }

    bool authenticate(const char* path) {
        // Dropped first, so the challenge and the sign-in go out without the old session. If a
        // later step fails, the client stays signed out until another sign-in succeeds.
        token_.clear();
        const auto challenge = get("/auth/challenge");
        if (!challenge) return false;
        const auto answer = solve((*challenge)["question"].get<std::string>());
        if (!answer) return false;
        // A new request number each time makes every sign-in a request of its own, not a
        // repetition.
        const json body = {{"requestId", random_uuid(random_)},
                           {"username", username_},
                           {"password", password_},
                           {"challengeId", (*challenge)["challengeId"]},
                           {"answer", std::to_string(*answer)},
                           {"deviceId", device_id_},
                           {"deviceName", "load client"}};
        const auto result = post(path, body);
        if (!result || result->first != 200 || !result->second.contains("token")) return false;
        token_ = result->second["token"].get<std::string>();
        return true;
    }

    bool new_order() {
        const std::string request_id = random_uuid(random_);
        // Ranges from 1.0 to 500.99. The second part is not padded, so a draw of 7 gives ".7",
        // seven tenths and not seven hundredths.
        const std::string amount = std::to_string(1 + random_() % 500) + "." + std::to_string(random_() % 100);
        const json body = {{"requestId", request_id}, {"purpose", "PREMIUM"}, {"amount", amount}};
        const auto result = post("/payments/orders", body);
        // An order whose answer never came cannot be told apart from one never made, so the
        // books would not balance; the bench counts it as a failure and the audit reports it.
        if (!result || result->first != 200) return false;
        // Both containers are filled together and only after a 200, so each id in order_ids_ has
        // its entry in orders_.
        orders_.emplace(request_id, Order{body, result->second});
        order_ids_.push_back(request_id);
        return true;
    }

    bool repeat_order() {
        // Needs at least one order, or the remainder would divide by zero; run_until checks that
        // before calling.
        const std::string& request_id = order_ids_[random_() % order_ids_.size()];
        const Order& order = orders_.at(request_id);
        const auto result = post("/payments/orders", order.body);
        // A lost answer says nothing about what the service would have replied, so it is a failed
        // request but not a mismatch.
        if (!result) return false;
        // A repetition after a password change comes from a newer session; the service answers
        // it from its record of the first one all the same.
        if (result->first != 200 || result->second != order.first_answer) {
            mismatched_repeats_.push_back(username_ + ": request " + request_id + " was answered " +
                                          std::to_string(result->first) + " " + result->second.dump() +
                                          " the second time");
            return false;
        }
        return true;
    }

    // Sends the current password along with a random new one. The caller signs in again
    // afterwards, which uses whatever password_ holds by then.
    bool change_password() {
        const std::string next = "password-" + random_uuid(random_);
        const json body = {{"requestId", random_uuid(random_)}, {"oldPassword", password_}, {"newPassword", next}};
        const auto result = post("/users/password", body);
        if (!result || result->first != 200) return false;
        // Replaced only once the service has confirmed the change; after a refusal the old
        // password is still the one to sign in with.
        password_ = next;
        return true;
    }

    httplib::SSLClient client_;
    // Must stay declared before device_id_: members are initialised in declaration order, and the
    // device id is drawn from this generator.
    std::mt19937_64 random_;
    std::string username_;
    std::string password_;
    std::string device_id_;
    std::string token_;
    // Keyed by request number.
    std::map<std::string, Order> orders_;
    // The same keys as in orders_, in a vector so that a random one can be picked by index; a map
    // offers no such access.
    std::vector<std::string> order_ids_;
    std::vector<std::string> mismatched_repeats_;
    std::map<std::string, std::size_t> failure_reasons_;
};

// Sorts the caller's vector in place and returns a value that was really measured, without
// interpolating. An empty vector gives 0.
double percentile(std::vector<double>& values, double share) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    // Rounds down: for 5 values and a share of 0.9, 0.9 * 4 = 3.6 selects index 3, the fourth
    // smallest.
    const auto index = static_cast<std::size_t>(share * static_cast<double>(values.size() - 1));
    return values[index];
}

// Takes the values by copy because sorting would otherwise reorder the caller's vector.
void print_row(const char* name, std::vector<double> values, std::size_t failures) {
    // Sorted here although percentile sorts as well: arguments are evaluated in no fixed order,
    // and values.back() must already be the maximum.
    std::sort(values.begin(), values.end());
    std::printf("%-16s %8zu %8zu %9.1f %9.1f %9.1f %9.1f\n", name, values.size(), failures, percentile(values, 0.5),
                percentile(values, 0.9), percentile(values, 0.99), values.empty() ? 0.0 : values.back());
}

}  // namespace

int main(int argc, char** argv) {
    int clients = 200;
    int seconds = 10;
    // Reads flags in pairs with their values. An unknown flag is passed over with its value, and a
    // last flag without a value is ignored.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string arg = argv[i];
        if (arg == "--clients") clients = std::atoi(argv[i + 1]);
        else if (arg == "--seconds") seconds = std::atoi(argv[i + 1]);
    }
    // atoi gives 0 for text that is not a number, so such values end here too.
    if (clients < 1 || seconds < 1) {
        std::fprintf(stderr, "usage: service_load_bench [--clients N] [--seconds S]\n");
        return 2;
    }

    kelo::test::TempHome home;
    kelo::test::TestCa ca;
    const auto credentials = ca.issue_server_certificate();
    const auto ca_file = home.root() / "ca.pem";
    const auto cert_file = home.root() / "server.pem";
    const auto key_file = home.root() / "server-key.pem";
    // Each temporary stream is closed at the end of its statement, so the files are complete
    // before the server and the clients open them.
    std::ofstream(ca_file) << ca.certificate_pem();
    std::ofstream(cert_file) << credentials.certificate_pem;
    std::ofstream(key_file) << credentials.private_key_pem;

    kelo::sim::SimClock clock;
    kelo::sim::SimService service(clock);
    kelo::sim::HttpsServer server(service, nullptr);
    kelo::sim::ServerOptions options;
    options.certificate = cert_file;
    options.private_key = key_file;
    // Port 0 lets the system choose a free port; the clients connect to the one that start
    // returns.
    options.port = 0;
    const auto port = server.start(options);
    if (!port) {
        std::fprintf(stderr, "service_load_bench: %s\n", port.error().c_str());
        return 1;
    }

    // Sized in advance so that each thread can fill its own element without the vectors ever
    // moving.
    std::vector<std::unique_ptr<LoadClient>> load(clients);
    std::vector<Figures> figures(clients);
    std::atomic<int> registration_failures{0};
    Clock::time_point deadline;
    // Both barriers count the main thread. The first waits until every registration is over, the
    // second holds the clients until the deadline is set.
    std::barrier ready(clients + 1);
    std::barrier go(clients + 1);
    std::vector<std::thread> threads;
    for (int i = 0; i < clients; ++i) {
        threads.emplace_back([&, i] {
            // Seeds differ by the client's index, so clients draw different sequences, and each
            // draws the same one in the next run.
            load[i] = std::make_unique<LoadClient>(i, *port, ca_file.string(), 0x6b656c6fULL + i);
            if (!load[i]->register_account()) ++registration_failures;
            ready.arrive_and_wait();
            go.arrive_and_wait();
            load[i]->run_until(deadline, figures[i]);
        });
    }
    ready.arrive_and_wait();
    const auto start = Clock::now();
    // Written while all clients wait at the second barrier, which also makes the value visible to
    // them; a plain variable is therefore enough.
    deadline = start + std::chrono::seconds(seconds);
    go.arrive_and_wait();
    for (auto& thread : threads) thread.join();
    // Measured up to the last join, so requests finished after the deadline are matched by the
    // time they took.
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    Figures total;
    for (const Figures& one : figures) {
        for (int kind = 0; kind < kind_count; ++kind) {
            total.latency_ms[kind].insert(total.latency_ms[kind].end(), one.latency_ms[kind].begin(),
                                          one.latency_ms[kind].end());
            total.failures[kind] += one.failures[kind];
        }
    }
    std::vector<double> all;
    std::size_t all_failures = 0;
    for (int kind = 0; kind < kind_count; ++kind) {
        // Percentiles of kinds cannot be combined, so the row for all requests is computed from
        // the raw latencies.
        all.insert(all.end(), total.latency_ms[kind].begin(), total.latency_ms[kind].end());
        all_failures += total.failures[kind];
    }
    std::printf("%d clients for %.1f s over TLS: %zu requests, %.0f requests/s\n", clients, elapsed, all.size(),
                static_cast<double>(all.size()) / elapsed);
    std::printf("%-16s %8s %8s %9s %9s %9s %9s\n", "kind", "count", "failed", "p50 ms", "p90 ms", "p99 ms", "max ms");
    for (int kind = 0; kind < kind_count; ++kind) print_row(kind_names[kind], total.latency_ms[kind], total.failures[kind]);
    print_row("all", all, all_failures);

    std::vector<std::string> problems;
    std::size_t orders = 0;
    // Registrations are not in the timed figures, so they must be added here to affect the exit
    // code.
    if (registration_failures > 0) problems.push_back(std::to_string(registration_failures.load()) + " registrations failed");
    // The threads have ended, so the clients are audited one after another from this thread, over
    // their own connections and sessions.
    for (auto& client : load) {
        const auto found = client->audit();
        problems.insert(problems.end(), found.begin(), found.end());
        orders += client->orders_made();
    }
    server.stop();
    // Collected after the audits so that requests failing there are listed as well.
    std::map<std::string, std::size_t> reasons;
    for (const auto& client : load)
        for (const auto& [reason, count] : client->failure_reasons()) reasons[reason] += count;
    for (const auto& [reason, count] : reasons) std::printf("failed %zu times: %s\n", count, reason.c_str());
    for (const auto& problem : problems) std::printf("problem: %s\n", problem.c_str());
    std::printf("books: %zu orders checked, %zu problems\n", orders, problems.size());
    return problems.empty() && all_failures == 0 ? 0 : 1;
}
