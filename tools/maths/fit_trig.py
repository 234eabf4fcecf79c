#!/usr/bin/env python3
"""Regenerate the constants of tarsk's own sin, cos, tan, atan and atan2.

Prints C++ literals (hex floats and integers) for
src/core/tarsk_core/src/maths/: the pi/2 pieces of the Cody-Waite reduction
(Cody & Waite, "Software Manual for the Elementary Functions", 1980), the
bits of 2/pi for the Payne-Hanek reduction (Payne & Hanek, "Radian
reduction for trigonometric functions", SIGNUM Newsletter 18(1), 1983), and
the minimax polynomial coefficients of the kernels, fitted here with the
Remez exchange algorithm (J.-M. Muller, "Elementary Functions: Algorithms
and Implementation", 3rd ed., 2016, ch. 3).

Usage: python3 tools/maths/fit_trig.py   (needs mpmath)
"""

from __future__ import annotations

import struct
from typing import Callable

import mpmath as mp

mp.mp.prec = 300


def to_double(v: mp.mpf) -> float:
    """Round an mpf to the nearest binary64."""
    return float(mp.mpf(v))


def hexf(v: float) -> str:
    """A C++ hex-float literal for a double."""
    return float.hex(v)


def round_bits(v: mp.mpf, bits: int) -> mp.mpf:
    """Round v to `bits` significant bits (nearest)."""
    if v == 0:
        return mp.mpf(0)
    e = int(mp.floor(mp.log(abs(v), 2))) + 1
    scale = mp.mpf(2) ** (bits - e)
    return mp.nint(v * scale) / scale


def remez(g: Callable[[mp.mpf], mp.mpf], w: Callable[[mp.mpf], mp.mpf], lo: float, hi: float,
          powers: list[int], iterations: int = 30, grid: int = 4000) -> tuple[list[mp.mpf], mp.mpf]:
    """Minimax fit of g on [lo, hi] by sum c_j x^powers[j], error weighted by w.

    Returns the coefficients and the largest weighted error max |w (g - p)|."""
    n = len(powers) + 1
    a, b = mp.mpf(lo), mp.mpf(hi)
    pts = [(a + b) / 2 - (b - a) / 2 * mp.cos(mp.pi * i / (n - 1)) for i in range(n)]
    xs = [(a + b) / 2 - (b - a) / 2 * mp.cos(mp.pi * i / (grid - 1)) for i in range(grid)]
    gx = [g(x) for x in xs]
    wx = [w(x) for x in xs]
    coeffs: list[mp.mpf] = []
    err = mp.mpf(0)

    def p(x: mp.mpf) -> mp.mpf:
        return mp.fsum(c * x ** k for c, k in zip(coeffs, powers))

    for _ in range(iterations):
        rows = [[x ** k for k in powers] + [(-1) ** i / w(x)] for i, x in enumerate(pts)]
        sol = mp.lu_solve(mp.matrix(rows), mp.matrix([g(x) for x in pts]))
        coeffs = [sol[j] for j in range(len(powers))]
        e = [wx[k] * (gx[k] - p(xs[k])) for k in range(grid)]
        # Extrema: one per run of equal sign, the largest |e| in each run.
        ext: list[int] = []
        k = 0
        while k < grid:
            s = mp.sign(e[k])
            best = k
            while k < grid and mp.sign(e[k]) == s:
                if abs(e[k]) > abs(e[best]):
                    best = k
                k += 1
            ext.append(best)
        while len(ext) > n:  # drop the smaller end extremum
            if abs(e[ext[0]]) < abs(e[ext[-1]]):
                ext.pop(0)
            else:
                ext.pop()
        err = max(abs(v) for v in e)
        if len(ext) < n:
            break
        pts = [xs[i] for i in ext]
    return coeffs, err


