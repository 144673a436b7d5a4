// The remote service settings fixed when the client is built.
#pragma once

#include <string>

namespace kelo::core {

struct ServiceSettings {
    // An https URL ending in /api/v2; service paths are appended to it.
    std::string service_base_url;
    // PEM certificates trusted in addition to the built-in roots (development and test
    // builds only; empty in a release build).
    std::string extra_ca_pem;
    // Trust `extra_ca_pem` alone, without the built-in roots: for a service on this machine
    // whose certificate authority was made here for this client.
    bool extra_ca_only = false;
};

}  // namespace kelo::core
