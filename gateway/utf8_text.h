// Turning the service's answer bytes into text: UTF-8 decoding that replaces what is not
// UTF-8, and cutting a text after a number of characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelo::gateway {

// `bytes` as well-formed UTF-8: every maximal ill-formed subsequence (an unexpected byte, a
// sequence cut short, an overlong form, a surrogate, anything above U+10FFFF) becomes one
// U+FFFD, as the Unicode standard recommends.
std::string decode_utf8_lossy(std::string_view bytes);

// The first `limit` Unicode scalar values of well-formed UTF-8 `text`.
std::string first_scalar_values(std::string_view text, std::size_t limit);

}  // namespace kelo::gateway
