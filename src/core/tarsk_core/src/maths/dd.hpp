#pragma once
// Double-double building blocks: exact sums and products of binary64 numbers
// from plain + - * (no fused multiply-add), and bit access.
//
// T. J. Dekker, "A floating-point technique for extending the available
// precision", Numerische Mathematik 18 (1971): Fast2Sum, Veltkamp's split
// and the exact product Mul12. D. E. Knuth, The Art of Computer Programming
// vol. 2, 4.2.2: TwoSum, exact for any two operands. All of them need
// round-to-nearest and no contraction of a*b+c (the build forbids it).

#include <bit>
#include <cstdint>

namespace tarsk::maths::detail {

inline std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }
inline double from_bits(std::uint64_t b) { return std::bit_cast<double>(b); }

inline constexpr std::uint64_t kAbsMask = 0x7fffffffffffffffULL;
inline constexpr std::uint64_t kInfBits = 0x7ff0000000000000ULL;

// Every NaN result is this one quiet NaN, whatever the operands' payloads,
// so that NaN results are the same bits on every machine too.
inline double quiet_nan() { return from_bits(0x7ff8000000000000ULL); }
inline double infinity() { return from_bits(kInfBits); }

// 2^n for n in [-1022, 1023], exactly.
inline double pow2(int n) {
  return from_bits(static_cast<std::uint64_t>(n + 1023) << 52);
}

// The correctly rounded square root, as the instruction (the maths sources
// are built with -fno-math-errno, so no call to the C library's sqrt).
inline double sqrt_rn(double x) {
#if defined(__GNUC__) || defined(__clang__)
  return __builtin_sqrt(x);
#else
#error "tarsk maths needs a compiler that emits the sqrt instruction"
#endif
}

// A value hi + lo with |lo| about ulp(hi) or less.
struct DD {
  double hi;
  double lo;
};

// s + e == a + b exactly, s = fl(a + b); needs |a| >= |b| (or a == 0).
inline DD fast_two_sum(double a, double b) {
  const double s = a + b;
  const double e = b - (s - a);
  return {s, e};
}

// s + e == a + b exactly, s = fl(a + b), for any a, b (Knuth).
inline DD two_sum(double a, double b) {
  const double s = a + b;
  const double bb = s - a;
  const double e = (a - (s - bb)) + (b - bb);
  return {s, e};
}

// Veltkamp's split: a == hi + lo, each with at most 26 significant bits.
// Needs |a| < 2^995 so that the scaled copy does not overflow.
inline DD split(double a) {
  const double c = 134217729.0 * a;  // 2^27 + 1
  const double hi = c - (c - a);
  return {hi, a - hi};
}

// p + e == a * b exactly, p = fl(a * b) (Dekker's Mul12); needs no overflow
// in the split and no underflow of the partial products.
inline DD two_prod(double a, double b) {
  const double p = a * b;
  const DD as = split(a);
  const DD bs = split(b);
  const double e = (((as.hi * bs.hi - p) + as.hi * bs.lo) + as.lo * bs.hi) + as.lo * bs.lo;
  return {p, e};
}

// The 26 high significant bits of a (the low 27 bits of the fraction
// cleared): the product of two such heads, and of a head with the rest
// a - head (at most 27 bits), is exact.
inline double head26(double a) { return from_bits(bits(a) & 0xfffffffff8000000ULL); }

// a^2 as p + e, p = fl(a^2), with an error below 2^-104 a^2 (only the square
// of the 27-bit rest is rounded); needs no overflow and no underflow in the
// partial products. A bit mask splits a, cheaper than Veltkamp's split.
inline DD square_dd(double a) {
  const double p = a * a;
  const double h = head26(a);
  const double l = a - h;
  const double e = ((h * h - p) + (h + h) * l) + l * l;
  return {p, e};
}

// a b = hi + lo, hi = fl(a b), exactly but for the product of the two
// 27-bit rests (a 2^-104 share of a b); a and b split by a bit mask. Needs
// no underflow in the partial products.
inline DD exact_product(double a, double b) {
  const double p = a * b;
  const double ah = head26(a);
  const double al = a - ah;
  const double bh = head26(b);
  const double bl = b - bh;
  return {p, (((ah * bh - p) + ah * bl) + al * bh) + al * bl};
}

}  // namespace tarsk::maths::detail
