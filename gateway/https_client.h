// The HTTPS client of one api_request call: it carries the environment probe and the request
// itself and nothing of any other call. Each exchange is a transfer of its own on a new
// connection. It never uses a proxy, never follows a redirect, speaks https only, keeps no
// cookies and verifies the service against the shared trust store.
#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/service_settings.h"

namespace kelo::gateway {

inline constexpr const char* client_setup_failed_message = "无法初始化安全网络连接";

inline constexpr std::chrono::milliseconds connect_timeout{6000};
// From the start of connecting until the last byte of the answer body.
inline constexpr std::chrono::milliseconds overall_timeout{14000};

struct HttpRequest {
    std::string method;
    std::string url;
    // Complete header lines ("Name: value"). Only these are sent besides what HTTP itself
    // needs (Host, and Content-Length with a body).
    std::vector<std::string> headers;
    std::optional<std::string> body;
};

struct HttpResponse {
    enum class Outcome {
        // Status, headers and the whole body arrived.
        complete,
        // No final status and headers arrived: connecting, TLS, sending or waiting failed.
        not_sent,
        // Status and headers arrived but the body did not arrive whole.
        body_incomplete,
    };
    Outcome outcome = Outcome::not_sent;
    long status = 0;
    std::string body;
};

class HttpsClient {
public:
    // Fails with client_setup_failed_message.
    static std::expected<HttpsClient, std::string> create(const core::ServiceSettings& settings);

    HttpsClient(HttpsClient&&) noexcept;
    HttpsClient& operator=(HttpsClient&&) noexcept;
    ~HttpsClient();

    // One request-answer exchange on a connection of its own.
    HttpResponse exchange(const HttpRequest& request);

private:
    struct Handle;
    explicit HttpsClient(std::unique_ptr<Handle> handle);
    std::unique_ptr<Handle> handle_;
};

}  // namespace kelo::gateway
