// Starting the offline simulation's service the way the installed client does: the real
// service program copied beside a stand-in client, in a temporary home. It answers over TLS at
// the address it announced, trusted through the authority it made (and nothing else), and ends
// once the client lets go of it. Programs that are missing, say nothing or say something else
// fail with the sentence the window shows.
#include "core/startup/local_simulation.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "gateway/https_client.h"
#include "tests/support/temp_home.h"

namespace {

namespace fs = std::filesystem;
using kelo::startup::local_service_failed_message;
using kelo::startup::local_service_missing_message;
using kelo::startup::start_local_simulation;

constexpr const char* application_id = "com.kelo.client";

// A resource directory holding `program` under the service's installed name.
fs::path resources_with(const kelo::test::TempHome& home, const fs::path& program) {
    const fs::path dir = home.root() / "resources";
    fs::create_directories(dir);
    fs::copy_file(program, dir / kelo::startup::local_service_program, fs::copy_options::overwrite_existing);
    return dir;
}

fs::path script(const kelo::test::TempHome& home, const std::string& name, const std::string& body) {
    const fs::path file = home.root() / name;
    std::ofstream(file) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(file, fs::perms::owner_all);
    return file;
}

kelo::gateway::HttpResponse get_health(const kelo::core::ServiceSettings& settings) {
    auto client = kelo::gateway::HttpsClient::create(settings);
    if (!client) return {};
    return client->exchange({"GET", settings.service_base_url + "/health", {}, std::nullopt});
}

// The port from "https://127.0.0.1:PORT/api/v2".
int port_of(const std::string& url) {
    std::smatch match;
    const std::regex pattern(R"(^https://127\.0\.0\.1:(\d+)/api/v2$)");
    return std::regex_match(url, match, pattern) ? std::stoi(match[1].str()) : -1;
}

TEST(LocalSimulation, StartsTheServiceItsClientAloneTrustsAndEndsWithIt) {
    kelo::test::TempHome home;
    const auto paths = kelo::platform::system_app_paths(application_id, resources_with(home, KELO_SIMSERVICE));
    auto started = start_local_simulation(*paths);
    ASSERT_TRUE(started.has_value()) << started.error();
    const kelo::core::ServiceSettings settings = (*started)->settings();
    EXPECT_GT(port_of(settings.service_base_url), 0) << settings.service_base_url;
    EXPECT_TRUE(settings.extra_ca_only);

    const fs::path state = home.local_data_dir(application_id) / kelo::startup::local_service_state_dir;
    std::ifstream authority(state / "ca.pem");
    EXPECT_EQ(settings.extra_ca_pem, std::string(std::istreambuf_iterator<char>(authority), {}));
    struct stat key{};
    ASSERT_EQ(::stat((state / "server-key.pem").c_str(), &key), 0);
    EXPECT_EQ(key.st_mode & 0777, 0600u);

    const auto answer = get_health(settings);
    EXPECT_EQ(answer.outcome, kelo::gateway::HttpResponse::Outcome::complete);
    EXPECT_EQ(answer.status, 200);
    EXPECT_NE(answer.body.find("\"environment\":\"SIMULATION\""), std::string::npos) << answer.body;

    // The same address with the built-in roots and without the local authority is refused.
    kelo::core::ServiceSettings untrusted{settings.service_base_url, "", false};
    EXPECT_EQ(get_health(untrusted).outcome, kelo::gateway::HttpResponse::Outcome::not_sent);

    // Letting go closes the service's input; it ends and its port goes with it.
    started->reset();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (get_health(settings).outcome != kelo::gateway::HttpResponse::Outcome::not_sent &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(get_health(settings).outcome, kelo::gateway::HttpResponse::Outcome::not_sent);
}

TEST(LocalSimulation, KeepsTheCertificatesOfAnEarlierStart) {
    kelo::test::TempHome home;
    const auto paths = kelo::platform::system_app_paths(application_id, resources_with(home, KELO_SIMSERVICE));
    std::string first_authority;
    {
        auto first = start_local_simulation(*paths);
        ASSERT_TRUE(first.has_value()) << first.error();
        first_authority = (*first)->settings().extra_ca_pem;
    }
    auto second = start_local_simulation(*paths);
    ASSERT_TRUE(second.has_value()) << second.error();
    EXPECT_EQ((*second)->settings().extra_ca_pem, first_authority);
    EXPECT_EQ(get_health((*second)->settings()).status, 200);
}

TEST(LocalSimulation, FailsWithTheWindowsSentence) {
    struct Case {
        const char* name;
        // The program put in the service's place, or none.
        const char* body;
        const char* message;
    };
    const Case cases[] = {
        {"no service installed", nullptr, local_service_missing_message},
        {"a service that ends at once", "exit 3", local_service_failed_message},
        {"a service that says something else", "echo 'listening on https://example.com:443/api/v2'; sleep 5",
         local_service_failed_message},
        {"a service that announces an address but keeps no authority", "echo 'listening on https://127.0.0.1:9/api/v2'; sleep 5",
         local_service_failed_message},
        {"a service that never says where it listens", "sleep 5", local_service_failed_message},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kelo::test::TempHome home;
        fs::path resources = home.root() / "resources";
        fs::create_directories(resources);
        if (c.body != nullptr) resources = resources_with(home, script(home, "service", c.body));
        const auto paths = kelo::platform::system_app_paths(application_id, resources);
        const auto started_at = std::chrono::steady_clock::now();
        auto started = start_local_simulation(*paths, std::chrono::milliseconds(500));
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.message);
        EXPECT_LT(std::chrono::steady_clock::now() - started_at, std::chrono::seconds(3));
    }
}

}  // namespace