def fit_fixed_first(g: Callable[[mp.mpf], mp.mpf], first: mp.mpf, w: Callable[[mp.mpf], mp.mpf],
                    hi: float, degree: int) -> tuple[list[float], mp.mpf]:
    """Coefficients [c0, ..., c_degree] of g on [0, hi], c0 = `first` rounded.

    c0 is the leading Taylor coefficient rounded to binary64; the others are
    fitted to g - c0, so that they absorb what the rounding of c0 leaves."""
    c0 = to_double(first)
    rest, err = remez(lambda z: g(z) - mp.mpf(c0), w, hi * 1e-9, hi, list(range(1, degree + 1)))
    return [c0] + [to_double(c) for c in rest], err


def poly_rel_error(f: Callable[[mp.mpf], mp.mpf], approx: Callable[[mp.mpf], mp.mpf],
                   lo: float, hi: float, samples: int = 3000) -> mp.mpf:
    """Largest relative error of approx against f on [lo, hi], lo > 0."""
    worst = mp.mpf(0)
    for i in range(1, samples + 1):
        x = mp.mpf(lo) + (mp.mpf(hi) - mp.mpf(lo)) * i / samples
        worst = max(worst, abs(approx(x) / f(x) - 1))
    return worst


def print_coeffs(name: str, coeffs: list[float]) -> None:
    print(f"// {name}")
    for i, c in enumerate(coeffs):
        print(f"constexpr double {name}{i + 1} = {hexf(c)};")


def pi_pieces() -> None:
    half_pi = mp.pi / 2
    p1 = round_bits(half_pi, 33)
    p2 = round_bits(half_pi - p1, 33)
    p3 = round_bits(half_pi - p1 - p2, 33)
    p4 = to_double(half_pi - p1 - p2 - p3)
    print("// Cody-Waite: pi/2 = P1 + P2 + P3 + P4, P1..P3 of 33 bits")
    for name, v in (("kPio2Part1", p1), ("kPio2Part2", p2), ("kPio2Part3", p3)):
        print(f"constexpr double {name} = {hexf(to_double(v))};")
    print(f"constexpr double kPio2Part4 = {hexf(p4)};")
    print(f"constexpr double kPio2Part3Full = {hexf(to_double(half_pi - p1 - p2))};")
    hi = to_double(half_pi)
    print(f"constexpr double kPio2Hi = {hexf(hi)};")
    print(f"constexpr double kPio2Lo = {hexf(to_double(half_pi - hi))};")
    print(f"constexpr double kTwoOverPi = {hexf(to_double(2 / mp.pi))};")


def two_over_pi_table(words: int = 40, zero_words: int = 2) -> None:
    """Big-endian 32-bit words of floor(2/pi * 2^(32*(words-zero_words)))."""
    with mp.workprec(32 * words + 64):
        n = int(mp.floor(2 / mp.pi * mp.mpf(2) ** (32 * (words - zero_words))))
    ws = [(n >> (32 * (words - 1 - i))) & 0xFFFFFFFF for i in range(words)]
    print(f"// 2/pi, {32 * (words - zero_words)} fractional bits after {32 * zero_words} zero bits")
    print(f"constexpr std::uint32_t kTwoOverPiBits[{words}] = {{")
    for i in range(0, words, 6):
        print("    " + ", ".join(f"0x{w:08X}u" for w in ws[i:i + 6]) + ",")
    print("};")


def dd(v: mp.mpf) -> tuple[float, float]:
    hi = to_double(v)
    return hi, to_double(v - hi)


def constants() -> None:
    for name, v in (("kPi", mp.pi), ("kPio2", mp.pi / 2), ("kPio4", mp.pi / 4),
                    ("k3Pio4", 3 * mp.pi / 4)):
        hi, lo = dd(v)
        print(f"constexpr double {name}Hi = {hexf(hi)};  constexpr double {name}Lo = {hexf(lo)};")


