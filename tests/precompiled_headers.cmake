# The headers the test programs share, GoogleTest and nlohmann/json with the standard headers
# beside them, are most of each test program's compile time; they are compiled once per tree.
#
# kelo_test_pch(NAME GTEST_TARGET) makes the object library NAME that precompiles them, and
# kelo_reuse_test_pch(TARGET NAME) has TARGET reuse its header. A target whose flags differ
# from NAME's is told so (-Winvalid-pch) and GCC reads the headers as text instead, so the
# reuse never changes what a test compiles to. Clang refuses a mismatched header rather than
# falling back, so its builds compile the headers as text in every unit.
set(KELO_SHARE_TEST_HEADERS OFF)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(KELO_SHARE_TEST_HEADERS ON)
endif()

function(kelo_test_pch name gtest_target)
    if(NOT KELO_SHARE_TEST_HEADERS)
        return()
    endif()
    add_library(${name} OBJECT ${PROJECT_SOURCE_DIR}/tests/precompiled_headers.cpp)
    target_link_libraries(${name} PRIVATE ${gtest_target} nlohmann_json::nlohmann_json)
    target_precompile_headers(${name} PRIVATE
        <algorithm> <chrono> <filesystem> <map> <memory> <string> <string_view> <thread> <vector>
        <gtest/gtest.h> <nlohmann/json.hpp>)
endfunction()

function(kelo_reuse_test_pch target name)
    if(KELO_SHARE_TEST_HEADERS)
        target_precompile_headers(${target} REUSE_FROM ${name})
    endif()
endfunction()
