# shellcheck shell=bash
# Sourced by determinism.sh and cross_machine.sh: how both configure and
# build tarsk-conformance, so that the build trees they share (the libc
# builds on x86-64) are configured the same way by either.

# build_conformance DIR CXX FLAGS JOBS [CMAKE_ARG...]
# Configures DIR as a Release build of the repository with compiler CXX and
# release flags FLAGS, the tools only (no tests, benchmarks or Python), plus
# any further CMake arguments, and builds tarsk-conformance with JOBS jobs;
# the tool is DIR/tools/tarsk-conformance. Returns non-zero if either step
# fails, so that a stale tool from an earlier build is never taken.
build_conformance() {
  local dir="$1" cxx="$2" opt="$3" jobs="$4"
  shift 4
  local repo generator=()
  repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
  if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
  cmake -S "$repo" -B "$dir" "${generator[@]}" "$@" \
    -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="$opt" \
    -DTARSK_BUILD_TESTS=OFF -DTARSK_BUILD_BENCHMARKS=OFF \
    -DTARSK_BUILD_TOOLS=ON -DTARSK_BUILD_PYTHON=OFF >/dev/null || return 1
  cmake --build "$dir" -j "$jobs" --target tarsk-conformance >/dev/null || return 1
}
