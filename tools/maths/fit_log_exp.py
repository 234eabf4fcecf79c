#!/usr/bin/env python3
"""Generate the constant tables and polynomial coefficients of tarsk's own
log, exp kernel (used by pow and tanh) and tanh, as exact binary64 literals.

Regenerate with (needs mpmath from PyPI):

    python3 tools/maths/fit_log_exp.py > src/core/tarsk_core/src/maths/log_exp_data.hpp

Method (table-driven, after P. T. P. Tang, "Table-driven implementation of the
exponential function in IEEE floating-point arithmetic", ACM TOMS 15(2), 1989,
and "Table-driven implementation of the logarithm function", ACM TOMS 16(4),
1990; J.-M. Muller, "Elementary Functions", ch. 6):

- log: x = 2^e * m, m in [1, 2); i = top 8 bits of m's fraction; the table
  holds a 9-bit reciprocal inv_c = K/512 of the interval's centre, so that
  r = m*inv_c - 1 is exactly a binary64 (|r| < 2^-8), and -log(inv_c) as a
  double-double whose high part is a multiple of 2^-42 (so that
  e*ln2_hi + log_hi is exact). For i >= 106 (m above about sqrt(2)) the
  table's logarithm has ln 2 taken off and the caller adds one to e, so that
  log x near 1 from below has no table term. i = 0 and i = 255 use inv_c = 1
  and 1/2, making r = x - 1 exact around 1. The tail
  log1p(r) - r + r^2/2 = r^3 * P(r), P fitted here twice: to about 2^-54
  (relative log) and to about 2^-47 (absolute log, pow's common case).
- exp: t = k*ln2/256 + r, |r| <= ln2/512 (plus pow's low part); 2^(j/256)
  for j = 0..255 as double-doubles; e^r - 1 - r = r^2 * Q(r), Q fitted here
  twice: to about 2^-50 (pow) and 2^-63 (tanh).
- tanh: for |x| < 1/8, tanh x = x + x^3 * T(x^2), T fitted here.

Fits are near-minimax Chebyshev fits (mpmath.chebyfit) of the absolute error;
the coefficients are rounded to binary64 and the error of the rounded
polynomial is measured on a dense grid and printed in the header.
"""

from __future__ import annotations

import mpmath
from mpmath import mp, mpf

mp.dps = 80

LOG_BITS = 8
LOG_N = 1 << LOG_BITS
LOG_SHIFT_FROM = 106  # first index whose interval lies above sqrt(2)
P_DEGREE = 5
P_FAST_DEGREE = 4
EXP_BITS = 8
EXP_N = 1 << EXP_BITS
Q_DEGREE = 4
Q_FAST_DEGREE = 3
TANH_BOUND = mpf(1) / 8
TANH_DEGREE = 5


def d(x: mpf) -> float:
    """Round an mpmath number to the nearest binary64."""
    return float(mpf(x))


def hexf(x: float) -> str:
    """C++ hexadecimal floating literal, exact."""
    return float.hex(x)


def dd(x: mpf) -> tuple[float, float]:
    """Split x into hi + lo, hi = round(x), lo = round(x - hi)."""
    hi = d(x)
    lo = d(x - mpf(hi))
    return hi, lo


def trailing_zero_round(x: mpf, bits: int) -> float:
    """x rounded to `bits` significant bits (so that small multiples are exact)."""
    e = int(mpmath.floor(mpmath.log(abs(x), 2)))
    q = mpf(2) ** (e - bits + 1)
    return d(mpmath.nint(x / q) * q)