def sin_cos_kernels() -> None:
    zmax = (mp.pi / 4 + mp.mpf("0.001")) ** 2

    def gs(z: mp.mpf) -> mp.mpf:  # sin(r) = r + r^3 gs(r^2)
        if z == 0:
            return mp.mpf(-1) / 6
        r = mp.sqrt(z)
        return (mp.sin(r) - r) / (z * r)

    def gc(z: mp.mpf) -> mp.mpf:  # cos(r) = 1 - r^2/2 + r^4 gc(r^2)
        if z == 0:
            return mp.mpf(1) / 24
        return (mp.cos(mp.sqrt(z)) - 1 + z / 2) / (z * z)

    # Weights: the share of the result's relative error, r^3 S / r and r^4 C / 1.
    sd, es = fit_fixed_first(gs, mp.mpf(-1) / 6, lambda z: z, float(zmax), 6)
    cd, ec = fit_fixed_first(gc, mp.mpf(1) / 24, lambda z: z * z, float(zmax), 5)
    rs = poly_rel_error(mp.sin, lambda r: r + r ** 3 * mp.polyval([mp.mpf(c) for c in sd[::-1]], r * r),
                        1e-3, float(mp.sqrt(zmax)))
    rc = poly_rel_error(mp.cos, lambda r: 1 - r * r / 2 + r ** 4 * mp.polyval([mp.mpf(c) for c in cd[::-1]], r * r),
                        1e-3, float(mp.sqrt(zmax)))
    print(f"// sin(r) = r + r^3 * S(r^2), |r| <= pi/4 + 1e-3; weighted minimax error {mp.nstr(es, 3)},"
          f" relative error of the rounded kernel {mp.nstr(rs, 3)} (2^{mp.nstr(mp.log(rs, 2), 4)})")
    print_coeffs("kSin", sd)
    print(f"// cos(r) = 1 - r^2/2 + r^4 * C(r^2); weighted minimax error {mp.nstr(ec, 3)},"
          f" relative error of the rounded kernel {mp.nstr(rc, 3)} (2^{mp.nstr(mp.log(rc, 2), 4)})")
    print_coeffs("kCos", cd)


def atan_kernel() -> None:
    # |t| <= 2^-6 (1 + 2^-5): the table step's half, with room for the
    # rounding of the quotient that picks the table point.
    tmax = mp.mpf(2) ** -6 * (1 + mp.mpf(2) ** -5)
    zmax = tmax ** 2

    def ga(z: mp.mpf) -> mp.mpf:  # atan(t) = t + t^3 ga(t^2)
        if z == 0:
            return mp.mpf(-1) / 3
        t = mp.sqrt(z)
        return (mp.atan(t) - t) / (z * t)

    ad, ea = fit_fixed_first(ga, mp.mpf(-1) / 3, lambda z: z, float(zmax), 3)
    ra = poly_rel_error(mp.atan, lambda t: t + t ** 3 * mp.polyval([mp.mpf(c) for c in ad[::-1]], t * t),
                        1e-6, float(tmax))
    print(f"// atan(t) = t + t^3 * A(t^2), |t| <= {mp.nstr(tmax, 6)}; weighted minimax error {mp.nstr(ea, 3)},"
          f" relative error of the rounded kernel {mp.nstr(ra, 3)} (2^{mp.nstr(mp.log(ra, 2), 4)})")
    print_coeffs("kAtan", ad)
    # Table points: every double in [2^-6, 1] with 6 significant bits, in
    # the order of their bit patterns (index = bits >> 47 minus that of 2^-6).
    first = int.from_bytes(struct.pack(">d", 2.0 ** -6), "big") >> 47
    last = int.from_bytes(struct.pack(">d", 1.0), "big") >> 47
    print(f"// atan(c) as hi, lo for c = 2^-6 .. 1 with 6 significant bits, {last - first + 1} entries")
    print(f"constexpr double kAtanTable[{last - first + 1}][2] = {{")
    for i in range(first, last + 1):
        c = struct.unpack(">d", (i << 47).to_bytes(8, "big"))[0]
        hi, lo = dd(mp.atan(mp.mpf(c)))
        print(f"    {{{hexf(hi)}, {hexf(lo)}}},  // {hexf(c)}")
    print("};")


