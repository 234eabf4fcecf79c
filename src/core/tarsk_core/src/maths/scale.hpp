#pragma once
// Scaling by a power of two with a single rounding, also into the subnormal
// range, where a plain (hi + lo) * 2^n would round twice.

#include "dd.hpp"

namespace tarsk::maths::detail {

// (hi + lo) * 2^n rounded to nearest, ties to even, for hi > 0 finite and
// hi == fl(hi + lo). Overflow gives +inf, underflow below half the least
// subnormal gives +0.
inline double scale_round(double hi, double lo, int n) {
  const int eh = static_cast<int>(bits(hi) >> 52) - 1023;  // hi is normal
  const int e = eh + n;  // the result lies in [2^e, 2^(e+1)]
  if (e > 1023) return from_bits(kInfBits);
  if (e >= -1022) {
    // Normal result: hi is already rounded, scaling it is exact.
    const int n1 = n / 2;
    return (hi * pow2(n1)) * pow2(n - n1);
  }
  if (e < -1076) return 0.0;
  // Subnormal result: t in [1, 2), one rounding in the last product.
  const double t = hi * pow2(-eh);
  const double s = (t * pow2(e + 600)) * pow2(-600);
  // The first rounding of hi + lo to hi can only mislead the second one at
  // an exact tie of hi between two subnormals; lo then decides.
  if (lo != 0.0) {
    const double back = (s * pow2(600)) * pow2(-e - 600);
    const double d = t - back;                // exact
    const double half = pow2(-1075 - e);      // half a subnormal step, in t's units
    const double tiny = from_bits(1);         // 2^-1074
    if (d == half && lo > 0.0) return s + tiny;
    if (d == -half && lo < 0.0) return s - tiny;
  }
  return s;
}

}  // namespace tarsk::maths::detail
