// tarsk::maths::tanh, within about 0.5 ulp:
// - |x| < 2^-27: x itself (the correction x^3/3 is below a quarter ulp);
// - |x| < 1/8: x + x^3 * T(x^2), T fitted by tools/maths/fit_log_exp.py;
// - |x| < 20: 1 - 2/(e^(2|x|) + 1) with e^(2|x|) + 1 as a double-double and
//   the quotient corrected once;
// - beyond: +-1 (1 - tanh|x| < 2^-56).

#include <tarsk/maths.hpp>

#include "dd.hpp"
#include "exp_kernel.hpp"
#include "log_exp_data.hpp"

namespace tarsk::maths {

double tanh(double x) {
  using namespace detail;
  const std::uint64_t ax = bits(x) & kAbsMask;
  const bool neg = (bits(x) >> 63) != 0;
  if (ax < 0x3e40000000000000ULL) return x;  // |x| < 2^-27, +-0 included
  if (ax >= 0x4034000000000000ULL) {         // |x| >= 20
    if (ax > kInfBits) return quiet_nan();
    return neg ? -1.0 : 1.0;
  }
  const double a = from_bits(ax);
  double t;
  if (a < kTanhBound) {
    const double w = a * a;
    const double p =
        kTanhT[0] + w * (kTanhT[1] + w * (kTanhT[2] + w * (kTanhT[3] + w * (kTanhT[4] + w * kTanhT[5]))));
    t = a + (a * w) * p;
  } else {
    // E + 1 = d.hi + d_lo, E = e^(2a) = 2^m (e.hi + e.lo) >= e^(1/4).
    const ExpParts e = exp_parts_precise(a + a);
    const double s = pow2(e.m);
    const DD d0 = fast_two_sum(s * e.hi, 1.0);  // s * e.hi is exact and >= 1
    const DD d = fast_two_sum(d0.hi, d0.lo + s * e.lo);
    const double d_lo = d.lo;
    // 2 / (E + 1) = q + z_lo: q has 26 bits so that q * d.hi is exact in two
    // pieces, and 2 - q * head(d.hi) is exact (Sterbenz).
    const double inv = 1.0 / d.hi;
    const double q = head26(2.0 * inv);
    const double dh = head26(d.hi);
    const double rem = ((2.0 - q * dh) - q * (d.hi - dh)) - q * d_lo;
    const double z_lo = rem * inv;
    const DD one_minus_q = fast_two_sum(1.0, -q);  // q < 0.89
    t = one_minus_q.hi + (one_minus_q.lo - z_lo);
  }
  return neg ? -t : t;
}

}  // namespace tarsk::maths
