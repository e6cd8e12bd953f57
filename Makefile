# Thin front door; the build itself is CMake.
#   make demo   install what is missing, build, build a sample installer and run it under Wine
#   make test   install what is missing, build, run every test
JOBS  ?= $(shell nproc)
BUILD ?= build
GCC_BUILD ?= build-gcc
TSAN_BUILD ?= build-tsan
CMAKE_FLAGS = -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
              -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: deps build build-gcc build-tsan test ctest-build tsan demo bench fuzz format tidy clean

deps:
	scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS) -DSFX_SANITIZE=ON
	cmake --build $(BUILD) -j $(JOBS)

# The product code (host tool, host emulation, stub) built by g++ with every
# warning an error; no tests, whose frameworks bring warnings of their own.
build-gcc: deps
	cmake -S . -B $(GCC_BUILD) -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSFX_TESTS=OFF -DSFX_WERROR=ON
	cmake --build $(GCC_BUILD) -j $(JOBS)

# sfx with ThreadSanitizer, and the CLI tests that run it.
build-tsan: deps
	cmake -S . -B $(TSAN_BUILD) $(CMAKE_FLAGS) -DSFX_SANITIZE_THREAD=ON
	cmake --build $(TSAN_BUILD) -j $(JOBS) --target sfx_cli_test

tsan: build-tsan
	ctest --test-dir $(TSAN_BUILD) -L cli --output-on-failure -j $(JOBS)

# build/ first; then its tests, which leave most cores idle (the fuzz runs and
# the Wine scenarios take their time), side by side with the g++ build and
# the TSan build and run. Each part's output is printed when it is done.
test: build
	$(MAKE) --no-print-directory -j 3 --output-sync=target ctest-build build-gcc tsan

ctest-build:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

demo: build
	scripts/demo $(BUILD)

# Benchmarks want an optimised build without sanitizers.
bench: deps
	cmake -S . -B build-release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DSFX_BENCH=ON -DSFX_TESTS=OFF
	cmake --build build-release -j $(JOBS)
	bench/run build-release

# Long fuzzing runs (FUZZ_SECONDS each target).
FUZZ_SECONDS ?= 600
fuzz: build
	tests/fuzz/run-all $(BUILD) $(FUZZ_SECONDS)

# The tree's C++ in the style of .clang-format, in place.
format:
	git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format-14 -i

# The checks of .clang-tidy over every C++ file that build/ compiles.
tidy: build
	run-clang-tidy-14 -p $(BUILD) -quiet -j $(JOBS) '/(bench|context|format|installer|payload|platform|sfx|tests)/'

clean:
	rm -rf $(BUILD) $(GCC_BUILD) $(TSAN_BUILD) build-release
