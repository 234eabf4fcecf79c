// tarsk::maths::tanh: tanh |x| = u / (u + 2) with u = e^(2|x|) - 1 as a
// double-double and the quotient corrected once, so the result is within
// about 0.5 ulp; +-1 from |x| >= 20 on and x itself below 2^-27, where the
// correction x^3/3 is below a quarter ulp.

#include <tarsk/maths.hpp>

#include "dd.hpp"
#include "exp_kernel.hpp"

namespace tarsk::maths {

double tanh(double x) {
  using namespace detail;
  const std::uint64_t ax = bits(x) & kAbsMask;
  const bool neg = (bits(x) >> 63) != 0;
  if (ax < 0x3e40000000000000ULL) return x;  // |x| < 2^-27, +-0 included
  if (ax >= 0x4034000000000000ULL) {         // |x| >= 20: 1 - tanh < 2^-56
    if (ax > kInfBits) return quiet_nan();
    return neg ? -1.0 : 1.0;
  }
  const double a = from_bits(ax);
  const DD u = expm1_dd(a + a);
  const DD d0 = two_sum(2.0, u.hi);
  const DD d = fast_two_sum(d0.hi, d0.lo + u.lo);
  const double inv = 1.0 / d.hi;
  const double q = u.hi * inv;
  const DD qd = two_prod(q, d.hi);
  // u - q*d, exactly up to the last products; u.hi - qd.hi is exact (Sterbenz).
  const double rem = (((u.hi - qd.hi) - qd.lo) + u.lo) - q * d.lo;
  const double t = q + rem * inv;
  return neg ? -t : t;
}

}  // namespace tarsk::maths
