# Tests of skips from inside a test, retries and repeats: a showcase executable of their own,
# whole reports pinned by golden files, and the reports read by real parsers.
add_executable(flaky_showcase ${CMAKE_CURRENT_LIST_DIR}/flaky_showcase.cpp)
target_link_libraries(flaky_showcase PRIVATE runner process)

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
                COMMAND ${CMAKE_CURRENT_LIST_DIR}/formats_run_with_log.sh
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
