# Tests of skips from inside a test, retries and repeats: whole runs of the flaky showcase pinned
# by golden files, and the reports read by real parsers.
set(flaky $<TARGET_FILE:flaky_showcase>)
set(flaky_unstable TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1)

# A skip: ignored with its reason in every format, counted with the ignored tests.
add_golden_test(NAME flaky.skip_pretty GOLDEN flaky_showcase/skip_pretty.txt
                ENV TEST_THREADS=1 COMMAND ${flaky})
add_golden_test(NAME flaky.skip_pretty_one GOLDEN flaky_showcase/skip_pretty_one.txt
                ENV TEST_THREADS=1 FLAKY_TABLE=skip_one COMMAND ${flaky})
add_golden_test(NAME flaky.skip_terse GOLDEN flaky_showcase/skip_terse.txt
                ENV TEST_THREADS=1 COMMAND ${flaky} -q)
add_golden_test(NAME flaky.skip_json GOLDEN flaky_showcase/skip_json.txt
                ENV ${flaky_unstable} COMMAND ${flaky} -Zunstable-options --format json)
add_golden_test(NAME flaky.skip_junit GOLDEN flaky_showcase/skip_junit.txt
                ENV ${flaky_unstable} COMMAND ${flaky} -Zunstable-options --format junit)
add_golden_test(NAME flaky.skip_log GOLDEN flaky_showcase/skip_log.txt
                ENV TEST_THREADS=1
                COMMAND ${CMAKE_CURRENT_LIST_DIR}/../report/formats_run_with_log.sh
                        ${CMAKE_CURRENT_BINARY_DIR}/flaky_skip_log.txt ${flaky} -q)

# Each entry of the showcase is a CTest test too; the one that skips itself must show as skipped,
# by the property runner_discover_tests gives every entry.
runner_discover_tests(flaky_showcase TEST_PREFIX flaky_showcase. PROPERTIES LABELS flaky_showcase)
add_test(NAME flaky.skip_in_ctest
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/flaky_ctest_check.py
                 ${CMAKE_CTEST_COMMAND} ${CMAKE_BINARY_DIR})

# Every report read by real parsers: jq for each json line, xmllint for the junit document.
find_program(JQ jq)
if(JQ)
    add_test(NAME flaky.skip_json_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 \"$0\" -Zunstable-options --format json | \"$1\" -s -e '[.[] | select(.event == \"ignored\") | .message] == [\"needs a network\", \"no tmpfs\", \"no second user\", \"no tmpfs\"]' >/dev/null"
                     ${flaky} ${JQ})
endif()
if(XMLLINT)
    add_test(NAME flaky.skip_junit_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 \"$0\" -Zunstable-options --format junit | \"$1\" --xpath 'count(//testcase/skipped[@message=\"no tmpfs\"])' - | grep -qx 2"
                     ${flaky} ${XMLLINT})
endif()

# Retries: a test that fails and then passes is flaky, and passes unless flaky tests count as
# failed; a test that fails every attempt fails once, its earlier attempts under "flaky".
add_golden_test(NAME flaky.retries_pretty GOLDEN flaky_showcase/retries_pretty.txt STATUS 101
                ENV TEST_THREADS=1 FLAKY_TABLE=flaky COMMAND ${flaky} --retries 2)
add_golden_test(NAME flaky.retries_setting_pass GOLDEN flaky_showcase/retries_setting_pass.txt
                ENV TEST_THREADS=1 FLAKY_TABLE=flaky_only TEST_RETRIES=2 COMMAND ${flaky})
add_golden_test(NAME flaky.retries_flaky_fail GOLDEN flaky_showcase/retries_flaky_fail.txt
                STATUS 101 ENV TEST_THREADS=1 FLAKY_TABLE=flaky_only
                COMMAND ${flaky} --retries 2 --flaky-result fail)
add_golden_test(NAME flaky.retries_terse GOLDEN flaky_showcase/retries_terse.txt STATUS 101
                ENV TEST_THREADS=1 FLAKY_TABLE=flaky COMMAND ${flaky} -q --retries 2)
