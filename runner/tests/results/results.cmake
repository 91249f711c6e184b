# Tests of the runner's results: the rules that turn how a test ended into its outcome.
runner_unit_tests(results outcome_rules_test.cpp)
