# Build-time half of runner_discover_tests(): runs the executable's terse listing and writes the
# CTest file that registers one test per listed test. Called as
#   cmake -D TEST_EXECUTABLE=<path> -D SETTINGS_FILE=<path> -P runner_discover_tests_script.cmake
# The CTest file is written under another name and renamed, so CTest never reads half of one.

include("${SETTINGS_FILE}")

# The listing must show the whole table, whatever the shell that runs the build has set for a run.
foreach(setting TESTBRIDGE_TEST_ONLY TEST_TOTAL_SHARDS TEST_SHARD_INDEX TEST_SHARD_STATUS_FILE
        TEST_PREMATURE_EXIT_FILE XML_OUTPUT_FILE TESTBRIDGE_TEST_RUNNER_FAIL_FAST)
    unset(ENV{${setting}})
endforeach()

execute_process(
    COMMAND "${TEST_EXECUTABLE}" --list --format terse
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE listing_errors
    RESULT_VARIABLE status
    TIMEOUT ${DISCOVERY_TIMEOUT})
if(NOT status STREQUAL "0")
    message(FATAL_ERROR
        "Listing the tests of ${TEST_EXECUTABLE} failed (${status}):\n${listing_errors}")
endif()

# Bracket arguments keep any name intact; a name holding the closing bracket gets a longer one.
function(bracket text out)
    set(equals "=")
    while(text MATCHES "]${equals}]")
        string(APPEND equals "=")
    endwhile()
    set(${out} "[${equals}[${text}]${equals}]" PARENT_SCOPE)
endfunction()

set(extra_args "")
foreach(argument IN LISTS TEST_EXTRA_ARGS)
    bracket("${argument}" quoted)
    string(APPEND extra_args " ${quoted}")
endforeach()
set(properties "")
foreach(property IN LISTS TEST_PROPERTIES)
    bracket("${property}" quoted)
    string(APPEND properties " ${quoted}")
endforeach()
bracket("${TEST_EXECUTABLE}" executable)

set(content "# Written by runner_discover_tests from the listing of ${TEST_EXECUTABLE}.\n")
set(count 0)
# One line per entry, "<name>: test" or "<name>: benchmark"; a name may hold ": " itself, so the
# kind is taken from the end. CMake lists split on semicolons: protect those in names first.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
foreach(line IN LISTS lines)
    if(NOT line MATCHES "^(.+): test$")
        continue()
    endif()
    set(name "${CMAKE_MATCH_1}")
    bracket("${TEST_PREFIX}${name}" ctest_name)
    bracket("${name}" quoted_name)
    string(APPEND content "add_test(${ctest_name} ${executable} --exact ${quoted_name}${extra_args})\n")
    # A test that skips itself ends its run with "test: <name>, skipped: <reason>"; CTest then
    # shows it as skipped rather than passed. Properties given to the call come after, so they
    # may replace this one.
    string(APPEND content "set_tests_properties(${ctest_name} PROPERTIES SKIP_REGULAR_EXPRESSION \"\\ntest: [^\\n]*, skipped: \"${properties})\n")
    math(EXPR count "${count} + 1")
endforeach()
if(count EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} listed no tests:\n${listing}")
endif()

file(WRITE "${TESTS_FILE}.new" "${content}")
file(RENAME "${TESTS_FILE}.new" "${TESTS_FILE}")
