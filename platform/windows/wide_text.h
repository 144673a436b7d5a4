// UTF-8 text to and from the UTF-16 text of the Windows API, for the Windows implementations
// (this folder's and the Windows transport's). Ill-formed text converts to nothing rather
// than to replacement characters, so that no name or value is changed on the way.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kelo::platform::windows {

std::optional<std::wstring> widen(std::string_view text);
std::optional<std::string> narrow(std::wstring_view text);

}  // namespace kelo::platform::windows
