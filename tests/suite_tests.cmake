# The suite's own tests: the unit tests of the fixtures, driver and process layer
# (fixtures/tests/), and the checkers that run the built suite whole (checks/). The fixtures and
# the driver run against stand_in_tools/scripted_zib.sh, which runs a script that each test
# writes itself.
set(HOOK_CHAIN_TEST_DIR ${CMAKE_CURRENT_BINARY_DIR})

hook_chain_tool_path(hook_chain_scripted_zib_path "${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools/scripted_zib.sh")

# suite_test(<name> SOURCES ...): a GoogleTest executable against the scripted tool.
function(suite_test name)
    cmake_parse_arguments(SUITE "" "" "SOURCES" ${ARGN})
    add_executable(${name} ${SUITE_SOURCES})
    target_link_libraries(${name} PRIVATE
        hook_chain_scripted_zib_path hook_chain_fixtures
        SQLite::SQLite3 nlohmann_json::nlohmann_json GTest::gtest_main)
    set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HOOK_CHAIN_TEST_DIR})
    add_test(NAME ${name} COMMAND ${name})
    # A leaked pipe end shows as a hang rather than a failure; let it end as a failure. The tests
    # choose their tool and time-out themselves, whatever the caller's environment says.
    set_tests_properties(${name} PROPERTIES TIMEOUT 60
        ENVIRONMENT_MODIFICATION "ZIB_BIN=unset:;HOOK_CHAIN_CALL_TIMEOUT=unset:")
endfunction()

suite_test(suite_fixtures_test SOURCES
    fixtures/tests/file_ops_test.cpp
    fixtures/tests/homes_record_test.cpp
    fixtures/tests/perch_test.cpp
    fixtures/tests/sandbox_home_test.cpp
    fixtures/tests/spool_fixture_test.cpp
    fixtures/tests/temp_dir_registry_test.cpp
    fixtures/tests/tree_removal_test.cpp
    fixtures/tests/white_space_test.cpp
)

# Root passes every permission check: run the fixture tests once more as an ordinary user.
add_test(NAME suite_fixtures_test_unprivileged
         COMMAND sh ${CMAKE_CURRENT_SOURCE_DIR}/fixtures/tests/fixture_tests_unprivileged.sh
                 $<TARGET_FILE:suite_fixtures_test>)
set_tests_properties(suite_fixtures_test_unprivileged PROPERTIES TIMEOUT 60 SKIP_RETURN_CODE 77)

suite_test(suite_driver_test SOURCES
    fixtures/tests/call_transcript_test.cpp
    fixtures/tests/hook_driver_test.cpp
    fixtures/tests/suite_settings_test.cpp
)

# The table's own check runs the suite itself: its json listing must give each test's true place
# in hook_chain.cpp, and its junit report must class every test as an integration test.
add_test(NAME suite_table_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/table_check.py
                 $<TARGET_FILE:hook_chain> ${PROJECT_SOURCE_DIR})

# The suite's CTest entries, one per test of its own listing.
add_test(NAME suite_ctest_entries_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/ctest_entries_check.py
                 ${CMAKE_CTEST_COMMAND} ${PROJECT_BINARY_DIR} $<TARGET_FILE:hook_chain>)

