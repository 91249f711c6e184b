# Unit tests of one test on one thread: the job, the thread start, the in-process executor, the
# stopped processes of a test given up on.
runner_unit_tests(job
    job_test.cpp
    stopped_processes_test.cpp
    in_process_executor_test.cpp
    thread_start_test.cpp
)
