// One service request as the handlers see it, and the answer they give, independent of the
// HTTP server so that the handlers can be exercised without sockets.
#pragma once

#include <map>
#include <string>

#include <nlohmann/json.hpp>

namespace kelo::sim {

struct ApiRequest {
    std::string method;
    // The path below /api/v2, beginning "/", without the query string.
    std::string path;
    std::map<std::string, std::string> query;
    // The parsed JSON body; null when there is none.
    nlohmann::json body;
    // The bearer credential of the Authorization header; empty when there is none.
    std::string bearer;
};

struct ApiResponse {
    int status = 200;
    nlohmann::json body = nlohmann::json::object();
};

inline ApiResponse ok(nlohmann::json body) { return ApiResponse{200, std::move(body)}; }
// A refusal: the status and a sentence for the user under `message`.
inline ApiResponse refuse(int status, const std::string& message) {
    return ApiResponse{status, nlohmann::json{{"message", message}}};
}

}  // namespace kelo::sim
