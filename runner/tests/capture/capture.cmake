# Tests of the runner's capture area: the assertions and the debug form of their values.
runner_unit_tests(capture assertions_test.cpp capture_test.cpp)
