# Registers, in the Windows tree, the tests that a Linux program drives: wine_gateway_test of
# the Linux tree named by KELO_HOST_TEST_TREE (the dev tree, which scripts/test.sh builds
# before this one) runs this tree's https_exchange.exe, kelo-console.exe and Kelo-Bridge.exe
# under Wine against test peers and the simulation service it starts on 127.0.0.1; and the
# console journey of tests/simservice runs over kelo-console.exe against the dev tree's
# simulation service. The Linux programs are looked for when CTest runs, so building the dev
# tree later is enough; without them one test fails and says what is missing.
set(KELO_HOST_TEST_TREE ${PROJECT_SOURCE_DIR}/build/dev CACHE PATH
    "The Linux build tree (dev preset) whose programs drive the Windows tests under Wine")

add_executable(kelo_https_exchange ${PROJECT_SOURCE_DIR}/tests/windows/https_exchange.cpp)
target_link_libraries(kelo_https_exchange PRIVATE kelo_gateway)

# The journey script starts the console as one program: this wrapper runs it under Wine.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/wine-console.sh
     CONTENT "#!/bin/sh\nexec '${PROJECT_SOURCE_DIR}/scripts/wine-run.sh' '$<TARGET_FILE:kelo-console>' \"$@\"\n"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

get_filename_component(KELO_WINE_DEV_CERT_DIR "${KELO_EXTRA_CA_FILE}" DIRECTORY)
# Read by CTest each time it runs: lists the driver's tests and adds one test for each. The
# tests against the service's fixed port, which also use the prefix's user folders, run one
# at a time with the other tests of those folders; the transport's own cases use free ports.
string(CONFIGURE [==[
set(driver "@KELO_HOST_TEST_TREE@/tests/windows/wine_gateway_test")
set(simservice "@KELO_HOST_TEST_TREE@/simservice/kelo-simservice")
set(environment "KELO_WINDOWS_CONSOLE=$<TARGET_FILE:kelo-console>"
    "KELO_WINDOWS_BRIDGE=$<TARGET_FILE:kelo-bridge>" "KELO_WINDOWS_EXCHANGE=$<TARGET_FILE:kelo_https_exchange>")
if(NOT EXISTS "${driver}" OR NOT EXISTS "${simservice}")
    add_test(wine_gateway.linux_programs_missing /bin/sh -c
             "echo 'build the Linux tree @KELO_HOST_TEST_TREE@ first: its wine_gateway_test and kelo-simservice drive these tests'; exit 1")
    return()
endif()
execute_process(COMMAND "${driver}" --gtest_list_tests OUTPUT_VARIABLE listing RESULT_VARIABLE listed TIMEOUT 60)
if(NOT listed EQUAL 0)
    add_test(wine_gateway.listing_failed /bin/sh -c "echo '${driver} could not list its tests'; exit 1")
    return()
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(suite "")
foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" name)
    if(name STREQUAL "")
        continue()
    endif()
    if(line MATCHES "^[^ ]")
        set(suite "${name}")
        continue()
    endif()
    set(test "${suite}${name}")
    add_test("wine_gateway.${test}" "${driver}" "--gtest_filter=${test}")
    set_tests_properties("wine_gateway.${test}" PROPERTIES ENVIRONMENT "${environment}" FIXTURES_REQUIRED wine
                         TIMEOUT 120)
    if(test MATCHES "^WineConsole")
        set_tests_properties("wine_gateway.${test}" PROPERTIES RESOURCE_LOCK "port18443;wine_user_folders")
    endif()
endforeach()
add_test(wine_console_journey bash "@PROJECT_SOURCE_DIR@/tests/simservice/console_journey.sh" "${simservice}"
         "@CMAKE_BINARY_DIR@/wine-console.sh" "@KELO_WINE_DEV_CERT_DIR@/server.pem"
         "@KELO_WINE_DEV_CERT_DIR@/server-key.pem")
set_tests_properties(wine_console_journey PROPERTIES FIXTURES_REQUIRED wine RESOURCE_LOCK "port18443;wine_user_folders"
                     TIMEOUT 120)
]==] KELO_WINE_GATEWAY_TESTS @ONLY)
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/wine_gateway_tests.cmake CONTENT "${KELO_WINE_GATEWAY_TESTS}")
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${CMAKE_BINARY_DIR}/wine_gateway_tests.cmake)