add_golden_test(NAME flaky.retries_json GOLDEN flaky_showcase/retries_json.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=flaky
                COMMAND ${flaky} -Zunstable-options --format json --retries 2)
add_golden_test(NAME flaky.retries_junit GOLDEN flaky_showcase/retries_junit.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=flaky
                COMMAND ${flaky} -Zunstable-options --format junit --retries 2)
# An entry's own count wins over the run's; a test that expects a failure never runs again.
add_golden_test(NAME flaky.retry_limits GOLDEN flaky_showcase/retry_limits.txt STATUS 101
                ENV TEST_THREADS=1 FLAKY_TABLE=retry_limits COMMAND ${flaky} --retries 3)
# Fail-fast stops at a test's last failed attempt, not at its first: the flaky test never gets
# its second attempt, which would have come after the last attempt of the failing one.
add_golden_test(NAME flaky.retries_fail_fast GOLDEN flaky_showcase/retries_fail_fast.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=flaky
                COMMAND ${flaky} -Zunstable-options --fail-fast --retries 1)
# The attempt number reaches a child that the test starts through the process layer.
add_test(NAME flaky.child_sees_attempt COMMAND ${flaky} --retries 1)
set_tests_properties(flaky.child_sees_attempt PROPERTIES ENVIRONMENT "FLAKY_TABLE=child")
# Several threads: the retry runs after the tests already queued, whatever finishes first.
add_test(NAME flaky.retries_parallel COMMAND ${flaky} --retries 2 --test-threads 3)
set_tests_properties(flaky.retries_parallel PROPERTIES ENVIRONMENT "FLAKY_TABLE=flaky_only"
                     PASS_REGULAR_EXPRESSION "ok \\(flaky: passed on attempt 2 of 3\\)")
# Bad values: one line on standard error and status 101.
foreach(case IN ITEMS "retries_bad;--retries;x" "retries_too_large;--retries;4294967296"
                      "flaky_result_bad;--flaky-result;maybe")
    list(GET case 0 name)
    list(SUBLIST case 1 -1 arguments)
    add_golden_test(NAME flaky.${name} GOLDEN flaky_showcase/${name}.txt
                    STDERR_GOLDEN flaky_showcase/${name}.stderr.txt STATUS 101
                    COMMAND ${flaky} ${arguments})
endforeach()
add_golden_test(NAME flaky.retries_setting_bad GOLDEN flaky_showcase/retries_setting_bad.txt
                STDERR_GOLDEN flaky_showcase/retries_setting_bad.stderr.txt STATUS 101
                ENV TEST_RETRIES=-1 COMMAND ${flaky})

if(JQ)
    # Every attempt's record carries its number; the suite counts the flaky test.
    add_test(NAME flaky.retries_json_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 FLAKY_TABLE=flaky \"$0\" -Zunstable-options --format json --retries 2 | \"$1\" -s -e '([.[] | select(.type == \"test\" and .event != \"started\" and .name == \"fails_first_attempt\") | [.event, .attempt, (.will_retry // false)]] == [[\"failed\", 1, true], [\"ok\", 2, false]]) and (.[-1].flaky == 1)' >/dev/null"
                     ${flaky} ${JQ})
endif()
if(XMLLINT)
    add_test(NAME flaky.retries_junit_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 FLAKY_TABLE=flaky \"$0\" -Zunstable-options --format junit --retries 2 | \"$1\" --xpath 'concat(count(//testcase[@name=\"fails_first_attempt\"]/flakyFailure[@type=\"assert\"]/stackTrace), count(//testcase[@name=\"fails_every_attempt\"]/rerunFailure[@type][@message]/stackTrace/following-sibling::system-out))' - | grep -qx 12"
                     ${flaky} ${XMLLINT})
endif()

# Repeats: each iteration runs the whole selection with its own summary; the run ends with the
# repeat result. The repeat table's first test fails on every fifth run, so a run until failure
# stops at iteration 5.
add_golden_test(NAME flaky.repeat_until_failure GOLDEN flaky_showcase/repeat_until_failure.txt
                STATUS 101 ENV TEST_THREADS=1 FLAKY_TABLE=repeat
                COMMAND ${flaky} --repeat until-failure)
