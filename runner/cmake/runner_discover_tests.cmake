# runner_discover_tests(): registers each test of a runner executable as a CTest test of its own,
# read from the executable's own listing each time it is built, so that no test name is written
# down twice. Each CTest test runs the executable with `--exact <name>`, so CTest names the test
# that fails or hangs and a per-test TIMEOUT bounds each one.
#
#   runner_discover_tests(<target>
#       [TEST_PREFIX <prefix>]          CTest name = <prefix><test name>; default "<target>."
#       [EXTRA_ARGS <argument>...]      given to the executable after `--exact <name>`
#       [PROPERTIES <name> <value>...]  set on every discovered test (TIMEOUT, LABELS, ...)
#       [DISCOVERY_TIMEOUT <seconds>])  how long the listing may take; default 30
#
# Until the executable has been built once, CTest shows a single failing `<prefix>NOT_BUILT`.
# Benchmarks are not registered: CTest has no use for a measurement. A test that calls
# runner::skip() shows as skipped in CTest (SKIP_REGULAR_EXPRESSION on the line it alone ends with).

function(runner_discover_tests target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "TEST_PREFIX;DISCOVERY_TIMEOUT" "EXTRA_ARGS;PROPERTIES")
    if(arg_UNPARSED_ARGUMENTS)
        message(FATAL_ERROR "runner_discover_tests: unknown arguments ${arg_UNPARSED_ARGUMENTS}")
    endif()
    if(NOT DEFINED arg_TEST_PREFIX)
        set(arg_TEST_PREFIX "${target}.")
    endif()
    if(NOT arg_DISCOVERY_TIMEOUT)
        set(arg_DISCOVERY_TIMEOUT 30)
    endif()

    set(base "${CMAKE_CURRENT_BINARY_DIR}/${target}")
    set(settings_file "${base}_discovery_settings.cmake")
    set(tests_file "${base}_tests.cmake")
    set(include_file "${base}_include.cmake")

    # Lists and arbitrary text travel to the build-time script in a file: on a command line each
    # semicolon would split an argument.
    file(WRITE "${settings_file}"
        "set(TEST_PREFIX [==[${arg_TEST_PREFIX}]==])\n"
        "set(TEST_EXTRA_ARGS [==[${arg_EXTRA_ARGS}]==])\n"
        "set(TEST_PROPERTIES [==[${arg_PROPERTIES}]==])\n"
        "set(DISCOVERY_TIMEOUT [==[${arg_DISCOVERY_TIMEOUT}]==])\n"
        "set(TESTS_FILE [==[${tests_file}]==])\n")

    add_custom_command(TARGET ${target} POST_BUILD
        BYPRODUCTS "${tests_file}"
        COMMAND "${CMAKE_COMMAND}"
                -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
                -D "SETTINGS_FILE=${settings_file}"
                -P "${CMAKE_CURRENT_FUNCTION_LIST_DIR}/runner_discover_tests_script.cmake"
        COMMENT "Listing the tests of ${target} for CTest"
        VERBATIM)

    file(WRITE "${include_file}"
        "if(EXISTS [==[${tests_file}]==])\n"
        "    include([==[${tests_file}]==])\n"
        "else()\n"
        "    add_test([==[${arg_TEST_PREFIX}NOT_BUILT]==] [==[${target}_NOT_BUILT]==])\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
