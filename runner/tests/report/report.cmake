# Tests of the runner's report area: the terse, json, junit and pretty reports, the text pieces
# they are made of, the log file and the forwarder; whole runs of the formats showcases.
runner_unit_tests(report
    bench_summary_text_test.cpp
    decimal_text_test.cpp
    json_text_test.cpp
    junit_file_test.cpp
    junit_format_test.cpp
    log_file_test.cpp
    pretty_format_test.cpp
    report_formats_test.cpp
    report_forwarder_test.cpp
    report_text_test.cpp
    xml_text_test.cpp
)
target_link_libraries(report_test PRIVATE nlohmann_json::nlohmann_json)
target_compile_definitions(report_test PRIVATE
    FORMATS_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden/report_test"
    FORMATS_PYTHON="${Python3_EXECUTABLE}"
    FORMATS_JUNIT_READER="${CMAKE_CURRENT_LIST_DIR}/formats_junit_read.py")
set_tests_properties(runner.report PROPERTIES LABELS golden)

# The golden reports above must be what real parsers accept.
add_test(NAME formats.json_goldens_parse
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/json_parse_check.py
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/report_test/json_showcase.txt
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/report_test/json_showcase_timed_show_output.txt
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/report_test/json_listing.txt)
find_program(XMLLINT xmllint)
if(XMLLINT)
    add_test(NAME formats.junit_goldens_parse
             COMMAND ${XMLLINT} --noout
                     ${CMAKE_CURRENT_SOURCE_DIR}/golden/report_test/junit_showcase.txt
                     ${CMAKE_CURRENT_SOURCE_DIR}/golden/report_test/junit_showcase_timed_show_output.txt)
endif()

# Whole runs of the formats showcases, whose tables and line numbers the golden files pin. One
# test thread keeps the completion order fixed.

set(showcase $<TARGET_FILE:formats_showcase>)
set(unstable TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=1)

add_golden_test(NAME formats.json_mixed GOLDEN formats_showcase/json_mixed.txt STATUS 101
                ENV ${unstable}
                COMMAND ${showcase} -Zunstable-options --format json)
add_golden_test(NAME formats.json_passing_timed GOLDEN formats_showcase/json_passing_timed.txt
                ENV ${unstable} FORMATS_TABLE=passing
                COMMAND ${showcase} -Zunstable-options --format=json --report-time --show-output)
add_golden_test(NAME formats.json_time_limit GOLDEN formats_showcase/json_time_limit.txt STATUS 101
                ENV ${unstable} FORMATS_TABLE=passing TEST_TIME_UNIT=0,0
                COMMAND ${showcase} -Zunstable-options --format json --ensure-time)
add_golden_test(NAME formats.json_shuffled GOLDEN formats_showcase/json_shuffled.txt
                ENV ${unstable} FORMATS_TABLE=passing
                COMMAND ${showcase} -Zunstable-options --format json --shuffle-seed 7)
# Several threads: every test is started before the first completes, and results come in
# completion order (the parallel table finishes b, a, c).
add_golden_test(NAME formats.json_parallel GOLDEN formats_showcase/json_parallel.txt STATUS 101
                ENV TEST_UNSTABLE_OPTIONS=1 TEST_THREADS=3 FORMATS_TABLE=parallel
                COMMAND ${showcase} -Zunstable-options --format json)
add_golden_test(NAME formats.json_listing GOLDEN formats_showcase/json_listing_showcase.txt
                ENV ${unstable}
                COMMAND ${showcase} -Zunstable-options --format json --list)

add_golden_test(NAME formats.junit_mixed GOLDEN formats_showcase/junit_mixed.txt STATUS 101
                ENV ${unstable}
                COMMAND ${showcase} -Zunstable-options --format junit)
add_golden_test(NAME formats.junit_time_limit GOLDEN formats_showcase/junit_time_limit.txt STATUS 101
                ENV ${unstable} FORMATS_TABLE=passing TEST_TIME_UNIT=0,0
                COMMAND ${showcase} -Zunstable-options --format junit --ensure-time)
# A listing in junit is written in the pretty layout.
add_golden_test(NAME formats.junit_listing GOLDEN formats_showcase/junit_listing.txt
                ENV ${unstable}
                COMMAND ${showcase} -Zunstable-options --format junit --list)

add_golden_test(NAME formats.terse_mixed GOLDEN formats_showcase/terse_mixed.txt STATUS 101
                ENV TEST_THREADS=1
                COMMAND ${showcase} --quiet)
add_golden_test(NAME formats.terse_parallel GOLDEN formats_showcase/terse_parallel.txt STATUS 101
                ENV TEST_THREADS=3 FORMATS_TABLE=parallel
                COMMAND ${showcase} -q)
