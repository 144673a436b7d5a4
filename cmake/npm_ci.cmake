# cmake -DNPM=npm -DPROJECT_DIR=dir -DSTAMP=file -P npm_ci.cmake
# Runs `npm ci` in PROJECT_DIR only when node_modules has no STAMP or the lock file is newer
# than it, then touches STAMP. Every build directory shares the project's node_modules, so a
# new build directory reinstalls nothing that is already current.
if(EXISTS "${STAMP}" AND NOT "${PROJECT_DIR}/package-lock.json" IS_NEWER_THAN "${STAMP}")
    return()
endif()
execute_process(COMMAND "${NPM}" ci --no-audit --no-fund WORKING_DIRECTORY "${PROJECT_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "npm ci failed in ${PROJECT_DIR}")
endif()
file(TOUCH "${STAMP}")
