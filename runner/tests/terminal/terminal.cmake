# Tests of the runner's terminal area: the terminfo reader, search and parameter language, the
# terminal sink and the choice of sink, checked against the system's own tic and tput.
find_program(TIC_PROGRAM tic)
find_program(TPUT_PROGRAM tput)
set(TERMINFO_FIXTURES ${CMAKE_CURRENT_BINARY_DIR}/terminfo)

runner_unit_tests(terminal
    open_output_sink_test.cpp
    terminal_choice_test.cpp
    terminal_sink_test.cpp
    terminfo_entry_test.cpp
    terminfo_parameters_test.cpp
    terminfo_search_test.cpp
)
target_compile_definitions(terminal_test PRIVATE
    TERMINFO_FIXTURES="${TERMINFO_FIXTURES}"
    TPUT_PROGRAM="${TPUT_PROGRAM}")

# What the terminfo reader makes of an entry, printed for the comparison with tput below.
add_executable(terminfo_probe ${CMAKE_CURRENT_LIST_DIR}/terminfo_probe.cpp)
target_include_directories(terminfo_probe PRIVATE ${PROJECT_SOURCE_DIR}/runner/src)
target_link_libraries(terminfo_probe PRIVATE runner)

if(NOT TIC_PROGRAM OR NOT TPUT_PROGRAM)
    message(WARNING "tic or tput not found: the terminal tests are not run")
    set_tests_properties(runner.terminal PROPERTIES DISABLED TRUE)
    return()
endif()

add_test(NAME terminal.compile_terminfo
         COMMAND ${CMAKE_COMMAND} -DTIC=${TIC_PROGRAM} -DOUTPUT=${TERMINFO_FIXTURES}
                 "-DSOURCES=${CMAKE_CURRENT_LIST_DIR}/terminfo/fixtures.ti;${CMAKE_CURRENT_LIST_DIR}/terminfo/parameters.ti"
                 -P ${CMAKE_CURRENT_LIST_DIR}/terminfo_compile.cmake)
set_tests_properties(terminal.compile_terminfo PROPERTIES FIXTURES_SETUP terminfo_fixtures)

set_tests_properties(runner.terminal PROPERTIES FIXTURES_REQUIRED terminfo_fixtures)

# Every entry on the system, and the fixtures, expand as tput expands them.
add_test(NAME terminal.tput_agreement
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/terminal_tput_check.py
                 --probe $<TARGET_FILE:terminfo_probe> --tput ${TPUT_PROGRAM}
                 ${TERMINFO_FIXTURES} /usr/share/terminfo /lib/terminfo /etc/terminfo)
set_tests_properties(terminal.tput_agreement PROPERTIES FIXTURES_REQUIRED terminfo_fixtures)

# The whole chain on a real pseudo-terminal: a run's report is coloured when and as it should be.
if(TARGET runner_showcase)
    add_test(NAME terminal.pty_colors
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/terminal_pty_check.py
                     --program $<TARGET_FILE:runner_showcase> --terminfo ${TERMINFO_FIXTURES}
                     --tput ${TPUT_PROGRAM})
    set_tests_properties(terminal.pty_colors PROPERTIES FIXTURES_REQUIRED terminfo_fixtures
                                                        SKIP_RETURN_CODE 77)
endif()
