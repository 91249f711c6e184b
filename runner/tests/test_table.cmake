# Tests of the test table: what a table line becomes, and the guards that hold at build time.
add_test(NAME runner.test_table_compile_check
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/test_table_compile_check.py
                 ${CMAKE_CXX_COMPILER} ${CMAKE_CURRENT_LIST_DIR}/../include
                 ${CMAKE_CURRENT_LIST_DIR}/test_table_cases.cpp)
