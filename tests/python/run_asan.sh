#!/usr/bin/env bash
# Runs the Python suite against _tarsk and _native built with
# AddressSanitizer and UndefinedBehaviorSanitizer.
#
# The interpreter itself is not instrumented, so the ASan runtime is preloaded;
# leak detection is off because the interpreter keeps objects until exit.
# Usage: tests/python/run_asan.sh [pytest arguments...]
# Environment: TARSK_ASAN_BUILD_DIR (default build-py/asan), TARSK_SANITIZE
# (default address,undefined), PYTHON (default python3, pinned by .python-version).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

py="${PYTHON:-python3}"
build="${TARSK_ASAN_BUILD_DIR:-$root/build-py/asan}"
sanitize="${TARSK_SANITIZE:-address,undefined}"

cmake -S "$root" -B "$build" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTARSK_SANITIZE="$sanitize" \
  -DTARSK_BUILD_PYTHON=ON -DTARSK_BUILD_TESTS=OFF -DTARSK_BUILD_BENCHMARKS=OFF \
  -DTARSK_BUILD_TOOLS=OFF \
  -Dpybind11_DIR="$("$py" -m pybind11 --cmakedir)" \
  -DPython_EXECUTABLE="$("$py" -c 'import sys; print(sys.executable)')" >/dev/null
cmake --build "$build" --target _tarsk _native -j2

# A package directory of its own, so the instrumented module is the one
# imported (PYTHONPATH comes before site-packages), also by the command-line
# tests' child processes.
stage="$build/stage"
rm -rf "$stage"
mkdir -p "$stage/tarsk"
cp -r python/tarsk/. "$stage/tarsk/"
cp "$build"/src/bindings/tarsk/_tarsk*.so "$build"/src/bindings/tarsk_native/_native*.so "$stage/tarsk/"

export PYTHONPATH="$stage${PYTHONPATH:+:$PYTHONPATH}"
# libstdc++ is preloaded too: the interpreter does not link it, and the ASan
# runtime can only intercept __cxa_throw if it is there when the runtime starts.
export LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

"$py" -c 'import tarsk, sys; assert all(m.__file__.startswith(sys.argv[1]) for m in (tarsk._tarsk, tarsk._native))' "$stage"
exec "$py" -m pytest tests/python -p no:cacheprovider "$@"
