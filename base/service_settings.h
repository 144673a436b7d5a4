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
};

}  // namespace kelo::core
