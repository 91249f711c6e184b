# Tests of per-test time limits and of runs ended by a signal: whole runs of the time-limit
# showcase pinned by golden files, and a checker that runs it as a launcher would.
set(limits $<TARGET_FILE:time_limit_showcase>)
set(limits_unstable TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=2)

# A test past its limit fails with the message and what it wrote, whether it returns of itself or
# because its tool was asked to end; an entry's own limit wins; the run goes on.
add_golden_test(NAME limits.pretty GOLDEN time_limit_showcase/limits_pretty.txt STATUS 101
                ENV TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=2 COMMAND ${limits} --time-limit 1)
add_golden_test(NAME limits.setting_terse GOLDEN time_limit_showcase/limits_terse.txt STATUS 101
                ENV TEST_THREADS=1 TEST_TIME_LIMIT=1 TEST_TIME_LIMIT_GRACE=2
                COMMAND ${limits} -q)
add_golden_test(NAME limits.json GOLDEN time_limit_showcase/limits_json.txt STATUS 101
                ENV ${limits_unstable}
                COMMAND ${limits} -Zunstable-options --format json --time-limit 1)
add_golden_test(NAME limits.junit GOLDEN time_limit_showcase/limits_junit.txt STATUS 101
                ENV ${limits_unstable}
                COMMAND ${limits} -Zunstable-options --format junit --time-limit 1)
# A test that never returns, even after its tool is killed, fails after the grace period and the
# drain; the process it ran in is replaced and the run goes on.
add_golden_test(NAME limits.hung_pretty GOLDEN time_limit_showcase/hung_pretty.txt STATUS 101
                ENV TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=hung
                COMMAND ${limits} --time-limit 1)
add_golden_test(NAME limits.hung_junit GOLDEN time_limit_showcase/hung_junit.txt STATUS 101
                ENV TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=hung
                COMMAND ${limits} -Zunstable-options --format junit --time-limit 1)
# A test whose thread spins past its limit says where, in the worker and in one process. Not
# among the limits' goldens, which also run under ThreadSanitizer: that runtime holds a signal for
# a thread until it calls into the C library, which a spinning thread never does.
add_golden_test(NAME stacks.spins_pretty GOLDEN time_limit_showcase/spins_pretty.txt STATUS 101
                ENV TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=spins
                COMMAND ${limits} --time-limit 1)
add_golden_test(NAME stacks.spins_in_process_pretty
                GOLDEN time_limit_showcase/spins_in_process_pretty.txt STATUS 101
                ENV TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=spins
                COMMAND ${limits} -Zunstable-options --force-run-in-process --time-limit 1)
# In the runner's own process such a test cannot be ended: it ends the run, with every report
# written.
add_golden_test(NAME limits.hung_in_process_pretty
                GOLDEN time_limit_showcase/hung_in_process_pretty.txt STATUS 101
                ENV TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=hung
                COMMAND ${limits} -Zunstable-options --force-run-in-process --time-limit 1)
add_golden_test(NAME limits.hung_in_process_junit
                GOLDEN time_limit_showcase/hung_in_process_junit.txt STATUS 101
                ENV TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=hung
                COMMAND ${limits} -Zunstable-options --force-run-in-process --format junit
                        --time-limit 1)
# Running out of time is a failed attempt: retried, and flaky when the next attempt passes.
add_golden_test(NAME limits.retry_junit GOLDEN time_limit_showcase/retry_junit.txt
                ENV ${limits_unstable} LIMIT_TABLE=retry
                COMMAND ${limits} -Zunstable-options --format junit --time-limit 1 --retries 1)

# A limit in fractions of a second, from the option or the setting, named as given.
add_golden_test(NAME limits.fraction GOLDEN time_limit_showcase/fraction_pretty.txt STATUS 101
                ENV TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1.5
                COMMAND ${limits} --time-limit 0.5 --exact sleeps_past_its_limit)
add_golden_test(NAME limits.fraction_setting GOLDEN time_limit_showcase/fraction_pretty.txt
                STATUS 101 ENV TEST_THREADS=1 TEST_TIME_LIMIT=0.5
                COMMAND ${limits} --exact sleeps_past_its_limit)
# Every kind of result in one run with retries and a limit: passed, ignored with and without a
# reason, skipped, flaky twice (once out of time), failing on every attempt, skipping after a
# failed attempt, and odd text. Only the two tests that passed after failing are flaky; every
# failed attempt says why it failed.
set(reports_run --retries 2 --time-limit 1)
add_golden_test(NAME limits.reports_pretty GOLDEN time_limit_showcase/reports_pretty.txt STATUS 101
                ENV TEST_THREADS=1 LIMIT_TABLE=reports COMMAND ${limits} ${reports_run})
add_golden_test(NAME limits.reports_terse GOLDEN time_limit_showcase/reports_terse.txt STATUS 101
                ENV TEST_THREADS=1 LIMIT_TABLE=reports COMMAND ${limits} -q ${reports_run})
# Alone, the test that skips after a failed attempt ends the report with the skip's own line,
# its reason escaped there too.
add_golden_test(NAME limits.reports_skip_alone GOLDEN time_limit_showcase/reports_skip_alone.txt
                ENV TEST_THREADS=1 LIMIT_TABLE=reports
                COMMAND ${limits} ${reports_run} --exact skips_after_failing)
foreach(format IN ITEMS json junit)
    add_golden_test(NAME limits.reports_${format}
                    GOLDEN time_limit_showcase/reports_${format}.txt STATUS 101
                    ENV ${limits_unstable} LIMIT_TABLE=reports
                    COMMAND ${limits} -Zunstable-options --format ${format} ${reports_run})
endforeach()

# Run as a launcher runs it: tools gone, bounded ends, TEST_TIMEOUT, signals, bad values.
add_test(NAME limits.launcher_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/time_limit_check.py ${limits})

# Every JUnit document, golden and live, read by junitparser as CI tools read it: each suite's
# totals must equal the cases it counts. The interpreter CMake found may be one of its own, without
# Debian's python3-junitparser; then the system's, which install-deps gives the module.
set(junit_python ${Python3_EXECUTABLE})
foreach(candidate IN ITEMS ${Python3_EXECUTABLE} /usr/bin/python3)
    execute_process(COMMAND ${candidate} -c "import junitparser" RESULT_VARIABLE no_module
                    OUTPUT_QUIET ERROR_QUIET)
    if(no_module EQUAL 0)
        set(junit_python ${candidate})
        break()
    endif()
endforeach()
add_test(NAME limits.junit_counts
         COMMAND ${junit_python} ${CMAKE_CURRENT_SOURCE_DIR}/report/junit_counts_check.py
                 --golden ${CMAKE_CURRENT_SOURCE_DIR}/golden --golden ${CMAKE_SOURCE_DIR}/tests/golden
                 --limits ${limits} --flaky $<TARGET_FILE:flaky_showcase>
                 --showcase $<TARGET_FILE:runner_showcase>)
