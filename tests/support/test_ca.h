// A certification authority made at test time, in memory: its certificate for the client to
// trust and server certificates for 127.0.0.1 that it signs.
#pragma once

#include <string>

namespace kelo::test {

struct ServerCredentials {
    std::string certificate_pem;
    std::string private_key_pem;
};

struct ServerCertificateOptions {
    // The subject alternative names, in OpenSSL's configuration form.
    std::string alternative_names = "IP:127.0.0.1,DNS:localhost";
    // Valid from two days ago until an hour ago instead of from an hour ago for a day.
    bool expired = false;
};

class TestCa {
public:
    // A new P-256 key and a self-signed CA certificate valid from an hour ago for a day.
    // Throws std::runtime_error when OpenSSL fails, which ends the test that made it.
    explicit TestCa(const std::string& common_name = "Kelo test CA");
    // The CA of an existing certificate and its private key (PEM), such as the development CA.
    TestCa(const std::string& certificate_pem, const std::string& private_key_pem);
    TestCa(const TestCa&) = delete;
    TestCa& operator=(const TestCa&) = delete;
    ~TestCa();

    const std::string& certificate_pem() const { return certificate_pem_; }

    // A server certificate signed by this CA, by default for 127.0.0.1 and localhost.
    ServerCredentials issue_server_certificate(const ServerCertificateOptions& options = {}) const;

private:
    struct Keys;
    Keys* keys_;
    std::string certificate_pem_;
};

}  // namespace kelo::test