def log_table() -> tuple[list[tuple[float, float, float]], float]:
    rows = []
    rmax = mpf(0)
    for i in range(LOG_N):
        lo_m = 1 + mpf(i) / LOG_N
        hi_m = 1 + mpf(i + 1) / LOG_N - mpf(2) ** -52
        if i == 0:
            k = 512
        elif i == LOG_N - 1:
            k = 256
        else:
            k = min(range(200, 600), key=lambda k: max(abs(lo_m * k / 512 - 1), abs(hi_m * k / 512 - 1)))
        inv_c = mpf(k) / 512
        r_worst = max(abs(lo_m * inv_c - 1), abs(hi_m * inv_c - 1))
        rmax = max(rmax, r_worst)
        big_l = -mpmath.log(inv_c)
        if i >= LOG_SHIFT_FROM:
            big_l -= mpmath.log(2)
        if i not in (0, LOG_N - 1):
            # The reduction adds r to the table term with a fast two-sum.
            assert abs(big_l) >= r_worst * (1 + r_worst), (i, big_l, r_worst)
        # hi: a multiple of 2^-42, so that e*ln2_hi + hi is exact.
        hi = d(mpmath.nint(big_l * mpf(2) ** 42) / mpf(2) ** 42)
        lo = d(big_l - mpf(hi))
        rows.append((d(inv_c), hi, lo))
    assert rmax < mpf(2) ** -(LOG_BITS), rmax
    return rows, d(rmax)


def fit(f, a: mpf, b: mpf, degree: int) -> tuple[list[float], float]:
    """Coefficients c0..cn (lowest first), rounded to binary64, and the
    measured max abs error of the rounded polynomial on [a, b]."""
    poly, _ = mpmath.chebyfit(f, [a, b], degree + 1, error=True)
    coeffs = [d(c) for c in reversed(poly)]
    err = mpf(0)
    steps = 4000
    for s in range(steps + 1):
        x = a + (b - a) * s / steps
        v = mpf(0)
        for c in reversed(coeffs):
            v = v * x + mpf(c)
        err = max(err, abs(v - f(x)))
    return coeffs, float(err)


def p_log(r: mpf) -> mpf:
    if abs(r) < mpf(10) ** -20:
        return mpf(1) / 3 - r / 4 + r * r / 5
    return (mpmath.log1p(r) - r + r * r / 2) / (r**3)


def q_exp(r: mpf) -> mpf:
    if abs(r) < mpf(10) ** -20:
        return mpf(1) / 2 + r / 6 + r * r / 24
    return (mpmath.expm1(r) - r) / (r * r)


def p_tanh(w: mpf) -> mpf:
    """(tanh(x) - x) / x^3 as a function of w = x^2."""
    if w < mpf(10) ** -30:
        return mpf(-1) / 3 + 2 * w / 15
    x = mpmath.sqrt(w)
    return (mpmath.tanh(x) - x) / (w * x)


