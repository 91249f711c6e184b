# Tests of the runner's run area: unit tests of the run loop and its parts (the pass queue, the
# deadlines), selection and shuffle, repeated runs; whole pretty runs of the runner showcase
# pinned by golden files.
# Retries, repeats and skips (flaky.cmake) and time limits (time_limits.cmake) have files of
# their own.
runner_unit_tests(run
    deadlines_test.cpp
    pass_queue_test.cpp
    repeated_run_test.cpp
    run_executor_test.cpp
    run_test.cpp
    selection_test.cpp
    shuffle_test.cpp
)
include(${CMAKE_CURRENT_LIST_DIR}/flaky.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/time_limits.cmake)

# Whole pretty runs of the showcase. One test thread makes the two-piece result lines and the
# order deterministic; the parallel table fixes its own completion order.
set(showcase $<TARGET_FILE:runner_showcase>)
add_golden_test(NAME pretty_passing GOLDEN runner_showcase/pretty_passing.txt
                ENV SHOWCASE_TABLE=passing TEST_THREADS=1 COMMAND ${showcase})
add_golden_test(NAME pretty_passing_show_output GOLDEN runner_showcase/pretty_passing_show_output.txt
                ENV SHOWCASE_TABLE=passing TEST_THREADS=1 COMMAND ${showcase} --show-output)
add_golden_test(NAME pretty_one_failing GOLDEN runner_showcase/pretty_one_failing.txt STATUS 101
                ENV SHOWCASE_TABLE=one_failing TEST_THREADS=1 COMMAND ${showcase})
add_golden_test(NAME pretty_mixed GOLDEN runner_showcase/pretty_mixed.txt STATUS 101
                ENV SHOWCASE_TABLE=mixed TEST_THREADS=1 COMMAND ${showcase})
add_golden_test(NAME pretty_ignored GOLDEN runner_showcase/pretty_ignored.txt
                ENV SHOWCASE_TABLE=ignored TEST_THREADS=1 COMMAND ${showcase})
add_golden_test(NAME pretty_ignored_one GOLDEN runner_showcase/pretty_ignored_one.txt
                ENV SHOWCASE_TABLE=ignored_one TEST_THREADS=1 COMMAND ${showcase})
add_golden_test(NAME pretty_single_selected GOLDEN runner_showcase/pretty_single_selected.txt
                ENV SHOWCASE_TABLE=mixed TEST_THREADS=1 COMMAND ${showcase} --exact passes)
add_golden_test(NAME pretty_nothing_selected GOLDEN runner_showcase/pretty_nothing_selected.txt
                ENV SHOWCASE_TABLE=mixed TEST_THREADS=1 COMMAND ${showcase} no_such_test)
add_golden_test(NAME pretty_parallel GOLDEN runner_showcase/pretty_parallel.txt STATUS 101
                ENV SHOWCASE_TABLE=parallel TEST_THREADS=3 COMMAND ${showcase})
add_golden_test(NAME pretty_show_output_multi_threaded GOLDEN runner_showcase/pretty_show_output_multi_threaded.txt
                ENV SHOWCASE_TABLE=mixed TEST_THREADS=2
                COMMAND ${showcase} --exact passes_with_output --show-output)
add_golden_test(NAME pretty_listing GOLDEN runner_showcase/pretty_listing.txt
                ENV SHOWCASE_TABLE=one_failing COMMAND ${showcase} --list)
add_golden_test(NAME pretty_listing_one GOLDEN runner_showcase/pretty_listing_one.txt
                ENV SHOWCASE_TABLE=one_failing COMMAND ${showcase} --list --exact passes)
add_golden_test(NAME pretty_no_capture GOLDEN runner_showcase/pretty_no_capture.txt STATUS 101
                ENV SHOWCASE_TABLE=one_failing TEST_THREADS=1 COMMAND ${showcase} --no-capture)
add_golden_test(NAME pretty_report_time GOLDEN runner_showcase/pretty_report_time.txt
                ENV SHOWCASE_TABLE=timed TEST_THREADS=1 TEST_UNSTABLE_OPTIONS=1
                COMMAND ${showcase} -Zunstable-options --report-time)
add_golden_test(NAME pretty_ensure_time GOLDEN runner_showcase/pretty_ensure_time.txt STATUS 101
                ENV SHOWCASE_TABLE=timed TEST_THREADS=1 TEST_UNSTABLE_OPTIONS=1 TEST_TIME_UNIT=10,20
                COMMAND ${showcase} -Zunstable-options --ensure-time)
# A stack setting too small for a test thread is raised, not obeyed into a silent crash.
foreach(stack 1 16384)
    add_golden_test(NAME pretty_tiny_stack_${stack} GOLDEN runner_showcase/pretty_tiny_stack.txt STATUS 101
                    ENV SHOWCASE_TABLE=stack TEST_THREADS=1 TEST_MIN_STACK=${stack}
                    COMMAND ${showcase})
endforeach()

# Fail-fast stopping a run: the test left running and the tests never started are named in every
# format, and in the JUnit file a launcher asks for; the counts of the result line keep their form.
set(fail_fast_env SHOWCASE_TABLE=fail_fast TEST_THREADS=2 TEST_UNSTABLE_OPTIONS=1)
foreach(format pretty terse json junit)
    add_golden_test(NAME ${format}_fail_fast GOLDEN runner_showcase/${format}_fail_fast.txt STATUS 101
                    ENV ${fail_fast_env}
                    COMMAND ${showcase} -Zunstable-options --fail-fast --format ${format})
endforeach()
add_golden_test(NAME pretty_fail_fast_one_thread GOLDEN runner_showcase/pretty_fail_fast_one_thread.txt
                STATUS 101 ENV SHOWCASE_TABLE=one_failing TEST_THREADS=1 TEST_UNSTABLE_OPTIONS=1
                COMMAND ${showcase} -Zunstable-options --fail-fast)
add_golden_test(NAME xml_output_file_fail_fast GOLDEN runner_showcase/xml_output_file_fail_fast.txt
                STATUS 101 ENV ${fail_fast_env}
                COMMAND sh -c "rm -f \"$1\"\nXML_OUTPUT_FILE=\"$1\" \"$0\" -Zunstable-options --fail-fast >/dev/null\ns=$?\ncat \"$1\"\nexit $s"
                        ${showcase} ${CMAKE_CURRENT_BINARY_DIR}/fail_fast_xml_output.xml)
include(${CMAKE_CURRENT_LIST_DIR}/crashes.cmake)
