# add_golden_test(NAME <name> GOLDEN <file> [STDERR_GOLDEN <file>] [STATUS <n>] [ENV NAME=VALUE...]
#                 COMMAND <program> [args...])
# Registers a ctest that runs the command and compares its normalised output with golden files
# kept in runner/tests/golden/<executable>/, a folder for each executable whose output they pin
# (GOLDEN names the file with its folder). Each carries the label `golden`: scripts/update-golden
# runs them with UPDATE_GOLDEN=1, which rewrites the files.

function(add_golden_test)
    cmake_parse_arguments(GOLDEN "" "NAME;GOLDEN;STDERR_GOLDEN;STATUS" "ENV;COMMAND" ${ARGN})
    if(NOT GOLDEN_STATUS)
        set(GOLDEN_STATUS 0)
    endif()
    set(arguments --golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/${GOLDEN_GOLDEN} --status ${GOLDEN_STATUS})
    if(GOLDEN_STDERR_GOLDEN)
        list(APPEND arguments --stderr-golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/${GOLDEN_STDERR_GOLDEN})
    endif()
    foreach(assignment IN LISTS GOLDEN_ENV)
        list(APPEND arguments --env ${assignment})
    endforeach()
    add_test(NAME golden.${GOLDEN_NAME}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/golden_check.py
                     ${arguments} -- ${GOLDEN_COMMAND})
    set_tests_properties(golden.${GOLDEN_NAME} PROPERTIES LABELS golden)
endfunction()
