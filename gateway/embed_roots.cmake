# Writes the PEM bundle INPUT into OUTPUT as a C++ byte array, so that the built-in roots are
# part of the executable. Run at build time by gateway/CMakeLists.txt.
file(READ "${INPUT}" bundle_hex HEX)
string(LENGTH "${bundle_hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# Forty bytes a line keeps the generated file readable in a diff and quick to compile.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${bundle_hex}")
string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){40})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUTPUT}.tmp"
"// Generated at build time from ${INPUT}; do not edit.
#include \"gateway/builtin_roots.h\"

namespace kelo::gateway {
namespace {

constexpr unsigned char bundle[] = {
${bytes}
};

}  // namespace

std::string_view builtin_root_certificates() {
    return {reinterpret_cast<const char*>(bundle), ${byte_count}};
}

}  // namespace kelo::gateway
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
