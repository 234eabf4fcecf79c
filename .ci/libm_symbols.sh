#!/usr/bin/env bash
# Which C maths library functions a built library or module calls.
#
#   .ci/libm_symbols.sh FILE...    (static archives, shared objects, executables)
#
# Prints, per file, every undefined symbol that the C maths library
# (libm.so.6) defines. Fails if any is not one of the functions whose
# result IEEE 754 fixes exactly (sqrt and the rounding and sign functions),
# so that a portable-mode build can prove it takes no transcendental
# function from the C library.
set -euo pipefail

if (($# == 0)); then
  echo "usage: libm_symbols.sh FILE..." >&2
  exit 2
fi

libm="$(${CXX:-g++} -print-file-name=libm.so.6)"
if [[ ! -e "$libm" ]]; then
  echo "libm_symbols: cannot find libm.so.6 (got '$libm')" >&2
  exit 2
fi

# Exact everywhere: correctly rounded by IEEE 754 or exact by definition;
# and the floating-point environment's controls (the simulation sets round
# to nearest on entry), which compute nothing.
exact='^(sqrt|fabs|copysign|floor|ceil|trunc|round|lround|llround|rint|lrint|llrint|nearbyint|fmin|fmax|fegetround|fesetround|fegetenv|fesetenv|feholdexcept|feupdateenv|fetestexcept|feclearexcept|feraiseexcept)$'

libm_defined="$(nm -D --defined-only "$libm" | awk '{ sub(/@.*/, "", $3); print $3 }' | sort -u)"

status=0
for file in "$@"; do
  if [[ ! -e "$file" ]]; then
    echo "libm_symbols: no such file: $file" >&2
    status=2
    continue
  fi
  nm_args=(--undefined-only)
  if [[ "$file" == *.so || "$file" == *.so.* ]]; then nm_args+=(-D); fi
  undefined="$(nm "${nm_args[@]}" "$file" 2>/dev/null | awk '$1 == "U" { sub(/@.*/, "", $2); print $2 }' | sort -u)"
  used="$(comm -12 <(printf '%s\n' "$libm_defined") <(printf '%s\n' "$undefined"))"
  bad="$(grep -Ev "$exact" <<<"$used" || true)"
  echo "$(basename "$file"): libm symbols: ${used//$'\n'/ }"
  if [[ -n "$bad" ]]; then
    echo "libm_symbols: $file calls C library maths that is not exact: ${bad//$'\n'/ }" >&2
    status=1
  fi
done
exit $status
