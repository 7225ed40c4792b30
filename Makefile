# Two entry points that work on a fresh Debian machine:
#   make run    build the library and the tool, then describe the bundled
#               sample disc with it (kestrel info)
#   make test   check the formatting, then build and run the whole test suite,
#               normal and sanitizer builds, and the thread test under
#               ThreadSanitizer
# Both install missing build dependencies with apt-get first (and make test
# what the tests use besides).

SAMPLE ?= build/testdata/sample.iso
JOBS ?= $(shell nproc)

.PHONY: all deps test-deps build build-asan build-tsan run test test-default test-asan test-tsan format-check clean

all: build

deps:
	@scripts/install-deps.sh

test-deps:
	@scripts/install-deps.sh --test

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default -j $(JOBS)

build-asan: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan -j $(JOBS)

build-tsan: deps
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan -j $(JOBS)

# Only the library, the tool and the test discs, with the build's output kept
# in a log that is shown when the build fails: the answer is what is seen.
run: deps
	@cmake --preset default >/dev/null
	@echo "building the library and the kestrel tool (log: build/make-run.log)"
	@cmake --build --preset default -j $(JOBS) --target kestrel_tool test_data \
		>build/make-run.log 2>&1 || { cat build/make-run.log; exit 1; }
	build/tools/kestrel info $(SAMPLE)

# What the tests use is installed before the build is configured: the
# configuration looks for it.
test-default: test-deps build
	ctest --preset default -j $(JOBS)

test-asan: build-asan
	ctest --preset asan -j $(JOBS)

test-tsan: build-tsan
	ctest --preset tsan -j $(JOBS)

# The tree is formatted as .clang-format says.
format-check: deps
	@scripts/check-format.sh

test: format-check test-default test-asan test-tsan

clean:
	rm -rf build build-asan build-tsan build-clang build-bench build-fuzz
