# Unit tests of the run loop's parts, each driven on its own: the test queue, the deadlines and
# the thread runner.
add_executable(run_parts_test
    ${CMAKE_CURRENT_LIST_DIR}/test_queue_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/deadlines_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/thread_runner_test.cpp)
# The parts are private to the runner.
target_include_directories(run_parts_test PRIVATE $<TARGET_PROPERTY:runner,INCLUDE_DIRECTORIES>)
target_link_libraries(run_parts_test PRIVATE runner process GTest::gtest_main)
add_test(NAME runner.run_parts COMMAND run_parts_test)
