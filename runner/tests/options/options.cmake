# Tests of the runner's options: the command line, the help text, the thread count and the time
# thresholds; and, through the listing table showcase, selection, shuffle, listing and help in a
# real process.
runner_unit_tests(options
    command_line_test.cpp
    help_text_test.cpp
    thread_count_test.cpp
    time_thresholds_test.cpp
)

set(listing_table $<TARGET_FILE:listing_table_showcase>)
set(unstable ENV TEST_UNSTABLE_OPTIONS=1)

add_test(NAME runner.command_line_process
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/command_line_process_check.py
                 ${listing_table})

# The help, under a fixed program name so that the usage line does not depend on the build path.
set(run_as ${CMAKE_CURRENT_LIST_DIR}/command_line_run_as.sh hook_chain ${listing_table})
add_golden_test(NAME help GOLDEN listing_table_showcase/help.txt COMMAND ${run_as} --help)
add_golden_test(NAME help_grouped GOLDEN listing_table_showcase/help.txt COMMAND ${run_as} -hq)

# Listings: the same plain layout for pretty, terse and junit.
add_golden_test(NAME list GOLDEN listing_table_showcase/list.txt COMMAND ${listing_table} --list)
add_golden_test(NAME list_terse GOLDEN listing_table_showcase/list.txt COMMAND ${listing_table} --list --quiet)
add_golden_test(NAME list_junit GOLDEN listing_table_showcase/list.txt ${unstable}
                COMMAND ${listing_table} --list -Zunstable-options --format junit)
add_golden_test(NAME list_json GOLDEN listing_table_showcase/list_json.txt ${unstable}
                COMMAND ${listing_table} --list -Zunstable-options --format=json)
add_golden_test(NAME list_skip_hook GOLDEN listing_table_showcase/list_skip_hook.txt
                COMMAND ${listing_table} --list --skip hook)
add_golden_test(NAME list_filter GOLDEN listing_table_showcase/list_filter.txt
                COMMAND ${listing_table} hook_check --list)
add_golden_test(NAME list_filter_exact GOLDEN listing_table_showcase/list_none.txt
                COMMAND ${listing_table} --list hook_check --exact)

# Runs on one thread, so that the order of the result lines is the run order.
add_golden_test(NAME selection_filter GOLDEN listing_table_showcase/selection_filter.txt
                COMMAND ${listing_table} --test-threads 1 hook_check)
add_golden_test(NAME selection_filter_exact GOLDEN listing_table_showcase/selection_none.txt
                COMMAND ${listing_table} --test-threads 1 hook_check --exact)
add_golden_test(NAME selection_skip_hook GOLDEN listing_table_showcase/selection_skip_hook.txt
                COMMAND ${listing_table} --test-threads 1 --skip hook)
add_golden_test(NAME selection_ignored GOLDEN listing_table_showcase/selection_none.txt
                COMMAND ${listing_table} --test-threads 1 --ignored)
add_golden_test(NAME selection_bench GOLDEN listing_table_showcase/selection_bench.txt
                COMMAND ${listing_table} --test-threads 1 --bench)
add_golden_test(NAME shuffle_seed GOLDEN listing_table_showcase/shuffle_seed_42.txt ${unstable}
                COMMAND ${listing_table} --test-threads 1 -Zunstable-options --shuffle-seed 42)
add_golden_test(NAME shuffle_seed_setting GOLDEN listing_table_showcase/shuffle_seed_42.txt
                ENV TEST_UNSTABLE_OPTIONS= TEST_SHUFFLE_SEED=+42
                COMMAND ${listing_table} --test-threads=1 -Z unstable-options)
