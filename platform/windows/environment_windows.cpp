// Environment changes on Windows through _wputenv_s, which updates both the C runtime's copy
// (read by getenv) and the process environment that children inherit.
#include <windows.h>

#include <cstdlib>

#include "platform/environment.h"

namespace kelo::platform {
namespace {

bool widen(const std::string& text, std::wstring& wide) {
    if (text.empty()) {
        wide.clear();
        return true;
    }
    const int length = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                           nullptr, 0);
    if (length <= 0) {
        return false;
    }
    wide.resize(static_cast<std::size_t>(length));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                               wide.data(), length) == length;
}

bool put(const std::string& name, const std::string& value) {
    std::wstring wide_name;
    std::wstring wide_value;
    return !name.empty() && name.find('=') == std::string::npos && widen(name, wide_name) &&
           widen(value, wide_value) && _wputenv_s(wide_name.c_str(), wide_value.c_str()) == 0;
}

}  // namespace

bool set_environment_variable(const std::string& name, const std::string& value) {
    // An empty value would remove the variable on Windows; it is refused rather than
    // silently turned into a removal.
    return !value.empty() && put(name, value);
}

bool unset_environment_variable(const std::string& name) { return put(name, ""); }

}  // namespace kelo::platform
