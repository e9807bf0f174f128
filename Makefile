# make run   - install what is missing, build, start the viewer
# make test  - install what is missing, build with sanitizers, run every test
# make bench - Release build of the benchmarks, each beside its anchor
# make tsan  - the tests under ThreadSanitizer
# make fuzz  - every fuzz target of tests/fuzz for FUZZ_SECONDS each on FUZZ_JOBS processes

JOBS ?= $(shell nproc)
FUZZ_SECONDS ?= 60
FUZZ_JOBS ?= $(JOBS)
CMAKE_GEN = -G Ninja -Wno-dev
# Paths below the checkout are hashed relative to it, so every clone shares ccache's hits.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: deps build run test bench tsan fuzz clean

deps:
	@tools/install-deps

build: deps
	cmake -S . -B build/run $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKMW_TESTS=OFF
	cmake --build build/run -j $(JOBS) --target dovrel

run: build
	./build/run/app/dovrel

test: deps
	cmake -S . -B build/test $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKMW_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	tools/run-tests build/test $(JOBS)

tsan: deps
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKMW_TSAN=ON
	cmake --build build/tsan -j $(JOBS)
	tools/run-tests build/tsan $(JOBS)

bench: deps
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DKMW_TESTS=OFF -DKMW_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	tools/run-bench build/bench

# clang with libFuzzer, in a build folder of its own; the packages are only fuzzing's.
fuzz: deps
	@tools/install-deps tools/fuzz-packages.txt
	cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Debug -DKMW_FUZZ=ON -DKMW_TESTS=OFF \
		-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
	cmake --build build/fuzz -j $(JOBS)
	tools/run-fuzz build/fuzz $(FUZZ_SECONDS) $(FUZZ_JOBS)

clean:
	rm -rf build
