#!/usr/bin/env bash
# Same bits on every machine. Builds tarsk-conformance (the core, the
# orchestration layer and the tool, nothing else) for several targets in
# each maths mode, runs it on each, and prints the six conformance hashes
# per target as a table:
#   x86-64: g++ -O0, g++ -O3, clang++ -O2; the g++ -O3 binary again with
#           glibc told to use its code for processors without FMA and AVX2;
#   aarch64: aarch64-linux-gnu-g++ -O2, run under qemu-aarch64-static;
#   32-bit x86: i686-linux-gnu-g++ -O2 -msse2 -mfpmath=sse, run natively
#           or under qemu-i386-static.
# portable mode: fails unless every target prints the same six hashes and
# they are the published table tests/golden/conformance-portable.txt.
# libc mode: printed and compared with tests/golden/conformance-libc.txt,
# never required to agree (glibc picks its code by processor, and other
# architectures have other code).
#
# Needs (Debian): g++ clang g++-aarch64-linux-gnu g++-i686-linux-gnu
# qemu-user-static. TARSK_CROSS_MODES picks the modes (default
# "portable libc"); build trees go in build-cross-* at the repository root
# (TARSK_CROSS_BUILD_ROOT to move them), so reruns are incremental.
set -euo pipefail

repo="$(cd "$(dirname "$0")/.." && pwd)"
build_root="${TARSK_CROSS_BUILD_ROOT:-$repo}"
jobs="${TARSK_CROSS_JOBS:-2}"
read -r -a modes <<<"${TARSK_CROSS_MODES:-portable libc}"
no_fma_tunables="glibc.cpu.hwcaps=-FMA,-AVX2_Usable"

# shellcheck source=SCRIPTDIR/conformance_build.sh
source "$repo/.ci/conformance_build.sh"

# name | compiler | release flags | system processor (empty: this machine)
targets=(
  "x86-64_g++_-O0|g++|-O0|"
  "x86-64_g++_-O3|g++|-O3|"
  "x86-64_clang++_-O2|clang++|-O2|"
  "aarch64_g++_-O2|aarch64-linux-gnu-g++|-O2|aarch64"
  "i686-sse2_g++_-O2|i686-linux-gnu-g++|-O2 -msse2 -mfpmath=sse|i686"
)

# How to run a binary built for a target on this machine.
runner_for() {
  case "$1" in
    aarch64) echo "qemu-aarch64-static -L /usr/aarch64-linux-gnu" ;;
    i686)
      if "$2" --help >/dev/null 2>&1; then echo ""; else echo "qemu-i386-static -L /usr/i686-linux-gnu"; fi
      ;;
    *) echo "" ;;
  esac
}

# The libc builds on x86-64 are configured as .ci/determinism.sh configures
# its own (both through build_conformance): share its build trees rather
# than build them twice.
det_dir_for() {
  case "$1" in
    x86-64_g++_-O0) echo "build-det-gcc-O0" ;;
    x86-64_g++_-O3) echo "build-det-gcc-O3" ;;
    x86-64_clang++_-O2) echo "build-det-clang-O2" ;;
    *) echo "" ;;
  esac
}

build() {  # mode name cxx opt processor -> path of the tool
  local mode="$1" name="$2" cxx="$3" opt="$4" proc="$5"
  local dir="$build_root/build-cross-$mode-$name"
  if [[ "$mode" == "libc" && -n "$(det_dir_for "$name")" ]]; then
    dir="$build_root/$(det_dir_for "$name")"
  fi
  local cross=()
  if [[ -n "$proc" ]]; then
    cross=(-DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR="$proc")
  fi
  if ! command -v "$cxx" >/dev/null 2>&1; then
    echo "cross_machine: $cxx not found" >&2
    return 1
  fi
  build_conformance "$dir" "$cxx" "$opt" "$jobs" "${cross[@]}" -DTARSK_MATHS="$mode" || return 1
  echo "$dir/tools/tarsk-conformance"
}

hashes_of() {  # conformance output -> the six hashes on one line
  awk '{ printf "%s%s", (NR > 1 ? " | " : ""), $4 } END { print "" }'
}

status=0
for mode in "${modes[@]}"; do
  golden="$repo/tests/golden/conformance-$mode.txt"
  published=""
  if [[ -f "$golden" ]]; then published="$(cat "$golden")"; fi
  echo "== maths mode $mode"
  echo "| target | L0 rk4 | L0 semi-implicit Euler | L1 rk4 | L1 semi-implicit Euler | L2 rk4 | L2 semi-implicit Euler | published? |"
  echo "|---|---|---|---|---|---|---|---|"
  first=""
  differing=()
  for entry in "${targets[@]}"; do
    IFS='|' read -r name cxx opt proc <<<"$entry"
    if ! tool="$(build "$mode" "$name" "$cxx" "$opt" "$proc")"; then
      echo "cross_machine: $mode $name: build failed" >&2
      status=1
      continue
    fi
    runner="$(runner_for "$proc" "$tool")"
    runs=("$name|")
    if [[ "$name" == "x86-64_g++_-O3" ]]; then runs+=("${name}_no-FMA|$no_fma_tunables"); fi
    for run in "${runs[@]}"; do
      IFS='|' read -r label tunables <<<"$run"
      # shellcheck disable=SC2086  # the runner is a command and its options
      if ! out="$(env ${tunables:+GLIBC_TUNABLES=$tunables} $runner "$tool")"; then
        echo "cross_machine: $mode $label: tarsk-conformance failed" >&2
        status=1
        continue
      fi
      verdict="no published table"
      if [[ -n "$published" ]]; then
        if [[ "$out" == "$published" ]]; then verdict="yes"; else verdict="differs"; fi
      fi
      echo "| ${label//_/ } | $(hashes_of <<<"$out") | $verdict |"
      if [[ -z "$first" ]]; then first="$out"; fi
      if [[ "$out" != "$first" || ( -n "$published" && "$out" != "$published" ) ]]; then
        differing+=("${label//_/ }")
      fi
    done
  done
  if [[ "$mode" == "portable" ]]; then
    if [[ -z "$published" ]]; then
      echo "cross_machine: portable: no published table $golden" >&2
      status=1
    elif ((${#differing[@]})); then
      echo "cross_machine: portable: these targets differ from the published table: ${differing[*]}" >&2
      status=1
    else
      echo "cross_machine: portable: every target prints the published table"
    fi
  elif ((${#differing[@]})); then
    echo "cross_machine: $mode (not required to agree): differs on: ${differing[*]}"
  else
    echo "cross_machine: $mode: every target agrees"
  fi
done
exit $status
