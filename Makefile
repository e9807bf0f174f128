# make run   - install what is missing, build, start the viewer
# make test  - install what is missing, build with sanitizers, run every test
# make bench - Release build of the benchmarks, each beside its anchor
# make tsan  - the tests under ThreadSanitizer

JOBS ?= $(shell nproc)
CMAKE_GEN = -G Ninja -Wno-dev
# Paths below the checkout are hashed relative to it, so every clone shares ccache's hits.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := true

.PHONY: deps build run test bench tsan clean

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

clean:
	rm -rf build
