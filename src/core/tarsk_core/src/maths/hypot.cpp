// tarsk::maths::hypot: sqrt(x^2 + y^2) without undue overflow or underflow.
//
// The sum of squares is formed as a double-double (to about 2^-103), its
// square root is rounded once by the sqrt instruction and corrected by one
// Newton step on the double-double, so the result is within about 0.5 ulp.
// Operands are scaled by a power of two first when their squares would leave
// the range where that is exact; the scale is undone with one rounding.

#include <tarsk/maths.hpp>

#include "dd.hpp"
#include "scale.hpp"

namespace tarsk::maths {

double hypot(double x, double y) {
  using namespace detail;
  std::uint64_t ax = bits(x) & kAbsMask;
  std::uint64_t ay = bits(y) & kAbsMask;
  if (ax < ay) {
    const std::uint64_t t = ax;
    ax = ay;
    ay = t;
  }
  // Now |x| >= |y| with x, y their absolute values (NaN sorts above inf).
  if (ax >= kInfBits) {
    if (ax == kInfBits || ay == kInfBits) return infinity();  // even with a NaN
    return quiet_nan();
  }
  double a = from_bits(ax);
  double b = from_bits(ay);
  if (ay == 0) return a;
  const int ea = static_cast<int>(ax >> 52);
  const int eb = static_cast<int>(ay >> 52);
  // b < 2^-54 a: b^2/(2a) is below a quarter ulp of a.
  if (ea - eb > 54) return a + b;

  int n = 0;  // the result is hypot(a, b) * 2^n after scaling
  if (ea > 1023 + 500) {
    a *= 0x1p-600;
    b *= 0x1p-600;
    n = 600;
  } else if (ea < 1023 - 450) {
    if (ea == 0) {  // subnormal: both are multiples of 2^-1074, scaling is exact
      a = (a * 0x1p550) * 0x1p550;
      b = (b * 0x1p550) * 0x1p550;
      n = -1100;
    } else {
      a *= 0x1p600;
      b *= 0x1p600;
      n = -600;
    }
  }
  const DD a2 = square_dd(a);
  const DD b2 = square_dd(b);
  const DD s = fast_two_sum(a2.hi, b2.hi);
  const double s_lo = (s.lo + a2.lo) + b2.lo;  // s.hi + s_lo = a^2 + b^2 to 2^-103
  const double r = sqrt_rn(s.hi);
  const double half_inv_r = r * (0.5 / s.hi);  // 1/(2r), alongside the square root
  const DD rr = square_dd(r);
  // sqrt(s) = r + (s - r^2) / (2r) + O(ulp^2); s.hi - rr.hi is exact.
  const double d = (((s.hi - rr.hi) - rr.lo) + s_lo) * half_inv_r;
  if (n == 0) return r + d;
  const DD v = fast_two_sum(r, d);
  if (n > 0) return v.hi * 0x1p600;  // exact, or overflow to inf
  return scale_round(v.hi, v.lo, n);
}

}  // namespace tarsk::maths
