# The Windows core, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake): the platform
# layer over the real Windows APIs, base, storage, the gateway without its HTTPS transport,
# the bridge launcher and health check, the command registry, the bridge program with its
# runtime archive and the developer console. Left out: page serving and the page (brotli and
# npm), the web-view shell, the HTTPS transport (libcurl, OpenSSL) and the simulation service.
find_package(Threads REQUIRED)

# nlohmann/json is header-only: the host's copy is used, through a folder that holds nothing
# else, so that no other host header can be picked up instead of a Windows one.
set(KELO_HOST_HEADERS ${CMAKE_BINARY_DIR}/host-headers)
if(NOT EXISTS /usr/include/nlohmann/json.hpp)
    message(FATAL_ERROR "nlohmann/json is missing: install nlohmann-json3-dev")
endif()
file(MAKE_DIRECTORY ${KELO_HOST_HEADERS})
file(CREATE_LINK /usr/include/nlohmann ${KELO_HOST_HEADERS}/nlohmann SYMBOLIC)
add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
set_target_properties(nlohmann_json::nlohmann_json PROPERTIES INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${KELO_HOST_HEADERS}
                      INTERFACE_INCLUDE_DIRECTORIES ${KELO_HOST_HEADERS})

# zlib from Debian's libz-mingw-w64-dev, linked statically like everything else.
set(ZLIB_USE_STATIC_LIBS ON)

add_subdirectory(platform)
add_subdirectory(base)
add_subdirectory(storage)
add_subdirectory(gateway)
add_subdirectory(launcher)
add_subdirectory(core)
add_subdirectory(bridge)
add_subdirectory(tools)

if(KELO_BUILD_TESTS)
    enable_testing()
    include(tests/windows_tests.cmake)
endif()
