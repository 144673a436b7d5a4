# cmake -DSOURCE_DIR=DIR -DWORK_DIR=DIR -P refused_settings.cmake
# Configures the project once for each build setting that it must refuse and expects the
# configure step to fail with the sentence that names the setting.
function(expect_refused sentence)
    file(REMOVE_RECURSE "${WORK_DIR}")
    execute_process(COMMAND "${CMAKE_COMMAND}" -S "${SOURCE_DIR}" -B "${WORK_DIR}" -G Ninja ${ARGN}
                    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
    # CMake wraps long messages over indented lines.
    string(REGEX REPLACE "[ \n]+" " " errors "${errors}")
    string(FIND "${errors}" "${sentence}" found)
    if(result EQUAL 0)
        message(SEND_ERROR "accepted: ${ARGN}")
    elseif(found EQUAL -1)
        message(SEND_ERROR "refused without \"${sentence}\": ${ARGN}\n${errors}")
    endif()
endfunction()

set(url_sentence "KELO_SERVICE_BASE_URL must be an https URL ending in /api/v2")
expect_refused("${url_sentence}" "-DKELO_SERVICE_BASE_URL=http://127.0.0.1:18443/api/v2")
expect_refused("${url_sentence}" "-DKELO_SERVICE_BASE_URL=https://127.0.0.1:18443/api/v2/")
expect_refused("${url_sentence}" "-DKELO_SERVICE_BASE_URL=https://127.0.0.1:18443/api/v3")
expect_refused("${url_sentence}" "-DKELO_SERVICE_BASE_URL=https:///api/v2")
expect_refused("${url_sentence}" "-DKELO_SERVICE_BASE_URL=https://a\"b/api/v2")
expect_refused("${url_sentence}" "-DKELO_SERVICE_BASE_URL=https://a b/api/v2")
expect_refused("A release build does not accept KELO_EXTRA_CA_FILE"
               -DKELO_RELEASE_BUILD=ON "-DKELO_EXTRA_CA_FILE=${SOURCE_DIR}/build/dev-certs/ca.pem")
expect_refused("KELO_DEV_SERVER is for development builds" -DKELO_RELEASE_BUILD=ON -DKELO_DEV_SERVER=ON)
expect_refused("KELO_APPLICATION_ID must be a reverse-domain identifier" -DKELO_APPLICATION_ID=kelo)
expect_refused("KELO_APPLICATION_ID must be a reverse-domain identifier" -DKELO_APPLICATION_ID=com.kelo/client)
file(REMOVE_RECURSE "${WORK_DIR}")
