// Test controls: off unless the program is started with --test-controls. Under
// /__control/ (outside /api/v2) they make a service path answer a given status or body, an
// HTML page, a stall, a delay or an answer padded past a size, replace the environment record, move the clock forward,
// script the market's outcome and reset everything, so that client tests can provoke each failure through the real
// service.
#pragma once

#include <chrono>
#include <condition_variable>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "simservice/api_types.h"
#include "simservice/sim_service.h"

namespace kelo::sim {

struct Fault {
    enum class Stall { none, no_answer, mid_body };
    // A path below /api/v2 without its query, compared exactly; method empty for any.
    std::string path;
    std::string method;
    int status = 200;
    std::optional<nlohmann::json> body;
    // A raw body sent as it stands, with `content_type`.
    std::optional<std::string> text;
    std::string content_type = "application/json; charset=utf-8";
    std::chrono::milliseconds delay{0};
    Stall stall = Stall::none;
    std::chrono::milliseconds stall_for{60'000};
    // Whether the fault answers itself; a delay alone lets the service answer afterwards.
    bool answers = false;
    // The service handles the request first and the fault's answer replaces its own, so the
    // change is made but the client cannot know it.
    bool after_service = false;
    // How many more requests it applies to; negative for every one.
    int remaining = -1;
    // When above zero, the answer (the fault's own, or the service's when the fault gives
    // none) is followed by spaces up to this many bytes: still the same JSON, only larger.
    std::size_t pad_to = 0;
};

// The largest size an answer may be padded to.
inline constexpr std::size_t largest_padding = 8 * 1024 * 1024;

class TestControls {
public:
    explicit TestControls(SimService& service) : service_(service) {}

    // Serves POST /__control/<name> with its JSON body.
    ApiResponse handle(const std::string& name, const nlohmann::json& body);
    // The fault for this request, if one applies; counts it as used.
    std::optional<Fault> take_fault(const std::string& method, const std::string& path);
    // Waits up to `duration`; returns early once `release_all` has been called.
    void wait(std::chrono::milliseconds duration);
    // Ends every wait at once, for a reset and for shutting down.
    void release_all();

private:
    std::expected<Fault, std::string> read_fault(const nlohmann::json& body) const;

    SimService& service_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::uint64_t release_count_ = 0;
    std::vector<Fault> faults_;
};

inline constexpr const char* html_error_page =
    "<!DOCTYPE html><html><head><title>502 Bad Gateway</title></head><body><h1>502 Bad Gateway</h1></body></html>";

}  // namespace kelo::sim
