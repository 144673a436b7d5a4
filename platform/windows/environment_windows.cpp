// Environment changes on Windows through _wputenv_s, which updates both the C runtime's copy
// (read by getenv) and the process environment that children inherit.
#include <windows.h>

#include <cstdlib>

#include "platform/environment.h"
#include "platform/windows/wide_text.h"

namespace kelo::platform {
namespace {

bool put(const std::string& name, const std::string& value) {
    const auto wide_name = windows::widen(name);
    const auto wide_value = windows::widen(value);
    return !name.empty() && name.find('=') == std::string::npos && wide_name && wide_value &&
           _wputenv_s(wide_name->c_str(), wide_value->c_str()) == 0;
}

}  // namespace

bool set_environment_variable(const std::string& name, const std::string& value) {
    // An empty value would remove the variable on Windows; it is refused rather than
    // silently turned into a removal.
    return !value.empty() && put(name, value);
}

bool unset_environment_variable(const std::string& name) { return put(name, ""); }

}  // namespace kelo::platform
