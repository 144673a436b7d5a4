// A certification authority made at test time, in memory: its certificate for the client to
// trust and server certificates for 127.0.0.1 that it signs.
#pragma once

#include <string>

namespace kelo::test {

struct ServerCredentials {
    std::string certificate_pem;
    std::string private_key_pem;
};

class TestCa {
public:
    // A new P-256 key and a self-signed CA certificate valid from an hour ago for a day.
    // Throws std::runtime_error when OpenSSL fails, which ends the test that made it.
    explicit TestCa(const std::string& common_name = "Kelo test CA");
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    ~TestCa();

    const std::string& certificate_pem() const { return certificate_pem_; }

    // A server certificate for 127.0.0.1 and localhost signed by this CA.
    ServerCredentials issue_server_certificate() const;

private:
    struct Keys;
    Keys* keys_;
    std::string certificate_pem_;
};

}  // namespace kelo::test
