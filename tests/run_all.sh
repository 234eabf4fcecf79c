#!/usr/bin/env bash
# Installs what the tests need, builds everything and runs every test:
# the C++ suites (CTest), the cross-build determinism check and the Python
# suite against the installed package. Safe to run on a fresh machine.
#
# Every build of a run (the C++ builds, the determinism and cross-machine
# builds, pip's builds of the package; about 760 MB) goes in one folder: by
# default a new temporary folder, removed when every test has passed and
# kept for diagnosis when one failed (its path is printed last). Set
# TARSK_TEST_BUILD_ROOT to a folder to build there instead and keep it, so
# that a rerun with the same setting is incremental.
set -euo pipefail
cd "$(dirname "$0")/.."

# System packages: compilers, CMake, Ninja, GoogleTest, Google Benchmark;
# MPFR for the maths accuracy test; cross compilers and qemu for the
# cross-machine check; Chromium and its driver to open the replay page; a
# virtual display for the environments' human render mode.
need_apt=()
for pkg in g++ clang cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev git \
    libmpfr-dev g++-aarch64-linux-gnu g++-i686-linux-gnu qemu-user-static \
    chromium chromium-driver xvfb bubblewrap; do
  dpkg -s "$pkg" >/dev/null 2>&1 || need_apt+=("$pkg")
done
if ((${#need_apt[@]})); then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${need_apt[@]}"
fi

# The Python the project pins (.python-version says 3.12).
PY=python3
"$PY" -c 'import sys; assert sys.version_info[:2] == (3, 12), sys.version' \
  || { echo "python3 here is not 3.12; install CPython 3.12 (pyenv reads .python-version)" >&2; exit 1; }

# The build folder (see above), and what happens to it at the end.
if [[ -n "${TARSK_TEST_BUILD_ROOT:-}" ]]; then
  builds="$(mkdir -p "$TARSK_TEST_BUILD_ROOT" && cd "$TARSK_TEST_BUILD_ROOT" && pwd)"
  keep_builds=1
else
  builds="$(mktemp -d "${TMPDIR:-/tmp}/tarsk-tests.XXXXXX")"
  keep_builds=0
fi
# A decimal-comma locale lets the manifest's number formatting be checked
# against one; it is generated into a scratch directory, nothing is installed.
loc_dir="$(mktemp -d)"
finish() {
  local status=$?
  rm -rf "$loc_dir"
  if ((status != 0)); then
    echo "run_all: failed; the build folders are kept for diagnosis in $builds" >&2
  elif ((keep_builds)); then
    echo "run_all: every test passed; the build folders are kept in $builds"
  else
    rm -rf "$builds"
    echo "run_all: every test passed; removed the build folders ($builds)"
  fi
}
trap finish EXIT

# C++: build and run every suite.
cmake -S . -B "$builds/build" -G Ninja -DTARSK_BUILD_BENCHMARKS=ON
cmake --build "$builds/build" -j"$(nproc)"
run_ctest() {
  if localedef -i de_DE -f UTF-8 "$loc_dir/de_DE.UTF-8" >/dev/null 2>&1; then
    LOCPATH="$loc_dir" ctest --test-dir "$1" --output-on-failure -j"$(nproc)"
  else
    ctest --test-dir "$1" --output-on-failure -j"$(nproc)"
  fi
}
run_ctest "$builds/build"

# The portable maths mode: every C++ suite again, its conformance tests
# pinning the portable table (tests/golden/conformance-portable.txt).
cmake -S . -B "$builds/build-portable" -G Ninja -DTARSK_MATHS=portable -DTARSK_BUILD_BENCHMARKS=OFF
cmake --build "$builds/build-portable" -j"$(nproc)"
run_ctest "$builds/build-portable"

# The published conformance hashes, identical across compilers and optimisation levels.
TARSK_DET_BUILD_ROOT="$builds" bash .ci/determinism.sh

# The same six hashes of the portable build on x86-64 (three compilers and
# optimisation levels, and glibc without FMA), aarch64 and 32-bit x86; the
# C library's maths printed on the same targets. Then the portable build's
# libraries call no C library maths but exact functions (sqrt, rounding).
TARSK_CROSS_BUILD_ROOT="$builds" bash .ci/cross_machine.sh
bash .ci/libm_symbols.sh "$builds/build-portable/src/core/tarsk_core/libtarsk_core.a" \
  "$builds/build-portable/src/sim/tarsk_sim/libtarsk_sim.a"

# Python: the package in the portable maths mode (its module calls no C
# library maths but exact functions; the suite pins the portable table),
# then in the default mode, each with its test extras and the whole suite
# (the first without the type stubs' tests, below).
"$PY" -m pip install ".[test]" -C cmake.define.TARSK_MATHS=portable \
  -C "build-dir=$builds/build-py-portable/{wheel_tag}"
bash .ci/libm_symbols.sh "$("$PY" -c 'import tarsk._tarsk as m; print(m.__file__)')"
# The type stubs' tests (about 2.5 min, mostly mypy) run in the second pass
# only: the two modules' names and signatures are the same in both modes.
TARSK_TEST_MATHS=portable "$PY" -m pytest tests/python -q --ignore=tests/python/test_stubs.py
"$PY" -m pip install ".[test]" -C "build-dir=$builds/build-py/{wheel_tag}"
TARSK_TEST_MATHS=libc "$PY" -m pytest tests/python -q
