// Measures what the gateway adds to a service request. Side by side in one run: api_request
// for a plain GET through the whole gateway, and the floor for the same network work (one
// fresh TLS connection carrying the health probe and the request, made with libcurl and a
// trust store already in memory, nothing else). Then 200 calls at once through the worker
// pool: their throughput and that none failed. Prints figures; asserts nothing.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <vector>

#include <curl/curl.h>
#include <openssl/ssl.h>

#include "gateway/api_request.h"
#include "gateway/trust_store.h"
#include "platform/app_paths.h"
#include "storage/device_identity.h"
#include "storage/protected_store.h"
#include "storage/session_store.h"
#include "tests/support/https_peer.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_ca.h"

namespace {

using Clock = std::chrono::steady_clock;
using kelo::test::PeerReply;

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

CURLcode use_store(CURL*, void* ssl_ctx, void* store) {
    SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_ctx), static_cast<X509_STORE*>(store));
    return CURLE_OK;
}

// The floor: one handle, one TLS connection, the probe and the request on it.
bool floor_exchange(X509_STORE* store, const std::string& base_url, const std::string& path) {
    CURL* curl = curl_easy_init();
    bool ok = curl != nullptr;
    for (const std::string& url : {base_url + "/health", base_url + path}) {
        if (!ok) {
            break;
        }
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(curl, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_FUNCTION, &use_store);
        curl_easy_setopt(curl, CURLOPT_SSL_CTX_DATA, store);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &discard);
        long status = 0;
        ok = curl_easy_perform(curl) == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
             status == 200;
    }
    if (curl != nullptr) {
        curl_easy_cleanup(curl);
    }
    return ok;
}

double median_ms(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    const std::size_t middle = samples.size() / 2;
    return samples.size() % 2 == 1 ? samples[middle] : (samples[middle - 1] + samples[middle]) / 2;
}

double elapsed_ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

}  // namespace

int main() {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    kelo::test::TempHome home;
    kelo::test::TestCa ca;
    const auto credentials = ca.issue_server_certificate();
    auto started = kelo::test::HttpsPeer::start({credentials.certificate_pem, credentials.private_key_pem, 0});
    if (!started) {
        std::fprintf(stderr, "peer: %s\n", started.error().c_str());
        return 1;
    }
    kelo::test::HttpsPeer& peer = **started;
    peer.on("/health", PeerReply::json(200, kelo::test::simulation_health()));
    peer.on("/auth/challenge", PeerReply::json(200, {{"challengeId", "c-1"}, {"question", "3 + 4"}}));
    peer.on("/users/overview", PeerReply::json(200, {{"balance", "10.000000"}}));

    const auto paths = kelo::platform::system_app_paths("com.kelo.client");
    kelo::core::ClientState state;
    kelo::core::TaskPool workers;
    kelo::core::TaskPool blocking;
    const kelo::core::ServiceSettings service{peer.base_url(), ca.certificate_pem()};
    const kelo::core::AppHandle app{*paths, state, service, workers, blocking};

    // A stored session, for the session-bound request measured beside the public one.
    const auto device = kelo::storage::load_or_create_device_id(*paths);
    const std::string record = nlohmann::json{{"id", 7}, {"deviceId", device.value_or("")}, {"token", "t"}}.dump();
    const auto file = kelo::storage::store_file_path(*paths, kelo::storage::session_file_name);
    const auto sealed =
        kelo::storage::protect(std::span(reinterpret_cast<const std::uint8_t*>(record.data()), record.size()));
    if (!device || !file || !sealed || !kelo::storage::replace_file(*file, *sealed)) {
        std::fprintf(stderr, "could not store the session\n");
        return 1;
    }

    auto store = kelo::gateway::shared_trust_store(service.extra_ca_pem);
    if (!store) {
        std::fprintf(stderr, "trust store: %s\n", store.error().c_str());
        return 1;
    }

    constexpr int rounds = 200;
    constexpr int warm_up = 10;
    for (const char* path : {"/auth/challenge", "/users/overview"}) {
        std::vector<double> gateway_ms;
        std::vector<double> floor_ms;
        int failures = 0;
        // Alternating the two keeps drift of the machine out of the ratio.
        for (int i = 0; i < warm_up + rounds; ++i) {
            auto at = Clock::now();
            const bool gateway_ok = kelo::gateway::api_request(app, path, "GET", std::nullopt).has_value();
            const double gateway_time = elapsed_ms(at);
            at = Clock::now();
            const bool floor_ok = floor_exchange(*store, peer.base_url(), path);
            const double floor_time = elapsed_ms(at);
            failures += !gateway_ok + !floor_ok;
            if (i >= warm_up) {
                gateway_ms.push_back(gateway_time);
                floor_ms.push_back(floor_time);
            }
        }
        const double gateway_median = median_ms(gateway_ms);
        const double floor_median = median_ms(floor_ms);
        std::printf("GET %-16s api_request median %.3f ms | floor median %.3f ms | ratio %.3f (target <= 1.15) | %d failed\n",
                    path, gateway_median, floor_median, gateway_median / floor_median, failures);
        peer.clear_received();
    }

    constexpr int concurrent = 200;
    std::atomic<int> failed{0};
    const auto burst = Clock::now();
    for (int i = 0; i < concurrent; ++i) {
        workers.post([&] {
            if (!kelo::gateway::api_request(app, "/users/overview", "GET", std::nullopt)) {
                ++failed;
            }
        });
    }
    workers.wait_idle();
    const double burst_ms = elapsed_ms(burst);
    std::printf("%d concurrent GET /users/overview: %.0f ms in all, %.1f requests/s, %d failed\n", concurrent,
                burst_ms, concurrent * 1000.0 / burst_ms, failed.load());
    curl_global_cleanup();
    return failed.load() == 0 ? 0 : 1;
}
