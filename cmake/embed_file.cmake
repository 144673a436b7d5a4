# cmake -DINPUT=FILE -DOUTPUT=FILE.cpp -DNAME=identifier -P embed_file.cmake
# Writes a C++ source defining `std::string_view kelo::startup::NAME` with the bytes of INPUT
# (empty when INPUT is empty), rewriting OUTPUT only when its text changes.
set(bytes "")
if(NOT INPUT STREQUAL "")
    file(READ "${INPUT}" hex HEX)
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
endif()
set(text "// Generated at build time from ${INPUT}; do not edit.
#include <string_view>

namespace kelo::startup {
namespace {
constexpr char ${NAME}_bytes[] = {${bytes} '\\0'};
}  // namespace
extern const std::string_view ${NAME};
const std::string_view ${NAME}(${NAME}_bytes, sizeof ${NAME}_bytes - 1);
}  // namespace kelo::startup
")
file(CONFIGURE OUTPUT "${OUTPUT}" CONTENT "${text}" @ONLY)
