# The Windows core, cross-built with mingw-w64 (cmake/mingw-w64-x86_64.cmake): the platform
# layer over the real Windows APIs, base, storage, the gateway with its WinHTTP transport,
# the bridge launcher and health check, the command registry, the bridge program with its
# runtime archive and the developer console, each program with its Windows resources. Left
# out: page serving and the page (brotli and npm), the web-view shell and the simulation
# service.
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

# GCC 12's libstdc++.a for mingw-w64 defines std::type_info::operator== as an ordinary symbol,
# while C++23 code emits the header's inline copy of the same function as a COMDAT: every
# program that compares types fails to link with a "multiple definition". The programs link
# against a copy of the library in the build tree whose definition is weak, so that the
# inline copies take its place and any other symbol defined twice is still an error.
execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libstdc++.a OUTPUT_VARIABLE KELO_LIBSTDCXX
                OUTPUT_STRIP_TRAILING_WHITESPACE)
set(KELO_RUNTIME_DIR ${CMAKE_BINARY_DIR}/mingw-runtime)
if(NOT EXISTS ${KELO_RUNTIME_DIR}/libstdc++.a OR ${KELO_LIBSTDCXX} IS_NEWER_THAN ${KELO_RUNTIME_DIR}/libstdc++.a)
    file(MAKE_DIRECTORY ${KELO_RUNTIME_DIR}/members)
    file(COPY_FILE ${KELO_LIBSTDCXX} ${KELO_RUNTIME_DIR}/libstdc++.a.tmp)
    execute_process(COMMAND ${CMAKE_AR} x ${KELO_LIBSTDCXX} tinfo.o WORKING_DIRECTORY ${KELO_RUNTIME_DIR}/members
                    COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_OBJCOPY} --weaken-symbol=_ZNKSt9type_infoeqERKS_ tinfo.o
                    WORKING_DIRECTORY ${KELO_RUNTIME_DIR}/members COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${CMAKE_AR} r ${KELO_RUNTIME_DIR}/libstdc++.a.tmp tinfo.o
                    WORKING_DIRECTORY ${KELO_RUNTIME_DIR}/members COMMAND_ERROR_IS_FATAL ANY)
    file(RENAME ${KELO_RUNTIME_DIR}/libstdc++.a.tmp ${KELO_RUNTIME_DIR}/libstdc++.a)
    file(REMOVE_RECURSE ${KELO_RUNTIME_DIR}/members)
endif()
# A tree configured before this copy existed keeps, in its cache, the linker option that let
# every symbol be defined twice; it is taken out.
if(CMAKE_EXE_LINKER_FLAGS MATCHES "-Wl,--allow-multiple-definition")
    string(REPLACE "-Wl,--allow-multiple-definition" "" KELO_CACHED_FLAGS "${CMAKE_EXE_LINKER_FLAGS}")
    string(STRIP "${KELO_CACHED_FLAGS}" KELO_CACHED_FLAGS)
    set(CMAKE_EXE_LINKER_FLAGS "${KELO_CACHED_FLAGS}" CACHE STRING "Flags used by the linker" FORCE)
endif()
# A directory given with -L is searched before the compiler's own.
string(APPEND CMAKE_EXE_LINKER_FLAGS " -L${KELO_RUNTIME_DIR}")

add_subdirectory(platform)
add_subdirectory(base)
add_subdirectory(storage)
add_subdirectory(gateway)
add_subdirectory(launcher)
add_subdirectory(core)
add_subdirectory(bridge)
add_subdirectory(tools)

include(platform/windows/resources/windows_resources.cmake)
kelo_windows_resources(kelo-bridge DESCRIPTION "Kelo local simulation bridge")
if(TARGET kelo-console)
    kelo_windows_resources(kelo-console DESCRIPTION "Kelo developer console")
endif()

if(KELO_BUILD_TESTS)
    enable_testing()
    include(tests/windows_tests.cmake)
endif()
