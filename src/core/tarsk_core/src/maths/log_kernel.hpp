#pragma once
// log x as a double-double, for log and pow.
//
// Table-driven reduction after P. T. P. Tang, "Table-driven implementation of
// the logarithm function in IEEE floating-point arithmetic", ACM TOMS 16(4),
// 1990, and J.-M. Muller, "Elementary Functions", ch. 6: x = 2^e * m,
// m in [1, 2); the top 8 bits of m pick inv_c = K/512 ~ 1/m, and
//   log x = e*ln2 - log(inv_c) + log1p(r),  r = m*inv_c - 1, |r| < 2^-8.
// Because inv_c has 9 significant bits and |r| < 2^-8, r is a binary64 and is
// formed exactly from a 44-bit head of m. The tables and the polynomials come
// from tools/maths/fit_log_exp.py.

#include "dd.hpp"
#include "log_exp_data.hpp"

namespace tarsk::maths::detail {

struct LogReduction {
  double r;  // m*inv_c - 1, exactly
  double e;  // the exponent, one more from kLogShiftFrom on
  const LogEntry* c;
};

// For finite x > 0, subnormals included.
[[gnu::always_inline]] inline LogReduction log_reduce(double x) {
  std::uint64_t ix = bits(x);
  int e = -1023;
  if (ix < 0x0010000000000000ULL) {  // subnormal: bring into the normal range
    ix = bits(x * 0x1p52);
    e -= 52;
  }
  e += static_cast<int>(ix >> 52);
  const unsigned i = static_cast<unsigned>(ix >> (52 - kLogTableBits)) & ((1u << kLogTableBits) - 1);
  const std::uint64_t m_bits = (ix & 0x000fffffffffffffULL) | 0x3ff0000000000000ULL;
  const double m = from_bits(m_bits);
  const double m_head = from_bits(m_bits & ~0x1ffULL);  // 44 significant bits
  const LogEntry* c = &kLogTable[i];
  if (i >= static_cast<unsigned>(kLogShiftFrom)) ++e;  // the entry has ln 2 taken off
  // Both products are exact, the difference is exact (Sterbenz), and the
  // sum is exact because r itself is a binary64.
  const double r = (m_head * c->inv_c - 1.0) + (m - m_head) * c->inv_c;
  return {r, static_cast<double>(e), c};
}

// log x with relative error about 2^-67, for finite x > 0. The result is
// normalised: hi == fl(hi + lo). log_dd(1) is exactly (+0, +0).
[[gnu::always_inline]] inline DD log_dd(double x) {
  const LogReduction v = log_reduce(x);
  const double r = v.r;
  // Exact: both terms are multiples of 2^-42 and the sum is below 2^11.
  const double big = v.e * kLn2Hi + v.c->log_hi;
  // log1p(r) = r - r^2/2 + r^3 * P(r); the first two terms as a double-double.
  const DD r2 = square_dd(r);
  const DD head = fast_two_sum(r, -0.5 * r2.hi);
  // The table guarantees |log_hi| > |r - r^2/2| whenever log_hi != 0.
  const DD sum = fast_two_sum(big, head.hi);
  const double p = kLogP[0] + r * (kLogP[1] + r * (kLogP[2] + r * (kLogP[3] + r * (kLogP[4] + r * kLogP[5]))));
  const double lo = (((v.e * kLn2Lo + v.c->log_lo) + (head.lo - 0.5 * r2.lo)) + sum.lo) + (r2.hi * r) * p;
  return fast_two_sum(sum.hi, lo);
}

// log x with absolute error below 2^-68 (relative error up to 2^-60 for x
// next to 1), for finite x > 0; cheaper than log_dd, for pow with small |y|.
// Not normalised: |lo| < 2^-16.
[[gnu::always_inline]] inline DD log_abs(double x) {
  const LogReduction v = log_reduce(x);
  const double r = v.r;
  const double big = v.e * kLn2Hi + v.c->log_hi;  // exact, as above
  const DD sum = fast_two_sum(big, r);           // |log_hi| > |r| whenever log_hi != 0
  const double p = kLogPFast[0] + r * (kLogPFast[1] + r * (kLogPFast[2] + r * (kLogPFast[3] + r * kLogPFast[4])));
  const double tail = (r * r) * (-0.5 + r * p);  // log1p(r) - r
  const double lo = ((v.e * kLn2Lo + v.c->log_lo) + sum.lo) + tail;
  return {sum.hi, lo};
}

}  // namespace tarsk::maths::detail
