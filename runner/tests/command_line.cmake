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

# In-process listing tests.
add_executable(runner_listing_tests listing_test.cpp)
target_include_directories(runner_listing_tests PRIVATE ${PROJECT_SOURCE_DIR}/runner/src)
target_link_libraries(runner_listing_tests PRIVATE runner GTest::gtest_main)
add_test(NAME runner.listing COMMAND runner_listing_tests)

# A table with the seven hook-chain names, all passing at once: selection, shuffle, listing and
# help through a real process.
add_executable(runner_listing_table listing_table.cpp)
target_link_libraries(runner_listing_table PRIVATE runner)
set(listing_table $<TARGET_FILE:runner_listing_table>)
set(unstable ENV TEST_UNSTABLE_OPTIONS=1)

add_test(NAME runner.command_line_process
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/command_line_process_check.py
                 ${listing_table})

# The help, under a fixed program name so that the usage line does not depend on the build path.
set(run_as ${CMAKE_CURRENT_SOURCE_DIR}/command_line_run_as.sh hook_chain ${listing_table})
add_golden_test(NAME help GOLDEN listing_table/help.txt COMMAND ${run_as} --help)
add_golden_test(NAME help_grouped GOLDEN listing_table/help.txt COMMAND ${run_as} -hq)

# Listings: the same plain layout for pretty, terse and junit.
add_golden_test(NAME list GOLDEN listing_table/list.txt COMMAND ${listing_table} --list)
add_golden_test(NAME list_terse GOLDEN listing_table/list.txt COMMAND ${listing_table} --list --quiet)
add_golden_test(NAME list_junit GOLDEN listing_table/list.txt ${unstable}
                COMMAND ${listing_table} --list -Zunstable-options --format junit)
add_golden_test(NAME list_json GOLDEN listing_table/list_json.txt ${unstable}
                COMMAND ${listing_table} --list -Zunstable-options --format=json)
add_golden_test(NAME list_skip_hook GOLDEN listing_table/list_skip_hook.txt
                COMMAND ${listing_table} --list --skip hook)
add_golden_test(NAME list_filter GOLDEN listing_table/list_filter.txt
                COMMAND ${listing_table} hook_check --list)
add_golden_test(NAME list_filter_exact GOLDEN listing_table/list_none.txt
                COMMAND ${listing_table} --list hook_check --exact)

# Runs on one thread, so that the order of the result lines is the run order.
add_golden_test(NAME selection_filter GOLDEN listing_table/selection_filter.txt
                COMMAND ${listing_table} --test-threads 1 hook_check)
add_golden_test(NAME selection_filter_exact GOLDEN listing_table/selection_none.txt
                COMMAND ${listing_table} --test-threads 1 hook_check --exact)
add_golden_test(NAME selection_skip_hook GOLDEN listing_table/selection_skip_hook.txt
                COMMAND ${listing_table} --test-threads 1 --skip hook)
add_golden_test(NAME selection_ignored GOLDEN listing_table/selection_none.txt
                COMMAND ${listing_table} --test-threads 1 --ignored)
add_golden_test(NAME selection_bench GOLDEN listing_table/selection_bench.txt
                COMMAND ${listing_table} --test-threads 1 --bench)
add_golden_test(NAME shuffle_seed GOLDEN listing_table/shuffle_seed_42.txt ${unstable}
                COMMAND ${listing_table} --test-threads 1 -Zunstable-options --shuffle-seed 42)
add_golden_test(NAME shuffle_seed_setting GOLDEN listing_table/shuffle_seed_42.txt
                ENV TEST_UNSTABLE_OPTIONS= TEST_SHUFFLE_SEED=+42
                COMMAND ${listing_table} --test-threads=1 -Z unstable-options)

# The settings a launcher such as Bazel gives a test process: sharding, the shard status file, the
# JUnit file, the extra filter, fail-fast and the premature-exit marker, through real processes.
add_test(NAME runner.test_protocol
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_protocol_check.py
                 ${listing_table} $<TARGET_FILE:runner_showcase>)
