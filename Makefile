# Quorvia Automator: `make run` tries the product against the sandbox hub,
# `make test` runs the whole suite. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test test-unit test-js run bench clean asan tsan

all: build

setup:
	@bash scripts/setup.sh

configure: setup
	@[ -f $(BUILD)/build.ninja ] || cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300
	@bash tests/js/run.sh $(BUILD)

test-unit: build
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --timeout 300

test-js: build
	@bash tests/js/run.sh $(BUILD)

run: build
	@bash scripts/run.sh $(BUILD)

bench: build
	@bash bench/run_all.sh $(BUILD)

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer (not
# part of CI: about twice the time of `make test`).
asan: setup
	@[ -f build-asan/build.ninja ] || cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"
	@cmake --build build-asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir build-asan -j $(JOBS) --output-on-failure --timeout 900
	@bash tests/js/run.sh build-asan

# The concurrency tests under ThreadSanitizer: the web application under
# concurrent logins, runs and reads, and the hub client shared by threads.
tsan: setup
	@[ -f build-tsan/build.ninja ] || cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
	  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer"
	@cmake --build build-tsan -j $(JOBS) --target test_app test_hub quorvia-sandbox-hub install_root
	@TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" build-tsan/bin/test_app --gtest_filter='WebConcurrency.*'
	@TSAN_OPTIONS="halt_on_error=1" build-tsan/bin/test_hub --gtest_filter='HubWire.ConcurrentRequestsWhileTheClientIsSwapped'

clean:
	rm -rf $(BUILD)

# Fuzz targets with libFuzzer, in their own clang build (build-fuzz); installs
# clang and its fuzzer runtime when missing. FUZZ_SECONDS per target.
FUZZ_SECONDS ?= 120
.PHONY: fuzz
fuzz:
	@bash scripts/setup.sh --fuzz
	@bash scripts/fuzz.sh $(FUZZ_SECONDS)
