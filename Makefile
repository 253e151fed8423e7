# The two commands of the README:
#   make run    set up, build and start the app
#   make test   set up, build and run every test
# `make` alone builds into build/; `make release` packs the release archive
# (the bundle that the updater installs) into build/release/.
BUILD ?= build
JOBS ?= $(shell nproc)
# Build options, also taken from the environment (CI exports QUARVEL_WERROR=ON):
#   QUARVEL_WERROR=ON    warnings are errors
#   QUARVEL_SANITIZE=ON  AddressSanitizer and UndefinedBehaviorSanitizer (use
#                        its own BUILD directory, e.g. BUILD=build-asan)
QUARVEL_WERROR ?= OFF
QUARVEL_SANITIZE ?= OFF

.PHONY: all build release setup run test test-core test-ui test-e2e bench format clean

all: build

build:
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DQUARVEL_WERROR=$(QUARVEL_WERROR) -DQUARVEL_SANITIZE=$(QUARVEL_SANITIZE) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

release: build
	@cmake --build $(BUILD) --target release

setup:
	@bash scripts/setup.sh

run: setup build
	./$(BUILD)/quarvel

test: setup build
	@bash scripts/test.sh $(BUILD)

test-core: build
	@bash scripts/test.sh $(BUILD) core

test-ui:
	@bash scripts/test.sh $(BUILD) ui

test-e2e: build
	@bash scripts/test.sh $(BUILD) e2e

bench: build
	@bash bench/run.sh $(BUILD)

format:
	@bash scripts/lint.sh --fix

clean:
	rm -rf $(BUILD)