# Inputs of the reference table in tests/cpp/test_maths_trig.cpp: the ends
# of every branch (tiny arguments, pi/4, the Cody-Waite limit 2^20, the
# largest double), points next to multiples of pi/2, and the binary64 input
# closest to a multiple of pi/2 (6381956970095103 2^797).
TRIG_INPUTS = [
    "0x1p-1074", "0x1p-1022", "0x1.fffffffffffffp-27", "0x1p-26", "0x1p-20",
    "0x1.921fb54442d17p-1", "0x1.921fb54442d18p-1", "0x1.921fb54442d19p-1",
    "0x1p+0", "-0x1.4p+1", "0x1.8p+1", "0x1.4p+3", "-0x1.9p+6",
    "0x1.921fb54442d18p+0", "0x1.921fb54442d18p+1", "-0x1.2d97c7f3321d2p+2",
    "0x1.921fb54442d18p+13", "0x1.3bd3cc9be45dep+16",
    "0x1.fffffffffffffp+19", "0x1p+20", "-0x1.0000000000001p+20", "0x1.0f0cf064dd592p+73",
    "0x1.6ac5b262ca1ffp+849", "-0x1.6ac5b262ca1ffp+849", "0x1p+1023", "0x1.fffffffffffffp+1023",
]
ATAN_INPUTS = [
    "0x1p-1074", "0x1p-1022", "0x1.fffffffffffffp-28", "0x1p-27", "0x1p-5",
    "0x1.0000000000001p-5", "0x1.7ffffffffffffp-4", "0x1.8p-4", "0x1.e000000000001p-1",
    "0x1p-1", "0x1.fffffffffffffp-1", "0x1p+0", "-0x1.0000000000001p+0",
    "0x1.8p+0", "-0x1.4p+3", "0x1.fffffffffffffp+55", "0x1p+56", "0x1p+1000",
    "0x1.fffffffffffffp+1023",
]
ATAN2_INPUTS = [
    ("0x1p+0", "0x1p+0"), ("0x1.8p+1", "-0x1p+2"), ("-0x1.8p+1", "-0x1p+2"),
    ("-0x1.8p+1", "0x1p+2"), ("0x1p+2", "-0x1.8p+1"), ("0x1p-1074", "0x1p-1074"),
    ("0x1p-1074", "-0x1p+1"), ("0x1p-1000", "0x1p+1000"), ("0x1p+1000", "0x1p-1000"),
    ("0x1.fffffffffffffp+1023", "0x1.fffffffffffffp+1023"),
    ("0x1.fffffffffffffp+1023", "-0x1p+1023"), ("0x1p-1022", "0x1.8p+60"),
    ("0x1p-1022", "-0x1.8p+60"), ("-0x1.0000000000001p-1000", "0x1p-1000"),
    ("0x1.5p-3", "0x1.fffffffffffffp-1"), ("0x1.000000000003p+60", "-0x1p+0"),
]


def reference_values() -> None:
    """The reference table of the C++ tests: exact values as hi + lo."""
    def row(name: str, args: list[str], v: mp.mpf) -> None:
        hi, lo = dd(v)
        print(f"    {{Fn::{name}, {', '.join(args)}, {hexf(hi)}, {hexf(lo)}}},")

    def mpf(h: str) -> mp.mpf:
        return mp.mpf(float.fromhex(h))

    with mp.workprec(2400):  # enough for the reduction of 2^1024
        for h in TRIG_INPUTS:
            x = mpf(h)
            row("kSin", [h, "0.0"], mp.sin(x))
            row("kCos", [h, "0.0"], mp.cos(x))
            row("kTan", [h, "0.0"], mp.tan(x))
        for h in ATAN_INPUTS:
            row("kAtan", [h, "0.0"], mp.atan(mpf(h)))
        for hy, hx in ATAN2_INPUTS:
            row("kAtan2", [hy, hx], mp.atan2(mpf(hy), mpf(hx)))


if __name__ == "__main__":
    import sys
    if sys.argv[1:] == ["--reference"]:
        reference_values()
        sys.exit(0)
    pi_pieces()
    two_over_pi_table()
    constants()
    sin_cos_kernels()
    atan_kernel()