def main() -> None:
    rows, rmax = log_table()
    ln2 = mpmath.log(2)
    ln2_hi = trailing_zero_round(ln2, 42)
    ln2_lo = d(ln2 - mpf(ln2_hi))
    p, p_err = fit(p_log, mpf(-rmax), mpf(rmax), P_DEGREE)
    pf, pf_err = fit(p_log, mpf(-rmax), mpf(rmax), P_FAST_DEGREE)

    l1 = trailing_zero_round(ln2 / EXP_N, 33)
    l2 = d(ln2 / EXP_N - mpf(l1))
    inv_l = d(EXP_N / ln2)
    e_rmax = ln2 / (2 * EXP_N) * (1 + mpf(2) ** -20)
    q, q_err = fit(q_exp, -e_rmax, e_rmax, Q_DEGREE)
    # pow's low part of t (|t_lo| < 2^-10: |y| < 64 times log_abs's low part
    # below 2^-16, or 2^-25 |t| with |t| < 746) widens pow's interval.
    ef_rmax = e_rmax + mpf(2) ** -10
    qf, qf_err = fit(q_exp, -ef_rmax, ef_rmax, Q_FAST_DEGREE)
    exp_rows = [dd(mpf(2) ** (mpf(j) / EXP_N)) for j in range(EXP_N)]
    th, th_err = fit(p_tanh, mpf(0), TANH_BOUND**2, TANH_DEGREE)

    out = []
    w = out.append
    w("#pragma once")
    w("// Generated by tools/maths/fit_log_exp.py; do not edit by hand.")
    w("// Exact binary64 constants of the log and exp kernels.")
    w("")
    w("namespace tarsk::maths::detail {")
    w("")
    w(f"// ln 2 = kLn2Hi + kLn2Lo; kLn2Hi is a multiple of 2^-42 with 42 significant")
    w(f"// bits, so e*kLn2Hi is exact, and so is e*kLn2Hi + log_hi (also a multiple).")
    w(f"inline constexpr double kLn2Hi = {hexf(ln2_hi)};")
    w(f"inline constexpr double kLn2Lo = {hexf(ln2_lo)};")
    w("")
    w(f"inline constexpr int kLogTableBits = {LOG_BITS};")
    w(f"inline constexpr int kLogShiftFrom = {LOG_SHIFT_FROM};")
    w(f"// Largest |r| of the reduction: {rmax!r}")
    w("struct LogEntry {")
    w("  double inv_c;  // K/512, at most 9 significant bits")
    w("  double log_hi;  // -log(inv_c) (minus ln 2 from kLogShiftFrom), a multiple of 2^-42")
    w("  double log_lo;  // the rest")
    w("};")
    w(f"inline constexpr LogEntry kLogTable[{LOG_N}] = {{")
    for inv_c, hi, lo in rows:
        w(f"    {{{hexf(inv_c)}, {hexf(hi)}, {hexf(lo)}}},")
    w("};")
    w("")
    w(f"// log1p(r) - r + r^2/2 = r^3 * (P0 + P1 r + ...), |r| <= {rmax!r};")
    w(f"// max abs error of the rounded polynomial: {p_err:.3e}")
    w(f"inline constexpr double kLogP[{len(p)}] = {{")
    for c in p:
        w(f"    {hexf(c)},")
    w("};")
    w(f"// The same to a lower degree, max abs error {pf_err:.3e}")
    w(f"inline constexpr double kLogPFast[{len(pf)}] = {{")
    for c in pf:
        w(f"    {hexf(c)},")
    w("};")
    w("")
    w(f"// t = k * (kExpL1 + kExpL2) + r with k = round(t * kExpInvL); kExpL1 has 33")
    w(f"// significant bits, so k * kExpL1 is exact for |k| < 2^20.")
    w(f"inline constexpr int kExpTableBits = {EXP_BITS};")
    w(f"inline constexpr double kExpInvL = {hexf(inv_l)};")
    w(f"inline constexpr double kExpL1 = {hexf(l1)};")
    w(f"inline constexpr double kExpL2 = {hexf(l2)};")
    w(f"// e^r - 1 - r = r^2 * (Q0 + Q1 r + ...), |r| <= {float(e_rmax)!r};")
    w(f"// max abs error of the rounded polynomial: {q_err:.3e}")
    w(f"inline constexpr double kExpQ[{len(q)}] = {{")
    for c in q:
        w(f"    {hexf(c)},")
    w("};")
    w(f"// The same to a lower degree for |r| <= {float(ef_rmax)!r},")
    w(f"// max abs error {qf_err:.3e}")
    w(f"inline constexpr double kExpQFast[{len(qf)}] = {{")
    for c in qf:
        w(f"    {hexf(c)},")
    w("};")
    w(f"// 2^(j/{EXP_N}) = hi + lo")
    w("struct ExpEntry {")
    w("  double hi;")
    w("  double lo;")
    w("};")
    w(f"inline constexpr ExpEntry kExpTable[{EXP_N}] = {{")
    for hi, lo in exp_rows:
        w(f"    {{{hexf(hi)}, {hexf(lo)}}},")
    w("};")
    w("")
    w(f"// tanh x = x + x^3 * T(x^2) for |x| < {float(TANH_BOUND)!r};")
    w(f"// max abs error of the rounded polynomial: {th_err:.3e}")
    w(f"inline constexpr double kTanhBound = {hexf(float(TANH_BOUND))};")
    w(f"inline constexpr double kTanhT[{len(th)}] = {{")
    for c in th:
        w(f"    {hexf(c)},")
    w("};")
    w("")
    w("}  // namespace tarsk::maths::detail")
    print("\n".join(out))


if __name__ == "__main__":
    main()
