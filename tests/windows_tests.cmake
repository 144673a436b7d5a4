# The native tests of the Windows core, cross-built like it and run under Wine through the
# CTest emulator (scripts/wine-run.sh): base, storage, the bridge launcher and health check
# with fixture bridges built as .exe files, the command registry, the developer console, the
# gateway's URL and host-name rules and the programs' resources. What needs the Linux shell,
# libcurl or the HTTPS test peers runs in the Linux build, except the Windows transport and
# console against those peers, which a Linux program of the dev tree drives
# (tests/windows/wine_gateway_tests.cmake).
include(GoogleTest)

# GoogleTest from Debian's source package, compiled by the same toolchain.
set(KELO_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH "GoogleTest sources (Debian's googletest package)")
if(NOT EXISTS ${KELO_GOOGLETEST_SOURCE}/CMakeLists.txt)
    message(FATAL_ERROR "GoogleTest sources are missing at ${KELO_GOOGLETEST_SOURCE}: install googletest")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
add_subdirectory(${KELO_GOOGLETEST_SOURCE} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

# Wine sees this machine's files under drive Z:, so paths compiled into the tests carry it.
function(kelo_wine_path out path)
    set(${out} "Z:${path}" PARENT_SCOPE)
endfunction()

# Wine's first start makes its prefix; it is done once, before any test, and every test
# needs it. The tests that point the user's folders at a temporary home share one lock,
# since a Wine prefix has one current set of user folders.
add_test(NAME wine_prefix COMMAND ${PROJECT_SOURCE_DIR}/scripts/wine-run.sh --init)
set_tests_properties(wine_prefix PROPERTIES FIXTURES_SETUP wine TIMEOUT 300)
set(KELO_WINE_TEST_PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK wine_user_folders TIMEOUT 120)

# The headers every test program shares are compiled once.
include(${PROJECT_SOURCE_DIR}/tests/precompiled_headers.cmake)
kelo_test_pch(kelo_windows_test_pch gtest)

add_library(kelo_windows_test_support STATIC ${PROJECT_SOURCE_DIR}/tests/support/temp_home.cpp
            ${PROJECT_SOURCE_DIR}/tests/support/temp_home_windows.cpp)
target_include_directories(kelo_windows_test_support PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(kelo_windows_test_support PUBLIC kelo_platform gtest)
kelo_reuse_test_pch(kelo_windows_test_support kelo_windows_test_pch)

# GoogleTest's main with standard output in binary mode, so that the listings and reports
# CTest reads from a program under Wine hold no carriage returns.
add_library(kelo_windows_test_main STATIC ${PROJECT_SOURCE_DIR}/tests/windows/test_main.cpp)
target_link_libraries(kelo_windows_test_main PUBLIC kelo_platform gtest)
kelo_reuse_test_pch(kelo_windows_test_main kelo_windows_test_pch)

function(kelo_windows_test name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LINKS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LINKS} kelo_windows_test_support gtest kelo_windows_test_main)
    kelo_reuse_test_pch(${name} kelo_windows_test_pch)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120 PROPERTIES ${KELO_WINE_TEST_PROPERTIES})
endfunction()

kelo_windows_test(base_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/base/client_state_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/base/task_pool_test.cpp LINKS kelo_base)

