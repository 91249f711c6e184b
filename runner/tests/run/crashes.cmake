# Tests of a test that crashes its process: whole runs of the crash showcase pinned by golden
# files, with one thread and with two (a slow test running beside each crash, run again), and a
# checker that runs it as a launcher would. Under AddressSanitizer a null pointer, a double free
# and a stack overflow end the process through the sanitizer's own report and exit status, not
# by their signal, so the reports there name a different end: the goldens are left to the plain
# and ThreadSanitizer builds, and the checker's checks that hold however the worker died run in
# every build.
set(crashes $<TARGET_FILE:crash_showcase>)
if(NOT SANITIZE STREQUAL "address")
    foreach(threads IN ITEMS 1 2)
        # One thread has no test beside a crash to wait for.
        set(beside "")
        if(threads EQUAL 2)
            set(beside CRASH_BESIDE=1)
        endif()
        add_golden_test(NAME crashes.pretty_${threads} GOLDEN crash_showcase/pretty_${threads}.txt
                        STATUS 101 ENV TEST_THREADS=${threads} ${beside}
                        COMMAND ${crashes})
        add_golden_test(NAME crashes.terse_${threads} GOLDEN crash_showcase/terse_${threads}.txt
                        STATUS 101 ENV TEST_THREADS=${threads} ${beside}
                        COMMAND ${crashes} -q)
        foreach(format IN ITEMS json junit)
            add_golden_test(NAME crashes.${format}_${threads}
                            GOLDEN crash_showcase/${format}_${threads}.txt STATUS 101
                            ENV TEST_THREADS=${threads} ${beside} TEST_UNSTABLE_OPTIONS=1
                            COMMAND ${crashes} -Zunstable-options --format ${format})
        endforeach()
    endforeach()
    # A crash is a failed attempt: run again, and flaky when the next attempt passes.
    add_golden_test(NAME crashes.retry GOLDEN crash_showcase/retry_pretty.txt
                    ENV TEST_THREADS=1 CRASH_TABLE=retry COMMAND ${crashes} --retries 1)
    # Every iteration of a repeated run goes on past its crash.
    add_golden_test(NAME crashes.repeat GOLDEN crash_showcase/repeat_pretty.txt STATUS 101
                    ENV TEST_THREADS=1 CRASH_TABLE=probe COMMAND ${crashes} --repeat 2)
    # Two tests that crash at the same moment both fail; the test beside them still runs.
    add_golden_test(NAME crashes.together GOLDEN crash_showcase/together_pretty.txt STATUS 101
                    ENV TEST_THREADS=2 CRASH_TABLE=together COMMAND ${crashes})
    # A crash says where: the crashed thread's stack, its frames named with file and line, in the
    # test's output of every format.
    foreach(format IN ITEMS pretty junit)
        add_golden_test(NAME crashes.stack_${format} GOLDEN crash_showcase/stack_${format}.txt
                        STATUS 101 ENV TEST_THREADS=1 CRASH_TABLE=deep TEST_UNSTABLE_OPTIONS=1
                        COMMAND ${crashes} -Zunstable-options --format ${format})
    endforeach()
    # A test past its time limit when another crashes fails on its limit, not run again.
    add_golden_test(NAME crashes.beside_a_hang GOLDEN crash_showcase/hang_pretty.txt STATUS 101
                    ENV TEST_THREADS=2 TEST_TIME_LIMIT_GRACE=5 CRASH_TABLE=hang
                    COMMAND ${crashes} --time-limit 1)
endif()

# Run as a launcher runs it: the JUnit file, the premature-exit file, tools and directories gone,
# the opt-out ending by the signal, and a signal to the runner while a crash is handled.
# Under AddressSanitizer the sanitizer ends the worker with its own status, no thread seen
# crashing, so every test running beside the crash fails with it (--sanitized).
set(crash_check_args "")
if(SANITIZE STREQUAL "address")
    set(crash_check_args --sanitized)
endif()
add_test(NAME crashes.launcher_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/crash_check.py ${crashes}
                 ${crash_check_args})

# A test in the worker that runs a test executable itself: that one runs its own tests, rather
# than take the worker's setting it would inherit for its own.
add_test(NAME crashes.test_runs_a_test_executable COMMAND ${crashes})
set_tests_properties(crashes.test_runs_a_test_executable PROPERTIES
                     ENVIRONMENT "CRASH_TABLE=runs_another;TEST_THREADS=1")

# Tests that attack the process they run in (end it, signal its group, close its descriptors,
# fork and crash) and settings that would make a plain run a worker: each costs its own test.
add_test(NAME crashes.worker_attack_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/worker_attack_check.py ${crashes}
                 ${crash_check_args})

# Under valgrind the tests run in the process valgrind watches, with no flag, and its report
# names the test's heap error.
find_program(VALGRIND_PROGRAM valgrind)
if(VALGRIND_PROGRAM AND SANITIZE STREQUAL "")
    add_test(NAME crashes.valgrind_sees_a_test COMMAND ${VALGRIND_PROGRAM} ${crashes})
    set_tests_properties(crashes.valgrind_sees_a_test PROPERTIES
        ENVIRONMENT "CRASH_TABLE=heap;TEST_THREADS=1"
        PASS_REGULAR_EXPRESSION "running the tests in this process, not in a worker: it runs under valgrind.*Invalid write of size 1.*overflows_a_heap_block")
endif()
