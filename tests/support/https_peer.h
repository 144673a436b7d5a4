// A real HTTPS server on 127.0.0.1 that plays the remote service in tests. It is told, per
// path, what to answer (status, headers, body, an exact body size, a delay, a stalled or cut
// body, a redirect, an HTML page) and records every request it receives.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace kelo::test {

struct PeerReply {
    int status = 200;
    // Sent as the Content-Type header; empty sends none.
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The Content-Length announced; the body's own size when empty. A larger value than the
    // body makes a cut answer: the body is sent, then the connection is closed (or held, see
    // `stall`).
    std::optional<std::size_t> content_length;
    // Waits this long after the request arrived before answering.
    std::chrono::milliseconds delay{0};
    // After the body, keeps the connection open and silent until the client gives up.
    bool stall = false;
    // Closes the connection without answering at all.
    bool drop = false;
    // Closes the connection once the answer is written, so that a client waiting for more than
    // the answer holds learns at once that nothing more comes.
    bool close_after = false;
    // Runs when the request has arrived, before the delay: lets a test change the world while
    // the client waits for its answer.
    std::function<void()> on_arrival;

    static PeerReply json(int status, const nlohmann::json& body);
    static PeerReply text(int status, std::string body, std::string content_type = "application/json");
    static PeerReply html(int status);
    static PeerReply redirect(int status, const std::string& location, const nlohmann::json& body);
    // Announces `announced` bytes, sends `sent` of them and then stalls.
    static PeerReply stalled(std::string sent, std::size_t announced);
};

struct ReceivedRequest {
    std::string method;
    // The request target below the base path, query string included ("/users/overview?x=1").
    std::string path;
    // Header names in lower case, in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::steady_clock::time_point arrival;
    // Counts the peer's connections from 1: requests with the same number shared one.
    std::size_t connection = 0;

    std::optional<std::string> header(const std::string& lower_case_name) const;
};

struct PeerOptions {
    std::string certificate_pem;
    std::string private_key_pem;
    // 0 takes a free port.
    int port = 0;
    // The newest TLS version the peer speaks (OpenSSL's TLS1_1_VERSION and the like); 0 for
    // any. Older versions than the system's minimum are then offered as well.
    int max_tls_version = 0;
};

class HttpsPeer {
public:
    // Listens on 127.0.0.1 at once; fails with a sentence when the port is taken or the
    // credentials are unusable.
    static std::expected<std::unique_ptr<HttpsPeer>, std::string> start(const PeerOptions& options);

    HttpsPeer(const HttpsPeer&) = delete;
    HttpsPeer& operator=(const HttpsPeer&) = delete;
    // Stops listening, releases stalled answers and waits for every connection to end.
    ~HttpsPeer();

    int port() const;
    // "https://127.0.0.1:PORT/api/v2", the base that service paths are appended to.
    std::string base_url() const;

    // What to answer for `path` (below the base path, query included), whatever the method.
    // Unconfigured paths are answered 404 with a JSON message.
    void on(const std::string& path, PeerReply reply);

    std::vector<ReceivedRequest> received() const;
    std::vector<ReceivedRequest> received(const std::string& path) const;
    void clear_received();

    struct Impl;

private:
    explicit HttpsPeer(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// The health record of a simulation service, as the gateway requires it.
nlohmann::json simulation_health();

}  // namespace kelo::test
