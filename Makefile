# Quorvia Automator: `make run` tries the product against the sandbox hub,
# `make test` runs the whole suite. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all setup configure build test test-unit test-js run bench clean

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

clean:
	rm -rf $(BUILD)
