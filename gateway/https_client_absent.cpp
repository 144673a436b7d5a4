// The HTTPS client of a build that has no transport (the Windows build, until it has one of
// its own): setting up a call's client always fails with the gateway's own sentence for that,
// so every api_request that passes the request policy ends there and nothing is sent.
#include "gateway/https_client.h"

namespace kelo::gateway {

struct HttpsClient::Handle {};

std::expected<HttpsClient, std::string> HttpsClient::create(const core::ServiceSettings&) {
    return std::unexpected(std::string(client_setup_failed_message));
}

HttpsClient::HttpsClient(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
HttpsClient::HttpsClient(HttpsClient&&) noexcept = default;
HttpsClient& HttpsClient::operator=(HttpsClient&&) noexcept = default;
HttpsClient::~HttpsClient() = default;

// No client is ever made, so there is never an exchange to carry.
HttpResponse HttpsClient::exchange(const HttpRequest&) { return HttpResponse{}; }

}  // namespace kelo::gateway
