# Unit tests of the worker process's parts: its protocol.
runner_unit_tests(worker
    worker_protocol_test.cpp
)