# Storage, with a helper program for the races between processes.
add_executable(storage_device_id_helper ${PROJECT_SOURCE_DIR}/tests/storage/device_id_helper.cpp)
target_link_libraries(storage_device_id_helper PRIVATE kelo_storage)
file(GLOB KELO_STORAGE_TEST_SOURCES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/storage/*_test.cpp)
# The sealing tests of the Linux stand-in (key file, keyring, its blob format) are replaced by
# seal_windows_test.cpp.
list(FILTER KELO_STORAGE_TEST_SOURCES EXCLUDE REGEX "console_commands_test|seal_test|seal_keyring_test")
kelo_windows_test(storage_tests SOURCES ${KELO_STORAGE_TEST_SOURCES} LINKS kelo_storage)
kelo_wine_path(KELO_WINE_DEVICE_ID_HELPER $<TARGET_FILE:storage_device_id_helper>)
target_compile_definitions(storage_tests PRIVATE KELO_DEVICE_ID_HELPER="${KELO_WINE_DEVICE_ID_HELPER}")
add_dependencies(storage_tests storage_device_id_helper)

kelo_wine_path(KELO_WINE_CONSOLE $<TARGET_FILE:kelo-console>)
kelo_windows_test(storage_console_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/storage/console_commands_test.cpp
                  LINKS kelo_storage)
target_compile_definitions(storage_console_tests PRIVATE KELO_CONSOLE="${KELO_WINE_CONSOLE}"
                           KELO_APPLICATION_ID="${KELO_APPLICATION_ID}")
add_dependencies(storage_console_tests kelo-console)

# The bridge side: the child-process service, the launcher, the reader and the health check
# over fixture bridges, and the real bridge program.
include(${PROJECT_SOURCE_DIR}/tests/bridge/fixture_bridges.cmake)
kelo_wine_path(KELO_WINE_FIXTURES_DIR ${KELO_BRIDGE_FIXTURES_DIR})
kelo_wine_path(KELO_WINE_BUILD_DIR ${CMAKE_BINARY_DIR})
foreach(module message_channel bridge_utf8 child_process bridge_output_reader bridge_launcher bridge_health
               bridge_program runtime_archive bridge_protocol bridge_console)
    kelo_windows_test(kelo_${module}_test SOURCES ${PROJECT_SOURCE_DIR}/tests/bridge/${module}_test.cpp
                      LINKS kelo_core kelo_bridge_protocol)
    target_compile_definitions(kelo_${module}_test PRIVATE KELO_BRIDGE_FIXTURES_DIR="${KELO_WINE_FIXTURES_DIR}"
                               KELO_BUILD_DIR="${KELO_WINE_BUILD_DIR}" KELO_CONSOLE="${KELO_WINE_CONSOLE}")
    add_dependencies(kelo_${module}_test kelo_fixture_bridges kelo-bridge kelo-console)
endforeach()

# The commands: the registry and the page seam over the real serving functions, and the
# developer console run as a real child.
kelo_windows_test(core_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/core/command_registry_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/core/page_message_test.cpp LINKS kelo_core)
kelo_windows_test(console_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/tools/console_test.cpp LINKS kelo_core)
kelo_wine_path(KELO_WINE_SILENT_BRIDGE_DIR ${KELO_BRIDGE_FIXTURES_DIR}/silent)
target_compile_definitions(console_tests PRIVATE KELO_CONSOLE="${KELO_WINE_CONSOLE}"
                           KELO_SILENT_BRIDGE_DIR="${KELO_WINE_SILENT_BRIDGE_DIR}")
add_dependencies(console_tests kelo-console kelo_fixture_bridge_silent)

# The gateway's platform-neutral rules that the Windows transport applies: the URL's parts and
# the certificate's names.
kelo_windows_test(gateway_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/gateway/https_url_test.cpp
                  ${PROJECT_SOURCE_DIR}/tests/gateway/certificate_host_test.cpp LINKS kelo_gateway)

# The Windows transport against Linux peers, the developer console against the simulation
# service, and the programs' raw output.
include(${PROJECT_SOURCE_DIR}/tests/windows/wine_gateway_tests.cmake)

# The link refuses a symbol defined twice, while C++23's type_info comparisons still link.
add_test(NAME windows_link_refuses_duplicate_symbols
         COMMAND ${CMAKE_COMMAND} -DCXX=${CMAKE_CXX_COMPILER} "-DFLAGS=${CMAKE_EXE_LINKER_FLAGS}"
                 -DWORK=${CMAKE_BINARY_DIR}/link-duplicates -DRUN=${PROJECT_SOURCE_DIR}/scripts/wine-run.sh
                 -P ${PROJECT_SOURCE_DIR}/tests/windows/check_link_duplicates.cmake)
set_tests_properties(windows_link_refuses_duplicate_symbols PROPERTIES FIXTURES_REQUIRED wine TIMEOUT 120)

# The resources compiled into the programs, read back from the built files.
kelo_windows_test(program_resources_tests SOURCES ${PROJECT_SOURCE_DIR}/tests/windows/program_resources_test.cpp
                  LINKS version)
kelo_wine_path(KELO_WINE_BRIDGE $<TARGET_FILE:kelo-bridge>)
kelo_wine_path(KELO_WINE_ICON ${PROJECT_SOURCE_DIR}/icons/kelo.ico)
target_compile_definitions(program_resources_tests PRIVATE KELO_WINDOWS_CONSOLE_PATH="${KELO_WINE_CONSOLE}"
                           KELO_WINDOWS_BRIDGE_PATH="${KELO_WINE_BRIDGE}" KELO_ICON_FILE="${KELO_WINE_ICON}")
add_dependencies(program_resources_tests kelo-console kelo-bridge)