# The driver's tests against a tool whose two output streams arrive swapped: they must fail as
# tests do, not crash on output that is not there.
add_test(NAME suite_driver_test.swapped_streams
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/expect_failure_check.py
                 --env ZIB_BIN=${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools/swapped_streams_zib.sh
                 --expect "ZibCommand.CarriesTheSandboxButNoSession"
                 --expect "the tool's standard output was empty"
                 -- $<TARGET_FILE:suite_driver_test>)
set_tests_properties(suite_driver_test.swapped_streams PROPERTIES TIMEOUT 60)

# The suite itself, linked against a tool that keeps its tests running, ended by a signal, by an
# output error and by fail-fast: no sandbox home may be left behind.
hook_chain_tool_path(hook_chain_slow_tool_path "${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools/slow_zib.sh")
add_executable(hook_chain_slow_tool)
target_link_libraries(hook_chain_slow_tool PRIVATE
    hook_chain_cases hook_chain_slow_tool_path hook_chain_fixtures)
set_target_properties(hook_chain_slow_tool PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${HOOK_CHAIN_TEST_DIR})
add_test(NAME suite_exit_cleanup_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/exit_cleanup_check.py
                 $<TARGET_FILE:hook_chain_slow_tool>)
set_tests_properties(suite_exit_cleanup_test PROPERTIES TIMEOUT 120)

# Standard output taken away (its reader gone, a terminal that hangs up, a reader that never
# reads): the JUnit file is still written whole, and the premature-exit file stays.
add_test(NAME suite_lost_output_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/lost_output_check.py
                 $<TARGET_FILE:hook_chain> $<TARGET_FILE:hook_chain_slow_tool>)
set_tests_properties(suite_lost_output_test PROPERTIES TIMEOUT 120)

# The call transcripts in a failing test's report, pinned byte for byte: the suite against a tool
# that answers wrongly, two tests of it, one of which makes two calls. scripts/update-golden
# rewrites it.
add_test(NAME suite_transcript_golden_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/transcript_golden_check.py
                 --golden ${CMAKE_CURRENT_SOURCE_DIR}/golden/hook_chain/transcript_broken_tool.txt
                 --suite $<TARGET_FILE:hook_chain>
                 --tool ${CMAKE_CURRENT_SOURCE_DIR}/faults/check_answers_wrongly.sh
                 --real-zib ${ZIB_BIN} --source-root ${PROJECT_SOURCE_DIR}
                 -- --exact full_hook_chain_deliver_check_idle hook_check_no_messages_returns_empty)
set_tests_properties(suite_transcript_golden_test PROPERTIES TIMEOUT 120 LABELS golden)

# Which sandbox homes HOOK_CHAIN_KEEP_HOMES and TEST_UNDECLARED_OUTPUTS_DIR keep, through the suite.
add_test(NAME suite_kept_homes_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/kept_homes_check.py
                 --suite $<TARGET_FILE:hook_chain>
                 --tool ${CMAKE_CURRENT_SOURCE_DIR}/faults/check_answers_wrongly.sh
                 --real-zib ${ZIB_BIN})
set_tests_properties(suite_kept_homes_test PROPERTIES TIMEOUT 120)

# The suite under randomly timed SIGINT, SIGTERM and SIGHUP, against the real tool and against
# one that hangs with descendants outside its process group: SIGNAL_STRESS_RUNS runs (the
# check's default is 100, a few hundred signals; make test asks for fewer, make ci for all).
add_test(NAME suite_signal_stress_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/signal_stress_check.py
                 $<TARGET_FILE:hook_chain> ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools/hanging_zib.sh)
set_tests_properties(suite_signal_stress_test PROPERTIES TIMEOUT 180)

# A run killed outright: its tools die with it, and the next run in the same temporary directory
# removes the homes it left, and nothing else.
add_test(NAME suite_killed_run_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/killed_run_check.py
                 $<TARGET_FILE:hook_chain> ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools/hanging_zib.sh
                 ${ZIB_BIN})
set_tests_properties(suite_killed_run_test PROPERTIES TIMEOUT 120)

# A test stopped in the middle of a call (out of time and given up on, or interrupted): every
# report format and the JUnit file show the call's head and that it was still running. The tool
# leaves a descendant that no signal to the test finds, so that the call truly never ends.
add_test(NAME suite_unfinished_call_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/unfinished_call_check.py
                 $<TARGET_FILE:hook_chain>
                 ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools/unreachable_zib.sh)
set_tests_properties(suite_unfinished_call_test PROPERTIES TIMEOUT 120)

# The whole suite against tools that hang, with one thread and two: a hung tool costs its own
# test, never the run; every test ends ok or failed with its calls, whether the tool's calls end
# at SIGTERM only once a descendant it orphaned is signalled too, or only at the kill.
add_test(NAME suite_hung_tool_run_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/hung_tool_run_check.py
                 $<TARGET_FILE:hook_chain> ${CMAKE_CURRENT_SOURCE_DIR}/stand_in_tools)
set_tests_properties(suite_hung_tool_run_test PROPERTIES TIMEOUT 180)

# A test stopped while its tool hangs: the report shows the test's processes and what each waits
# for, one stand-in tool per kind of wait, pinned by golden files; and a run ended by SIGTERM
# while the tool waits for a lock names the lock and its holder. scripts/update-golden rewrites
# the golden files.
add_test(NAME suite_hang_report_test
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/checks/hang_report_check.py
                 $<TARGET_FILE:hook_chain> ${PROJECT_SOURCE_DIR}
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/hook_chain)
set_tests_properties(suite_hang_report_test PROPERTIES TIMEOUT 120 LABELS golden)

# The whole suite in one worker with several tests at once, as no per-test entry runs it: under
# ThreadSanitizer (make test-tsan) it shows races between tests of one process.
foreach(threads 2 7)
    add_test(NAME suite_whole_run.threads_${threads}
             COMMAND $<TARGET_FILE:hook_chain> --test-threads ${threads})
    set_tests_properties(suite_whole_run.threads_${threads} PROPERTIES
                         TIMEOUT 300 ENVIRONMENT "TSAN_OPTIONS=halt_on_error=1")
endforeach()
