// The public root certification authorities that verify the service's certificate: the
// system's bundle as it was when the client was built, compiled into the executable.
#pragma once

#include <string_view>

namespace kelo::gateway {

// The PEM text of every built-in root certificate.
std::string_view builtin_root_certificates();

}  // namespace kelo::gateway