add_golden_test(NAME flaky.repeat_passing GOLDEN flaky_showcase/repeat_passing.txt
                ENV TEST_THREADS=1 FLAKY_TABLE=repeat COMMAND ${flaky} --repeat 3)
add_golden_test(NAME flaky.repeat_setting GOLDEN flaky_showcase/repeat_passing.txt
                ENV TEST_THREADS=1 FLAKY_TABLE=repeat TEST_REPEAT=3 COMMAND ${flaky})
add_golden_test(NAME flaky.repeat_setting_until_failure
                GOLDEN flaky_showcase/repeat_until_failure.txt STATUS 101
                ENV TEST_THREADS=1 FLAKY_TABLE=repeat TEST_REPEAT=until-failure COMMAND ${flaky})
# Every iteration fails: all are counted, and the first one is named.
add_golden_test(NAME flaky.repeat_all_failing GOLDEN flaky_showcase/repeat_all_failing.txt
                STATUS 101 ENV TEST_THREADS=1 FLAKY_TABLE=retry_limits
                COMMAND ${flaky} --repeat 2 fails_with)
add_golden_test(NAME flaky.repeat_shuffled GOLDEN flaky_showcase/repeat_shuffled.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=repeat
                COMMAND ${flaky} -Zunstable-options --repeat until-failure --shuffle-seed 7)
add_golden_test(NAME flaky.repeat_terse GOLDEN flaky_showcase/repeat_terse.txt STATUS 101
                ENV TEST_THREADS=1 FLAKY_TABLE=repeat COMMAND ${flaky} -q --repeat until-failure)
# Each iteration counts its progress from 0: the failure row after a passed test shows "1/3".
add_golden_test(NAME flaky.repeat_terse_progress GOLDEN flaky_showcase/repeat_terse_progress.txt
                STATUS 101 ENV TEST_THREADS=1 FLAKY_TABLE=retry_limits
                COMMAND ${flaky} -q --repeat 2)
add_golden_test(NAME flaky.repeat_json GOLDEN flaky_showcase/repeat_json.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=repeat
                COMMAND ${flaky} -Zunstable-options --format json --repeat until-failure
                        --shuffle-seed 7)
add_golden_test(NAME flaky.repeat_junit GOLDEN flaky_showcase/repeat_junit.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=repeat
                COMMAND ${flaky} -Zunstable-options --format junit --repeat until-failure
                        --shuffle-seed 7)
# The launcher's JUnit file holds the same document, written once the last iteration has ended.
add_golden_test(NAME flaky.repeat_xml_output_file GOLDEN flaky_showcase/repeat_junit.txt
                STATUS 101 ENV ${flaky_unstable} FLAKY_TABLE=repeat
                COMMAND sh -c "rm -f \"$1\"\nXML_OUTPUT_FILE=\"$1\" \"$0\" -Zunstable-options --repeat until-failure --shuffle-seed 7 >/dev/null\ns=$?\ncat \"$1\"\nexit $s"
                        ${flaky} ${CMAKE_CURRENT_BINARY_DIR}/flaky_repeat_xml_output.xml)
# Fail-fast ends the run with the first failing iteration and says what was left out.
add_golden_test(NAME flaky.repeat_fail_fast GOLDEN flaky_showcase/repeat_fail_fast.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=repeat
                COMMAND ${flaky} -Zunstable-options --fail-fast --repeat 7)
# Retries start afresh in each iteration: the flaky test passes on its second attempt each time.
add_golden_test(NAME flaky.repeat_retries GOLDEN flaky_showcase/repeat_retries.txt
                ENV TEST_THREADS=1 FLAKY_TABLE=flaky_only COMMAND ${flaky} --repeat 2 --retries 1)
# A selection with no test to run can never fail: until-failure stops after one iteration.
add_golden_test(NAME flaky.repeat_until_failure_nothing_runs
                GOLDEN flaky_showcase/repeat_until_failure_nothing_runs.txt
                ENV TEST_THREADS=1 FLAKY_TABLE=repeat
                COMMAND ${flaky} --repeat until-failure no_such_test)
