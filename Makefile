# Thin front over the CMake presets. `make demo` and `make test` each bring a
# fresh machine to a working state first (scripts/setup.sh is idempotent).
JOBS ?= $(shell nproc)
CMAKE ?= cmake

.PHONY: all setup configure native win32 demo test test-native test-win32 bench bundle fuzz clean

all: configure
	$(CMAKE) --build --preset native -j $(JOBS)
	$(CMAKE) --build --preset win32 -j $(JOBS)

setup:
	@scripts/setup.sh

configure:
	@test -f build/native/CMakeCache.txt || $(CMAKE) --preset native
	@test -f build/win32/CMakeCache.txt || $(CMAKE) --preset win32

native win32: configure
	$(CMAKE) --build --preset $@ -j $(JOBS)

demo: setup
	@$(MAKE) --no-print-directory all
	@scripts/demo.sh

test: setup
	@$(MAKE) --no-print-directory all
	@scripts/run-tests.sh

test-native: configure
	$(CMAKE) --build --preset native -j $(JOBS)
	ctest --preset native

test-win32: configure
	$(CMAKE) --build --preset win32 -j $(JOBS)
	ctest --preset win32

bench: setup
	@$(MAKE) --no-print-directory all
	@scripts/bench.sh

# The bundle builds, from HEAD in a tree of its own, only what it ships and
# checks (scripts/bundle.sh): not the work trees and their tests.
bundle: setup
	@scripts/bundle.sh

# The libFuzzer targets, 64-bit and 32-bit (sizes wrap at 2^32 there, as in
# the shipped module); README "Fuzzing" says how to run a campaign.
fuzz: setup
	@test -f build/fuzz/CMakeCache.txt || $(CMAKE) --preset fuzz
	$(CMAKE) --build --preset fuzz -j $(JOBS)
	@test -f build/fuzz32/CMakeCache.txt || $(CMAKE) --preset fuzz32
	$(CMAKE) --build --preset fuzz32 -j $(JOBS)

clean:
	rm -rf build
