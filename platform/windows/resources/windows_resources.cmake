# kelo_windows_resources(TARGET DESCRIPTION text): compiles the Windows resources of a program
# with windres and adds them to it: icons/kelo.ico, the version information (the product's
# name and version, the program's own description and file name) and the application manifest
# (UTF-8 as the active code page, long paths, per-monitor DPI awareness, Windows 10 and 11).
# Every Windows program of the product takes them: the developer console, the bridge and, once
# its shell exists, the client itself, described as "Kelo V2.0.0 Windows simulation client"
# (the package description of its settings).
enable_language(RC)

set(KELO_PRODUCT_NAME "Kelo")
# The product's settings name no company; the product's name stands for it.
set(KELO_COMPANY_NAME "Kelo")
set(KELO_RESOURCES_TEMPLATES ${CMAKE_CURRENT_LIST_DIR})

function(kelo_windows_resources target)
    cmake_parse_arguments(ARG "" "DESCRIPTION" "" ${ARGN})
    get_target_property(output_name ${target} OUTPUT_NAME)
    if(NOT output_name)
        set(output_name ${target})
    endif()
    set(KELO_INTERNAL_NAME ${output_name})
    set(KELO_ORIGINAL_NAME ${output_name}.exe)
    set(KELO_FILE_DESCRIPTION "${ARG_DESCRIPTION}")
    set(KELO_ICON_FILE ${PROJECT_SOURCE_DIR}/icons/kelo.ico)
    set(KELO_MANIFEST_FILE ${CMAKE_BINARY_DIR}/resources/${target}.manifest)
    configure_file(${KELO_RESOURCES_TEMPLATES}/program.manifest.in ${KELO_MANIFEST_FILE} @ONLY)
    configure_file(${KELO_RESOURCES_TEMPLATES}/program.rc.in ${CMAKE_BINARY_DIR}/resources/${target}.rc @ONLY)
    target_sources(${target} PRIVATE ${CMAKE_BINARY_DIR}/resources/${target}.rc)
    # windres reads the icon and the manifest itself, so they are named as dependencies.
    set_source_files_properties(${CMAKE_BINARY_DIR}/resources/${target}.rc TARGET_DIRECTORY ${target}
                                PROPERTIES OBJECT_DEPENDS "${KELO_ICON_FILE};${KELO_MANIFEST_FILE}")
endfunction()
