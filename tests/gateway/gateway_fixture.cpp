/*
 * Builds one CA and one server certificate on first use and gives each test a peer that serves
 * them and an application handle pointed at that peer. Asking for the server certificate creates
 * the CA first, since the CA issues it. Signing in obtains the device identity, puts it in a
 * record, then seals the record and replaces the stored session file, so code under test finds it
 * on disk. The remaining helpers only look at files of the temporary home.
 */
#include "tests/gateway/gateway_fixture.h"

#include <vector>

#include "storage/device_identity.h"
#include "storage/protected_store.h"
#include "storage/session_store.h"

namespace kelo::test {

const TestCa& shared_test_ca() {
    static const TestCa ca;
    return ca;
}

const ServerCredentials& shared_server_credentials() {
    static const ServerCredentials credentials = shared_test_ca().issue_server_certificate();
    return credentials;
}

std::unique_ptr<HttpsPeer> start_test_peer() {
    const ServerCredentials& credentials = shared_server_credentials();
    auto peer = HttpsPeer::start(PeerOptions{credentials.certificate_pem, credentials.private_key_pem, 0});
    if (!peer) {
        // ADD_FAILURE records the failure without leaving the function, which an ASSERT could not
        // do here because the function returns a value. Callers get null and have to check it.
        ADD_FAILURE() << peer.error();
        return nullptr;
    }
    return std::move(*peer);
}

// Members are initialised in the order the class declares them: `service` reads `peer`, and `app`
// comes last because it is built from the others. Without a peer the loopback address still lets
// the handle be constructed.
GatewayTest::GatewayTest()
    : paths(platform::system_app_paths(application_id)),
      peer(start_test_peer()),
      service{peer ? peer->base_url() : std::string("https://127.0.0.1:1/api/v2"), shared_test_ca().certificate_pem()},
      app{*paths, state, service, workers, blocking} {
    if (peer) {
        peer->on("/health", PeerReply::json(200, simulation_health()));
    }
}

std::string GatewayTest::device_id() {
    auto id = storage::load_or_create_device_id(*paths);
    EXPECT_TRUE(id.has_value()) << id.error();
    return id.value_or("");
}

void GatewayTest::store_session(const nlohmann::json& record) {
    auto file = storage::store_file_path(*paths, storage::session_file_name);
    ASSERT_TRUE(file.has_value()) << file.error();
    const std::string text = record.dump();
    auto sealed = storage::protect(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    ASSERT_TRUE(sealed.has_value()) << sealed.error();
    // A failed ASSERT leaves only this helper, so the calling test carries on.
    ASSERT_TRUE(storage::replace_file(*file, *sealed));
}

nlohmann::json GatewayTest::sign_in_as(std::uint64_t user_id, const std::string& token) {
    const nlohmann::json record = {{"id", user_id},
                                   {"username", "trader"},
                                   {"deviceId", device_id()},
                                   {"expiresAt", "2099-01-01T00:00:00Z"},
                                   {"token", token}};
    store_session(record);
    return record;
}

bool GatewayTest::session_file_exists() const {
    return std::filesystem::exists(home.app_data_dir(application_id) / storage::session_file_name);
}

std::filesystem::path GatewayTest::maintenance_dir() const {
    return home.app_data_dir(application_id) / "maintenance";
}

std::set<std::string> GatewayTest::markers() const {
    std::set<std::string> names;
    std::error_code error;
    // With the error_code overload a directory that cannot be opened gives the end iterator, so
    // the loop is skipped instead of throwing.
    for (const auto& entry : std::filesystem::directory_iterator(maintenance_dir(), error)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

}  // namespace kelo::test
