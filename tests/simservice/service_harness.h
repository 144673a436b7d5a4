// Drives the simulation service in-process, without sockets: requests in, answers out, a
// clock the test moves, and short ways to sign a user in and to set up common states.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "simservice/api_types.h"
#include "simservice/decimal.h"
#include "simservice/sim_clock.h"
#include "simservice/sim_service.h"

namespace kelo::sim::testing {

// Solves an arithmetic question of the form "a + b = ?" (also - and ×).
std::int64_t solve(const std::string& question);

struct Account {
    std::string token;
    std::string device_id;
    nlohmann::json record;
};

class ServiceHarness {
public:
    // Hashes with few iterations unless told otherwise, so that tests run fast.
    explicit ServiceHarness(ServiceOptions options = ServiceOptions{1000});

    ApiResponse get(const std::string& path, const std::string& token = {},
                    const std::map<std::string, std::string>& query = {});
    // Adds a fresh requestId unless the body already has one.
    ApiResponse post(const std::string& path, nlohmann::json body, const std::string& token = {});

    // Fetches a challenge and answers it correctly into `body`.
    nlohmann::json with_challenge(nlohmann::json body);
    Account register_user(const std::string& username, const std::string& password = "password-1",
                          const std::string& device_id = "");
    Account login(const std::string& username, const std::string& password, const std::string& device_id);

    // A connected pair for the account: registered, then the clock moved past the connection.
    std::int64_t connected_pair(const Account& account, const std::string& a = "SIM_A1", const std::string& b = "SIM_B1");
    // A strategy body for a pair, as the client sends it to preview and start.
    static nlohmann::json strategy_body(std::int64_t pair_id, bool insured = true, const std::string& mode = "SINGLE",
                                        std::int64_t groups = 1);
    // Previews and starts; returns the start answer.
    ApiResponse start_strategy(const Account& account, nlohmann::json body);

    template <typename Duration>
    void advance(Duration by) {
        clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(by));
    }

    SimClock clock;
    SimService service;
};

std::string fresh_device_id();
// Reads "YYYY-MM-DDTHH:MM:SS.mmmZ" as the service writes it.
TimePoint parse_iso(const std::string& text);
// Reads a signed decimal text such as "-3.00" as the service writes amounts; a text that is
// not one fails the test that reads it.
Decimal signed_amount(const nlohmann::json& text);

}  // namespace kelo::sim::testing
