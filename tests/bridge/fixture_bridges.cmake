# The fixture bridges, shared by the Linux and the Windows test builds.
# Each fixture bridge is laid out in a resource directory of its own, as an installation:
# fixtures/<name>/bridge/Kelo-Bridge and fixtures/<name>/bridge/_internal/base_library.zip.
set(KELO_BRIDGE_FIXTURES_DIR ${CMAKE_CURRENT_BINARY_DIR}/fixtures)
set(KELO_BRIDGE_FIXTURE_NAMES
    healthy launch_script v_float v_exponent v_three ok_false no_result version_other real_funds_missing
    live_trading_on simulation_text unrelated_first non_json_first silent late_first chatty line_exact
    line_over deep_first not_utf8 exits_after_answer closes_input_after_answer echo_environment
    reader_lines reader_nesting reader_bad_utf8 reader_cut_character)
# The fixture's code is compiled once; each fixture links it with a one-line unit that names
# its behaviour, so a fixture costs a link rather than a compile.
add_library(kelo_fixture_bridge_code OBJECT ${PROJECT_SOURCE_DIR}/tests/fixtures/bridges/fixture_bridge.cpp)
target_link_libraries(kelo_fixture_bridge_code PRIVATE nlohmann_json::nlohmann_json)
set(KELO_BRIDGE_FIXTURE_TARGETS)
foreach(name ${KELO_BRIDGE_FIXTURE_NAMES})
    set(target kelo_fixture_bridge_${name})
    set(dir ${KELO_BRIDGE_FIXTURES_DIR}/${name}/bridge)
    set(KELO_FIXTURE_NAME ${name})
    set(behaviour_source ${CMAKE_CURRENT_BINARY_DIR}/fixture_behaviours/${name}.cpp)
    configure_file(${PROJECT_SOURCE_DIR}/tests/fixtures/bridges/fixture_behaviour.cpp.in ${behaviour_source} @ONLY)
    add_executable(${target} ${behaviour_source} $<TARGET_OBJECTS:kelo_fixture_bridge_code>)
    if(WIN32)
        # Its entry point is wmain, for the arguments and environment in UTF-16.
        target_link_options(${target} PRIVATE -municode)
    endif()
    set_target_properties(${target} PROPERTIES OUTPUT_NAME Kelo-Bridge RUNTIME_OUTPUT_DIRECTORY ${dir})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}/_internal
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_BINARY_DIR}/bridge/_internal/base_library.zip
                ${dir}/_internal/base_library.zip
        VERBATIM)
    add_dependencies(${target} kelo-bridge-archive)
    list(APPEND KELO_BRIDGE_FIXTURE_TARGETS ${target})
endforeach()
add_custom_target(kelo_fixture_bridges DEPENDS ${KELO_BRIDGE_FIXTURE_TARGETS})
