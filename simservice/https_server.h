// The service's HTTPS front: 127.0.0.1 only, every endpoint under /api/v2, the test
// controls under /__control/ when they are enabled, and a worker pool large enough for
// hundreds of requests at once.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "simservice/sim_service.h"
#include "simservice/test_controls.h"

namespace httplib {
class SSLServer;
}

namespace kelo::sim {

struct ServerOptions {
    std::filesystem::path certificate;
    std::filesystem::path private_key;
    // 0 asks the system for a free port.
    int port = 18443;
    int worker_threads = 256;
    // Write "METHOD /path" to standard output as each request arrives, so that a program
    // driving a client can tell when that client reached the service.
    bool log_requests = false;
};

class HttpsServer {
public:
    // `controls` may be null: the test controls are then not served at all.
    HttpsServer(SimService& service, TestControls* controls);
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // Loads the certificate, binds 127.0.0.1 and starts serving on a thread of its own.
    // Returns the bound port, or a sentence saying what went wrong.
    std::expected<int, std::string> start(const ServerOptions& options);
    // Ends stalls, stops accepting, finishes running requests and joins the server thread.
    void stop();

private:
    SimService& service_;
    TestControls* controls_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::thread thread_;
    std::mutex log_mutex_;
};

}  // namespace kelo::sim
