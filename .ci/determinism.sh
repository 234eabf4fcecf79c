#!/usr/bin/env bash
# Determinism across builds: the conformance hashes must not depend on the
# optimisation level or the compiler. Builds tarsk-conformance three ways
# (g++ -O0, g++ -O3, clang++ -O2; the root CMakeLists adds
# -ffp-contract=off to each), runs every tier with both integrators, and
# fails unless all three builds print exactly the published table
# (tests/golden/conformance-libc.txt, or the file given as the argument).
#
# Build trees live in build-det-* at the repository root (ignored by git)
# so that reruns are incremental; set TARSK_DET_BUILD_ROOT to put them
# elsewhere. TARSK_DET_JOBS sets the build parallelism (default 2).
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build_root="${TARSK_DET_BUILD_ROOT:-$repo}"
jobs="${TARSK_DET_JOBS:-2}"

# The published table: the first argument, by default the libc table.
table="${1:-$repo/tests/golden/conformance-libc.txt}"
if [[ ! -f "$table" ]]; then
  echo "determinism: no published table $table" >&2
  exit 1
fi
expected="$(cat "$table")"

# shellcheck source=SCRIPTDIR/conformance_build.sh
source "$repo/.ci/conformance_build.sh"

# name, C++ compiler, release flags
builds=(
  "gcc-O0 g++ -O0"
  "gcc-O3 g++ -O3"
  "clang-O2 clang++ -O2"
)

status=0
outputs=()
for entry in "${builds[@]}"; do
  read -r name cxx opt <<<"$entry"
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "determinism: $cxx not found" >&2
    exit 1
  fi
  dir="$build_root/build-det-$name"
  echo "== $name: $cxx $opt (in $dir)"
  if ! build_conformance "$dir" "$cxx" "$opt" "$jobs"; then
    echo "determinism: $name: build failed" >&2
    exit 1
  fi
  if ! actual="$("$dir/tools/tarsk-conformance")"; then
    echo "determinism: $name: tarsk-conformance failed" >&2
    status=1
  fi
  printf '%s\n' "$actual"
  outputs+=("$actual")
  if [[ "$actual" != "$expected" ]]; then
    echo "determinism: $name differs from the published table:" >&2
    diff -u <(printf '%s\n' "$expected") <(printf '%s\n' "$actual") \
      --label published --label "$name" >&2 || true
    status=1
  fi
done

# Redundant with the checks above when all pass, but names the pair that
# disagrees when the table itself is what changed.
for ((k = 1; k < ${#outputs[@]}; ++k)); do
  if [[ "${outputs[k]}" != "${outputs[0]}" ]]; then
    read -r a _ <<<"${builds[0]}"
    read -r b _ <<<"${builds[k]}"
    echo "determinism: builds $a and $b disagree:" >&2
    diff -u <(printf '%s\n' "${outputs[0]}") <(printf '%s\n' "${outputs[k]}") \
      --label "$a" --label "$b" >&2 || true
    status=1
  fi
done

if [[ $status -eq 0 ]]; then
  echo "determinism: all ${#builds[@]} builds agree with the published table"
fi
exit $status
