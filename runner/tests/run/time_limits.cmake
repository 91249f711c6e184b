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
# A test that never returns ends the run after the grace period, with every report written.
add_golden_test(NAME limits.hung_pretty GOLDEN time_limit_showcase/hung_pretty.txt STATUS 101
                ENV TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=hung
                COMMAND ${limits} --time-limit 1)
add_golden_test(NAME limits.hung_junit GOLDEN time_limit_showcase/hung_junit.txt STATUS 101
                ENV TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1 TEST_TIME_LIMIT_GRACE=1 LIMIT_TABLE=hung
                COMMAND ${limits} -Zunstable-options --format junit --time-limit 1)
# Running out of time is a failed attempt: retried, and flaky when the next attempt passes.
add_golden_test(NAME limits.retry_junit GOLDEN time_limit_showcase/retry_junit.txt
                ENV ${limits_unstable} LIMIT_TABLE=retry
                COMMAND ${limits} -Zunstable-options --format junit --time-limit 1 --retries 1)

# Run as a launcher runs it: tools gone, bounded ends, TEST_TIMEOUT, signals, bad values.
add_test(NAME limits.launcher_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/time_limit_check.py ${limits})
