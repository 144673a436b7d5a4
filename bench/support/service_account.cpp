// Signing up and calling the service the way the client does.
#include "bench/support/service_account.h"

#include <fstream>
#include <regex>

#include "base/app_handle.h"
#include "base/client_state.h"
#include "base/task_pool.h"
#include "core/startup/build_settings.h"
#include "gateway/api_request.h"
#include "gateway/https_client.h"
#include "platform/app_paths.h"
#include "storage/device_identity.h"
#include "storage/session_store.h"

namespace kelo::bench {

namespace {

std::int64_t solve(const std::string& question) {
    static const std::regex pattern(R"(^(-?\d+) (\+|-|×) (-?\d+) = \?$)");
    std::smatch match;
    if (!std::regex_match(question, match, pattern)) return 0;
    const std::int64_t a = std::stoll(match[1]), b = std::stoll(match[3]);
    return match[2] == "+" ? a + b : match[2] == "-" ? a - b : a * b;
}

std::string random_uuid() {
    std::ifstream file("/proc/sys/kernel/random/uuid");
    std::string text;
    std::getline(file, text);
    return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> home_environment(const std::filesystem::path& home) {
    return {{"HOME", home.string()},
            {"XDG_DATA_HOME", (home / "data").string()},
            {"XDG_STATE_HOME", (home / "state").string()},
            {"XDG_CACHE_HOME", (home / "cache").string()},
            {"XDG_CONFIG_HOME", (home / "config").string()}};
}

struct ServiceAccount::State {
    std::unique_ptr<platform::AppPaths> paths;
    core::ClientState client;
    core::TaskPool workers;
    core::TaskPool blocking;
    core::ServiceSettings service = startup::service_settings();
    core::AppHandle app{*paths, client, service, workers, blocking};

    explicit State(std::unique_ptr<platform::AppPaths> found) : paths(std::move(found)) {}
};

ServiceAccount::ServiceAccount(std::unique_ptr<State> state) : state_(std::move(state)) {}
ServiceAccount::ServiceAccount(ServiceAccount&&) noexcept = default;
ServiceAccount::~ServiceAccount() = default;

std::expected<ServiceAccount, std::string> ServiceAccount::sign_up() {
    auto paths = platform::system_app_paths(std::string(startup::product_settings().application_id));
    if (!paths) return std::unexpected("no application folders");
    ServiceAccount account(std::make_unique<State>(std::move(paths)));
    const auto device = storage::load_or_create_device_id(*account.state_->paths);
    if (!device) return std::unexpected("no device identity: " + device.error());
    const auto challenge = account.call("/auth/challenge");
    if (!challenge) return std::unexpected("no challenge: " + challenge.error());
    if (!challenge->contains("question")) return std::unexpected("no challenge question: " + challenge->dump());
    const nlohmann::json body{{"requestId", random_uuid()},
                              {"username", "bench_" + random_uuid().substr(0, 8)},
                              {"password", "bench-password-1"},
                              {"challengeId", (*challenge)["challengeId"]},
                              {"answer", std::to_string(solve((*challenge)["question"].get<std::string>()))},
                              {"deviceId", *device},
                              {"deviceName", "Linux 客户端"}};
    const auto view = account.call("/auth/register", "POST", body);
    if (!view) return std::unexpected("registration refused: " + view.error());
    if (const auto saved = storage::session_save(*account.state_->paths, account.state_->client, *view); !saved)
        return std::unexpected("session not stored: " + saved.error());
    return account;
}

std::expected<nlohmann::json, std::string> ServiceAccount::call(const std::string& path, const std::string& method,
                                                                 std::optional<nlohmann::json> body) {
    if (method == "POST") {
        if (!body) body = nlohmann::json::object();
        if (!body->contains("requestId")) (*body)["requestId"] = random_uuid();
    }
    return gateway::api_request(state_->app, path, method, body);
}

std::expected<nlohmann::json, std::string> ServiceAccount::control(const std::string& name, const nlohmann::json& body) {
    auto client = gateway::HttpsClient::create(state_->service);
    if (!client) return std::unexpected(client.error());
    // The controls live beside the API, at the service's origin.
    std::string origin = state_->service.service_base_url;
    origin.erase(origin.rfind("/api/v2"));
    const auto answer = client->exchange({"POST", origin + "/__control/" + name, {"Content-Type: application/json"}, body.dump()});
    if (answer.outcome != gateway::HttpResponse::Outcome::complete || answer.status != 200)
        return std::unexpected("control " + name + " answered " + std::to_string(answer.status) + ": " + answer.body);
    const auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    if (parsed.is_discarded()) return std::unexpected("control " + name + " answered no JSON");
    return parsed;
}

}  // namespace kelo::bench