# Times are measured but never shown; a time limit shows in its own section.
add_golden_test(NAME formats.terse_time_limit GOLDEN formats_showcase/terse_time_limit.txt STATUS 101
                ENV ${unstable} FORMATS_TABLE=one_failing TEST_TIME_UNIT=0,0
                COMMAND ${showcase} -Zunstable-options --format terse --ensure-time)
add_golden_test(NAME formats.terse_listing GOLDEN formats_showcase/terse_listing.txt
                COMMAND ${showcase} -q --list)
# More than one row of the terse report.
add_golden_test(NAME formats.terse_many GOLDEN formats_many_showcase/terse_many.txt STATUS 101
                ENV TEST_THREADS=1
                COMMAND $<TARGET_FILE:formats_many_showcase> --quiet)

# Times in the pretty report, and a passed test failing on its time limit.
add_golden_test(NAME formats.time_pretty_limit GOLDEN formats_showcase/time_pretty_limit.txt STATUS 101
                ENV ${unstable} FORMATS_TABLE=one_failing TEST_TIME_UNIT=0,0
                COMMAND ${showcase} -Zunstable-options --ensure-time)
add_golden_test(NAME formats.time_threshold_error GOLDEN formats_showcase/time_threshold_error.txt
                STDERR_GOLDEN formats_showcase/time_threshold_error.stderr.txt STATUS 101
                ENV ${unstable} FORMATS_TABLE=passing TEST_TIME_INTEGRATION=500
                COMMAND ${showcase} -Zunstable-options --report-time)

# The log file beside the report it goes with.
set(log ${CMAKE_CURRENT_BINARY_DIR}/formats_log.txt)
set(with_log ${CMAKE_CURRENT_LIST_DIR}/formats_run_with_log.sh)
add_golden_test(NAME formats.log_mixed GOLDEN formats_showcase/log_mixed.txt
                ENV ${unstable}
                COMMAND ${with_log} ${log} ${showcase} -Zunstable-options --report-time -q)
add_golden_test(NAME formats.log_listing GOLDEN formats_showcase/log_listing.txt
                COMMAND ${with_log} ${log}.list ${showcase} --list)
# A closed standard stream stays closed: the log file never takes its number. A closed standard
# output costs the report on it alone: the log gets every line, and the run ends with the output
# error; the log gets only log lines in either case. One thread, so that the log's lines come in
# one order.
add_golden_test(NAME formats.log_stdout_closed GOLDEN formats_showcase/log_stdout_closed.txt
                STDERR_GOLDEN formats_showcase/log_stdout_closed.stderr.txt STATUS 101
                ENV FORMATS_TABLE=passing TEST_THREADS=1
                COMMAND sh -c "rm -f \"$1\"\n\"$0\" --logfile \"$1\" >&-\ns=$?\ncat \"$1\"\nexit $s"
                        ${showcase} ${log}.stdout_closed)
add_golden_test(NAME formats.log_stderr_closed GOLDEN formats_showcase/log_stderr_closed.txt
                ENV FORMATS_TABLE=passing TEST_THREADS=1
                COMMAND sh -c "exec \"$0\" \"$@\" 2>&-"
                        ${with_log} ${log}.stderr_closed ${showcase} --no-capture)
add_golden_test(NAME formats.log_cannot_create GOLDEN formats_showcase/log_cannot_create.txt
                STDERR_GOLDEN formats_showcase/log_cannot_create.stderr.txt STATUS 101
                ENV FORMATS_TABLE=passing
                COMMAND ${showcase} --logfile /nonexistent-directory/run.log)

# Every json line and the junit document read by real parsers.
add_test(NAME formats.json_mixed_parses
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/json_parse_check.py --run
                 --env TEST_UNSTABLE_OPTIONS=1
                 -- ${showcase} -Zunstable-options --format json --report-time --show-output)
if(XMLLINT)
    add_test(NAME formats.junit_mixed_parses
             COMMAND sh -c "TEST_UNSTABLE_OPTIONS=1 \"$0\" -Zunstable-options --format junit --report-time --show-output | \"$1\" --noout -"
                     ${showcase} ${XMLLINT})
endif()

# An output error ends the run with its cause, in every format: junit writes most of its report
# at the very end, json on every event.
foreach(format json junit terse)
    add_golden_test(NAME formats.${format}_output_error GOLDEN formats_showcase/${format}_output_error.txt
                    STDERR_GOLDEN formats_showcase/${format}_output_error.stderr.txt STATUS 101
                    ENV TEST_UNSTABLE_OPTIONS=1
                    COMMAND sh -c "exec \"$0\" -Zunstable-options --format ${format} >/dev/full"
                            ${showcase})
endforeach()
