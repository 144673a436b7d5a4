// Test helper of the Windows build: runs exchanges on one HttpsClient, so that the Linux side
// can drive the Windows transport against its test peers (tests/windows/wine_gateway_test.cpp).
// Reads one JSON object from standard input,
//   {"base_url": "...", "extra_ca_pem": "...", "requests": [{"method", "url", "headers", "body"}]}
// (no "body" for none), and writes one JSON line per request,
//   {"outcome": "complete" | "not_sent" | "body_incomplete", "status": N, "body_hex": "...", "took_ms": N},
// or one {"error": "..."} line when the client cannot be made.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "gateway/https_client.h"
#include "platform/standard_streams.h"

namespace {

std::string hex(const std::string& bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        out += {digits[byte >> 4], digits[byte & 0x0F]};
    }
    return out;
}

const char* outcome_name(kelo::gateway::HttpResponse::Outcome outcome) {
    switch (outcome) {
    case kelo::gateway::HttpResponse::Outcome::complete:
        return "complete";
    case kelo::gateway::HttpResponse::Outcome::body_incomplete:
        return "body_incomplete";
    case kelo::gateway::HttpResponse::Outcome::not_sent:
        break;
    }
    return "not_sent";
}

void write_line(const nlohmann::json& line) {
    const std::string text = line.dump() + "\n";
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main() {
    kelo::platform::use_binary_standard_streams();
    const std::string input{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
    const nlohmann::json job = nlohmann::json::parse(input, nullptr, false);
    if (!job.is_object()) {
        write_line({{"error", "the input is not a JSON object"}});
        return 2;
    }
    auto client = kelo::gateway::HttpsClient::create(
        kelo::core::ServiceSettings{job.value("base_url", ""), job.value("extra_ca_pem", "")});
    if (!client) {
        write_line({{"error", client.error()}});
        return 1;
    }
    for (const nlohmann::json& item : job.value("requests", nlohmann::json::array())) {
        kelo::gateway::HttpRequest request{item.value("method", "GET"), item.value("url", ""),
                                           item.value("headers", std::vector<std::string>{}), std::nullopt};
        if (item.contains("body")) {
            request.body = item["body"].get<std::string>();
        }
        const auto started = std::chrono::steady_clock::now();
        const kelo::gateway::HttpResponse response = client->exchange(request);
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
        write_line({{"outcome", outcome_name(response.outcome)},
                    {"status", response.status},
                    {"body_hex", hex(response.body)},
                    {"took_ms", took.count()}});
    }
    return 0;
}