# One iteration is an ordinary run: the existing golden files, byte for byte.
add_golden_test(NAME flaky.repeat_once_pretty GOLDEN flaky_showcase/skip_pretty.txt
                ENV TEST_THREADS=1 COMMAND ${flaky} --repeat 1)
add_golden_test(NAME flaky.repeat_once_setting GOLDEN flaky_showcase/retries_pretty.txt STATUS 101
                ENV TEST_THREADS=1 FLAKY_TABLE=flaky TEST_REPEAT=1 COMMAND ${flaky} --retries 2)
add_golden_test(NAME flaky.repeat_once_json GOLDEN flaky_showcase/retries_json.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=flaky
                COMMAND ${flaky} -Zunstable-options --format json --retries 2 --repeat 1)
add_golden_test(NAME flaky.repeat_once_junit GOLDEN flaky_showcase/retries_junit.txt STATUS 101
                ENV ${flaky_unstable} FLAKY_TABLE=flaky
                COMMAND ${flaky} -Zunstable-options --format junit --retries 2 --repeat 1)
# Bad values through a real process: one line on standard error and status 101.
foreach(case IN ITEMS "repeat_zero;--repeat;0" "repeat_negative;--repeat;-1"
                      "repeat_too_large;--repeat;18446744073709551616")
    list(GET case 0 name)
    list(SUBLIST case 1 -1 arguments)
    add_golden_test(NAME flaky.${name} GOLDEN flaky_showcase/${name}.txt
                    STDERR_GOLDEN flaky_showcase/${name}.stderr.txt STATUS 101
                    COMMAND ${flaky} ${arguments})
endforeach()
add_golden_test(NAME flaky.repeat_setting_bad GOLDEN flaky_showcase/repeat_setting_bad.txt
                STDERR_GOLDEN flaky_showcase/repeat_setting_bad.stderr.txt STATUS 101
                ENV TEST_REPEAT=forever COMMAND ${flaky})
# The seeds a repeated run prints reproduce its orders, also the failing iteration's.
add_test(NAME flaky.repeat_seeds_reproduce_orders
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/flaky_repeat_seed_check.py order
                 ${flaky})
add_test(NAME flaky.repeat_failing_iteration_names_its_seed
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/flaky_repeat_seed_check.py
                 failing ${flaky})
# Several threads: each iteration still runs the whole selection.
add_test(NAME flaky.repeat_parallel COMMAND ${flaky} --repeat until-failure --test-threads 3)
set_tests_properties(flaky.repeat_parallel PROPERTIES ENVIRONMENT "FLAKY_TABLE=repeat"
                     PASS_REGULAR_EXPRESSION
                     "repeat result: FAILED. 1 of 5 iterations failed\nfirst failing iteration: 5\n")
if(JQ)
    # Every record of an iteration carries its number; the last record is the repeat result.
    add_test(NAME flaky.repeat_json_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 FLAKY_TABLE=repeat \"$0\" -Zunstable-options --format json --repeat until-failure | \"$1\" -s -e '([.[:-1][] | .iteration] | unique) == [1, 2, 3, 4, 5] and ([.[:-1][] | select(.type == \"test\" and .event == \"failed\") | [.name, .iteration]] == [[\"fails_every_fifth_run\", 5]]) and (.[-1] | .type == \"repeat\" and .event == \"failed\" and .iterations == 5 and .first_failed_iteration == 5 and .failed_tests == [\"fails_every_fifth_run\"] and (has(\"iteration\") | not))' >/dev/null"
                     ${flaky} ${JQ})
endif()
if(XMLLINT)
    # One valid document, a suite per iteration with an id of its own, the failure in the last.
    add_test(NAME flaky.repeat_junit_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 FLAKY_TABLE=repeat \"$0\" -Zunstable-options --format junit --repeat until-failure | \"$1\" --xpath 'concat(count(/testsuites/testsuite), \":\", count(/testsuites/testsuite[@id=\"4\"][@name=\"test iteration 5\"]/testcase[@name=\"fails_every_fifth_run\"]/failure), \":\", sum(//testsuite/@failures))' - | grep -qx 5:1:1"
                     ${flaky} ${XMLLINT})
endif()
