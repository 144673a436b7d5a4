# Installs the bridge component into a fresh prefix and checks that the bridge and its runtime
# archive land in bridge/ beside the installed client, and that it runs from there.
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --component bridge --prefix ${PREFIX}
                RESULT_VARIABLE status OUTPUT_QUIET)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "installing the bridge component failed")
endif()
foreach(item bridge/Kelo-Bridge bridge/_internal/base_library.zip)
    if(NOT EXISTS ${PREFIX}/${BINDIR}/${item})
        message(FATAL_ERROR "${BINDIR}/${item} is not installed")
    endif()
endforeach()
# The installed bridge runs from its new place and finds its archive there.
file(WRITE ${PREFIX}/request.txt "{\"data\":{},\"id\":\"kelo-install\",\"op\":\"health\",\"v\":2}\n")
execute_process(COMMAND ${PREFIX}/${BINDIR}/bridge/Kelo-Bridge --simulation --run kelo_client_health
                INPUT_FILE ${PREFIX}/request.txt OUTPUT_VARIABLE answer RESULT_VARIABLE status TIMEOUT 20)
if(NOT status EQUAL 0 OR NOT answer MATCHES "\"id\":\"kelo-install\".*\"ok\":true")
    message(FATAL_ERROR "the installed bridge does not answer: ${status} ${answer}")
endif()
file(REMOVE_RECURSE ${PREFIX})
