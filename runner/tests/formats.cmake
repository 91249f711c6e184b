# Tests of the runner's formats area: the terse, json and junit reports, times and the log file.
add_executable(formats_test
    formats_text_test.cpp
    formats_reports_test.cpp
    time_thresholds_test.cpp
    log_file_test.cpp
)
target_include_directories(formats_test PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/../src)
target_link_libraries(formats_test PRIVATE runner GTest::gtest_main nlohmann_json::nlohmann_json)
target_compile_definitions(formats_test PRIVATE
    FORMATS_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/golden"
    FORMATS_PYTHON="${Python3_EXECUTABLE}"
    FORMATS_JUNIT_READER="${CMAKE_CURRENT_SOURCE_DIR}/formats_junit_read.py")
add_test(NAME formats COMMAND formats_test)

# The golden reports above must be what real parsers accept.
add_test(NAME formats.json_goldens_parse
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/formats_check_json.py
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/json_showcase.txt
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/json_showcase_timed_show_output.txt
                 ${CMAKE_CURRENT_SOURCE_DIR}/golden/json_listing.txt)
find_program(XMLLINT xmllint)
if(XMLLINT)
    add_test(NAME formats.junit_goldens_parse
             COMMAND ${XMLLINT} --noout
                     ${CMAKE_CURRENT_SOURCE_DIR}/golden/junit_showcase.txt
                     ${CMAKE_CURRENT_SOURCE_DIR}/golden/junit_showcase_timed_show_output.txt)
endif()
