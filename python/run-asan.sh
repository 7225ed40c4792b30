#!/bin/sh
# Runs the package's tests (python/tests) once against the library and the
# extension module built with AddressSanitizer and UndefinedBehaviorSanitizer,
# in a build folder of its own (default build-asan-python).  Debian's
# interpreter is not built with them, so the sanitizer's runtime is preloaded
# into it; CPython keeps memory to the end on purpose, so leaks are not
# reported (every other fault stops the run: its report goes to
# asan.PID files in the build folder, as pytest keeps standard error).  The
# tool and the test discs that the tests compare with come from the normal
# build (build/, or KESTREL_BUILD): run `cmake --build --preset default`
# first.  From the source tree:
#
#     python/run-asan.sh [BUILD_FOLDER] [PYTEST_ARGUMENTS...]
set -eu
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build="${1:-$source_dir/build-asan-python}"
[ $# -gt 0 ] && shift
flags="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer"
# The preset "asan" leaves the package out (its tests need the preloading
# below); the same flags are given here by hand instead.
cmake -S "$source_dir" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKESTREL_BUILD_TESTS=OFF \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target kestrel_python
# The C++ runtime with it: the sanitizer finds the functions it wraps (the
# throwing of C++ exceptions among them) in the libraries loaded at start,
# and the interpreter loads libstdc++ only with the module.
runtime="$(${CXX:-g++} -print-file-name=libasan.so) $(${CXX:-g++} -print-file-name=libstdc++.so)"
cd "$source_dir/python/tests"
exec env PYTHONPATH="$build/python" KESTREL_BUILD="${KESTREL_BUILD:-$source_dir/build}" \
  PYTHONDONTWRITEBYTECODE=1 PYTHONMALLOC=malloc LD_PRELOAD="$runtime" \
  ASAN_OPTIONS="detect_leaks=0:log_path=$build/asan" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:log_path=$build/asan" \
  /usr/bin/python3 -X dev -m pytest -q -p no:cacheprovider "$@" .
