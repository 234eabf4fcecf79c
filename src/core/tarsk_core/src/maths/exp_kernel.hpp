#pragma once
// e^t for pow and tanh, table-driven after P. T. P. Tang, "Table-driven
// implementation of the exponential function in IEEE floating-point
// arithmetic", ACM TOMS 15(2), 1989: t = (256*m + j) * ln2/256 + r with
// Cody-Waite reduction (ln2/256 = kExpL1 + kExpL2, k*kExpL1 exact),
// |r| <= ln2/512, and e^t = 2^m * 2^(j/256) * e^r. The table and the
// polynomials come from tools/maths/fit_log_exp.py.

#include "dd.hpp"
#include "log_exp_data.hpp"

namespace tarsk::maths::detail {

// e^t = (hi + lo) * 2^m, hi = 2^(j/256) in [1, 2).
struct ExpParts {
  double hi;
  double lo;
  int m;
};

// Round-to-nearest integer of k as a double, exact for |k| < 2^51.
inline double round_to_int(double k) {
  constexpr double kShift = 0x1.8p52;
  return (k + kShift) - kShift;
}

// (e^r - 1 - r) / r^2 to about 2^-63 and to about 2^-50.
inline double exp_q(double r) {
  return kExpQ[0] + r * (kExpQ[1] + r * (kExpQ[2] + r * (kExpQ[3] + r * kExpQ[4])));
}
inline double exp_q_fast(double r) {
  return kExpQFast[0] + r * (kExpQFast[1] + r * (kExpQFast[2] + r * kExpQFast[3]));
}

// e^(t_hi + t_lo) for |t_hi| <= 746 and |t_lo| <= 2^-10; relative error
// about 2^-61 before the caller's final rounding of hi + lo.
[[gnu::always_inline]] inline ExpParts exp_parts(double t_hi, double t_lo) {
  const double kd = round_to_int(t_hi * kExpInvL);
  const int k = static_cast<int>(kd);
  const double r_hi = t_hi - kd * kExpL1;  // exact (Sterbenz)
  const double r_lo = t_lo - kd * kExpL2;
  // When |r_lo| > |r_hi| the error term is off by at most 2^-53 |r_lo|.
  const DD r = fast_two_sum(r_hi, r_lo);
  const double p = r.hi + (r.lo + (r.hi * r.hi) * exp_q_fast(r.hi));  // e^r - 1
  const ExpEntry& c = kExpTable[k & ((1 << kExpTableBits) - 1)];
  return {c.hi, c.lo + c.hi * p, k >> kExpTableBits};
}

// e^t for |t| <= 746 with the more precise polynomial: relative error about
// 2^-62 before the caller's final rounding (tanh).
[[gnu::always_inline]] inline ExpParts exp_parts_precise(double t) {
  const double kd = round_to_int(t * kExpInvL);
  const int k = static_cast<int>(kd);
  const double r_hi = t - kd * kExpL1;  // exact (Sterbenz)
  const double r_lo = -(kd * kExpL2);
  const DD r = fast_two_sum(r_hi, r_lo);
  const double p = r.hi + (r.lo + (r.hi * r.hi) * exp_q(r.hi));  // e^r - 1
  const ExpEntry& c = kExpTable[k & ((1 << kExpTableBits) - 1)];
  return {c.hi, c.lo + c.hi * p, k >> kExpTableBits};
}

}  // namespace tarsk::maths::detail
