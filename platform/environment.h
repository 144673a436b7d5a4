// Changing this process's environment variables, which the children it starts inherit
// unless told otherwise. Not safe while other threads read the environment.
#pragma once

#include <string>

namespace kelo::platform {

// False when the name or value cannot be set (an empty name, or one holding '=').
bool set_environment_variable(const std::string& name, const std::string& value);
bool unset_environment_variable(const std::string& name);

}  // namespace kelo::platform
