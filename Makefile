# The two commands of the quick start. Both install what is missing, configure once and build
# incrementally; everything they produce goes to build/.
#
#   make run [ARGS="..."]  build, then run the hook-chain suite against the zib built here
#   make test              the whole test suite: the plain build, then the same tests under
#                          AddressSanitizer with UndefinedBehaviorSanitizer (build/asan), then
#                          the runner's threaded paths and the suite under ThreadSanitizer
#                          (build/tsan)
#   make check             the plain build's tests alone, for a quick round
#   make bench             the benchmarks
#   make golden            rewrite every golden file from a fresh run (then read the diff)
BUILD_DIR := build
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=RelWithDebInfo
# The fuzz target carries its own sanitizers; the sanitizer builds leave it out.
SANITIZER_FLAGS := -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZIB_FUZZ=OFF
CTEST := ctest --output-on-failure -j2
# What runs under ThreadSanitizer: the run loop's tests (many tests, several threads, capture on
# and off, fail-fast leaving tests running), the showcase run as a whole process, the pretty
# reports and the suite itself.
TSAN_TARGETS := run_test entry_points_test runner_showcase time_limit_showcase flaky_showcase hook_chain zib
TSAN_TESTS := ^(runner\.run|runner\.entry_points|golden\.pretty_.*|golden\.limits\..*|limits\..*|hook_chain\..*)$$
ARGS ?=

.PHONY: all deps build run test check test-asan test-tsan bench golden clean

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

run: build
	$(BUILD_DIR)/hook_chain $(ARGS)

check: build
	$(CTEST) --test-dir $(BUILD_DIR)

test-asan: deps $(BUILD_DIR)/asan/build.ninja
	cmake --build $(BUILD_DIR)/asan
	$(CTEST) --test-dir $(BUILD_DIR)/asan

test-tsan: deps $(BUILD_DIR)/tsan/build.ninja
	cmake --build $(BUILD_DIR)/tsan --target $(TSAN_TARGETS)
	$(CTEST) --test-dir $(BUILD_DIR)/tsan -R '$(TSAN_TESTS)'

test: check test-asan test-tsan

bench: build
	@scripts/install-deps --bench
	bench/run

golden: build
	scripts/update-golden $(BUILD_DIR)

clean:
	rm -rf $(BUILD_DIR)
