// What the gateway tests share: a temporary home, an application handle on it, a test peer
// with a certificate of a test CA that the handle trusts, and helpers that put a stored
// session and read the maintenance markers.
#pragma once

#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/app_handle.h"
#include "tests/support/https_peer.h"
#include "tests/support/temp_home.h"
#include "tests/support/test_ca.h"

namespace kelo::test {

inline constexpr const char* application_id = "com.kelo.client";

// One CA and one server certificate for the whole test program: making them is the slow part.
const TestCa& shared_test_ca();
const ServerCredentials& shared_server_credentials();

// A peer serving the shared server certificate on a free port; fails the test when it cannot.
std::unique_ptr<HttpsPeer> start_test_peer();

class GatewayTest : public ::testing::Test {
protected:
    GatewayTest();

    // The device identity of the temporary home, made on first use.
    std::string device_id();
    // Seals `record` into session.dpapi as the stored session.
    void store_session(const nlohmann::json& record);
    // A stored session for this device with the given token and user id.
    nlohmann::json sign_in_as(std::uint64_t user_id, const std::string& token = "token-1");
    bool session_file_exists() const;
    // The file names in the maintenance directory (empty when it does not exist).
    std::set<std::string> markers() const;
    std::filesystem::path maintenance_dir() const;

    TempHome home;
    std::unique_ptr<platform::AppPaths> paths;
    core::ClientState state;
    core::TaskPool workers;
    core::TaskPool blocking;
    std::unique_ptr<HttpsPeer> peer;
    core::ServiceSettings service;
    core::AppHandle app;
};

}  // namespace kelo::test
