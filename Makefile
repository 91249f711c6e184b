# The two commands of the quick start, and the one CI runs. All install what is missing,
# configure once and build incrementally; everything they produce goes to build/.
#
#   make run [ARGS="..."]  build the suite and zib only, then run the suite against that zib
#   make test              the plain build of everything, then every test of the project once,
#                          as many at a time as the machine has cores; stress checks at a
#                          modest size
#   make ci                what CI runs (.ci/run): make test with the stress checks at full
#                          size, then the same tests under AddressSanitizer with
#                          UndefinedBehaviorSanitizer (build/asan), the runner's threaded paths
#                          and the suite under ThreadSanitizer (build/tsan), and the suite under
#                          Bazel in three shards with a check that the shards hold each test once
#   make check             the same as make test
#   make bench             the benchmarks
#   make golden            rewrite every golden file from a fresh run (then read the diff)
#
# The sanitizer builds and Bazel each build the whole tree again; they are CI's matrix, kept out
# of the edit-and-test loop so that make test answers in minutes.
BUILD_DIR := build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The fuzz target carries its own sanitizers; the sanitizer builds leave it out.
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIB_FUZZ=OFF
JOBS := $(shell nproc)
CTEST := ctest --output-on-failure -j$(JOBS)
# Signalled runs of the suite's signal stress check: a modest number in make test, the check's
# full size (its own default) in make ci.
STRESS_RUNS ?= 20
# What runs under ThreadSanitizer: the run loop's tests (many tests, several threads, capture on
# and off, fail-fast leaving tests running), the showcase run as a whole process, the pretty
# reports, the suite itself, one test an entry and whole runs of it in one worker.
TSAN_TARGETS := run_test job_test entry_points_test runner_showcase time_limit_showcase flaky_showcase hook_chain zib
TSAN_TESTS := ^(runner\.run|runner\.job|runner\.entry_points|golden\.pretty_.*|golden\.limits\..*|limits\..*|hook_chain\..*|suite_whole_run\..*)$$
ARGS ?=

.PHONY: all deps build run test check ci test-asan test-tsan test-bazel bench golden clean

all: build

deps:
	@scripts/install-deps

$(BUILD_DIR)/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR) -G Ninja $(CMAKE_FLAGS)

$(BUILD_DIR)/asan/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR)/asan -G Ninja $(SANITIZER_FLAGS) -DSANITIZE=address

$(BUILD_DIR)/tsan/build.ninja: | deps
	cmake -S . -B $(BUILD_DIR)/tsan -G Ninja $(SANITIZER_FLAGS) -DSANITIZE=thread

build: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR)

# The suite and the tool it runs, nothing else: a first make run on a fresh clone waits for the
# steps it needs (hook_chain brings zib when it runs the zib built here), make test for the rest.
run: deps $(BUILD_DIR)/build.ninja
	cmake --build $(BUILD_DIR) --target hook_chain zib
	$(BUILD_DIR)/hook_chain $(ARGS)

test: build
	SIGNAL_STRESS_RUNS=$(STRESS_RUNS) $(CTEST) --test-dir $(BUILD_DIR)

check: test

test-asan: deps $(BUILD_DIR)/asan/build.ninja
	cmake --build $(BUILD_DIR)/asan
	SIGNAL_STRESS_RUNS=$(STRESS_RUNS) $(CTEST) --test-dir $(BUILD_DIR)/asan

test-tsan: deps $(BUILD_DIR)/tsan/build.ninja
	cmake --build $(BUILD_DIR)/tsan --target $(TSAN_TARGETS)
	$(CTEST) --test-dir $(BUILD_DIR)/tsan -R '$(TSAN_TESTS)'

test-bazel: build
	scripts/bazel-offline test //:hook_chain
	python3 tests/checks/shard_reports_check.py $(BUILD_DIR)/hook_chain bazel-testlogs/hook_chain

# CI's run: every build, the stress checks at full size (100 signalled runs, the check's own
# default when it is run by hand), and zib's crash-state test over all its states (make test runs
# its quick form).
ci:
	$(MAKE) test STRESS_RUNS=100
	python3 zib/tests/crash_states/crash_states.py --zib $(BUILD_DIR)/zib
	$(MAKE) test-asan test-tsan STRESS_RUNS=100
	$(MAKE) test-bazel

bench: build
	@scripts/install-deps --bench
	bench/run

golden: build
	scripts/update-golden $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
