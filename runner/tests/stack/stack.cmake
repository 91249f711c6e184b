# Tests of the stack area: taking a thread's stack (its own, another's, another process's) and
# naming its frames with their sources.
runner_unit_tests(stack stack_text_test.cpp thread_stack_test.cpp)
