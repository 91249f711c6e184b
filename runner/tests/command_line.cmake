# Tests of the runner's command line, help, selection, shuffle and listing.
add_executable(runner_command_line_tests
    command_line_test.cpp
    help_test.cpp
    selection_test.cpp
    shuffle_test.cpp
)
target_include_directories(runner_command_line_tests PRIVATE ${PROJECT_SOURCE_DIR}/runner/src)
target_link_libraries(runner_command_line_tests PRIVATE runner GTest::gtest_main)
add_test(NAME runner.command_line COMMAND runner_command_line_tests)
