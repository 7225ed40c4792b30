# Two entry points that work on a fresh Debian machine:
#   make run    build, then run the kestrel tool on the bundled sample disc
#   make test   build and run the whole test suite, normal and sanitizer builds
# Both install missing build dependencies with apt-get first.

SAMPLE ?= build/testdata/sample.iso
JOBS ?= $(shell nproc)

.PHONY: all deps build build-asan run test test-default test-asan clean

all: build

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

run: build
	build/tools/kestrel open $(SAMPLE)

test-default: build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test: test-default test-asan

clean:
	rm -rf build build-asan build-clang build-bench
