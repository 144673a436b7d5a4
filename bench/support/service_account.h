// An account on the local simulation service for the window benchmarks: registered through the
// real gateway in the current home with its session stored there, as the client itself would
// store it, so that a client started on that home opens signed in; further requests go through
// the same gateway, and the service's test controls through a plain HTTPS client that trusts
// the build's certificates.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo::bench {

// The variables that point a child's home and its XDG folders at `home`.
std::vector<std::pair<std::string, std::string>> home_environment(const std::filesystem::path& home);

class ServiceAccount {
public:
    // Registers a fresh account in the home the process's variables name and stores its
    // session there; fails with what went wrong.
    static std::expected<ServiceAccount, std::string> sign_up();

    ServiceAccount(ServiceAccount&&) noexcept;
    ~ServiceAccount();

    // One service request through the gateway, as the page would send it; a POST gets a fresh
    // request number unless its body has one.
    std::expected<nlohmann::json, std::string> call(const std::string& path, const std::string& method = "GET",
                                                     std::optional<nlohmann::json> body = std::nullopt);
    // POST /__control/<name> on a service started with --test-controls.
    std::expected<nlohmann::json, std::string> control(const std::string& name, const nlohmann::json& body);

private:
    struct State;
    explicit ServiceAccount(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace kelo::bench
