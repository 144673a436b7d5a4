/*
 * Asks the service for its health record and turns the reply into either success or one of three
 * fixed messages. confirm_service_environment deals with transport and status failures first, then
 * parses the body and passes the JSON to is_simulation_environment, whose two helpers treat a
 * missing member and a wrongly typed one alike. No result is kept, so each call makes its own
 * exchange.
 */
#include "gateway/service_environment.h"

namespace kelo::gateway {
namespace {

using nlohmann::json;

bool has_string(const json& record, const char* name, const char* expected) {
    const auto found = record.find(name);
    // The type test must come first, because get_ref throws when the value is not a string.
    return found != record.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

bool has_false(const json& record, const char* name) {
    const auto found = record.find(name);
    return found != record.end() && found->is_boolean() && !found->get<bool>();
}

}  // namespace

bool is_simulation_environment(const json& record) {
    return record.is_object() && has_string(record, "status", "UP") && has_string(record, "version", client_version) &&
           has_string(record, "environment", "SIMULATION") && has_false(record, "realFunds") &&
           has_false(record, "liveTrading") && has_string(record, "payoutLimit", "0.000000");
}

std::expected<void, std::string> confirm_service_environment(HttpsClient& client,
                                                             const std::string& service_base_url) {
    const HttpResponse response = client.exchange(HttpRequest{"GET", service_base_url + "/health", {}, std::nullopt});
    if (response.outcome == HttpResponse::Outcome::not_sent) {
        return std::unexpected(std::string(simulation_unreachable_message));
    }
    // Status is judged before completeness, so a 503 with a cut-off body counts as refused, not
    // unreadable.
    if (response.status < 200 || response.status > 299) {
        return std::unexpected(std::string(environment_refused_message));
    }
    if (response.outcome == HttpResponse::Outcome::body_incomplete) {
        return std::unexpected(std::string(environment_unreadable_message));
    }
    // With exceptions off, malformed JSON comes back as a discarded value.
    const json record = json::parse(response.body, nullptr, false);
    if (record.is_discarded()) {
        return std::unexpected(std::string(environment_unreadable_message));
    }
    if (!is_simulation_environment(record)) {
        return std::unexpected(std::string(environment_refused_message));
    }
    return {};
}

}  // namespace kelo::gateway
