# Tests of the runner's base: UTF-8 decoding, the environment, number parsing, SipHash.
runner_unit_tests(base
    environment_test.cpp
    number_parse_test.cpp
    siphash_test.cpp
    utf8_test.cpp
)
