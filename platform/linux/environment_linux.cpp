// Environment changes on Linux through setenv(3) and unsetenv(3).
#include <cstdlib>

#include "platform/environment.h"

namespace kelo::platform {

bool set_environment_variable(const std::string& name, const std::string& value) {
    return !name.empty() && name.find('=') == std::string::npos && ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unset_environment_variable(const std::string& name) {
    return !name.empty() && name.find('=') == std::string::npos && ::unsetenv(name.c_str()) == 0;
}

}  // namespace kelo::platform
