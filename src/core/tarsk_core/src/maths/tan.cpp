// tarsk::maths::tan: reduction to [-pi/4, pi/4] (reduce_pi2), then
// sin(r) / cos(r), or -cos(r) / sin(r) in the odd quadrants, divided in
// double-double from the kernels' unrounded head + tail, so that only the
// last rounding is a full half ulp.

#include <cstdint>

#include <tarsk/maths.hpp>

#include "pi.hpp"
#include "reduce_pi2.hpp"
#include "trig_kernels.hpp"

namespace tarsk::maths {
namespace {

using detail::bits;
using detail::DD;
using detail::kPio4;

// Below this, tan(x) rounds to x (|x|^3/3 is under half an ulp).
constexpr double kTanTiny = 0x1p-28;

// (n.hi + n.lo) / (d.hi + d.lo), rounded; both normalised (|lo| below
// half an ulp of hi) and d.hi far from zero. One division, for a
// reciprocal; the quotient's error is taken back from the exact remainder.
double divide(DD n, DD d) {
  const double inv = 1.0 / d.hi;
  const double q = n.hi * inv;
  const DD qd = detail::exact_product(q, d.hi);
  const double rem = (((n.hi - qd.hi) - qd.lo) + n.lo) - q * d.lo;  // n - q d
  return q + rem * inv;
}

}  // namespace

double tan(double x) {
  const std::uint64_t a = bits(x) & detail::kAbsMask;
  if (a < bits(kTanTiny)) return x;  // also keeps the sign of a zero
  if (a >= detail::kInfBits) return detail::quiet_nan();
  const detail::ReducedAngle r =
      a < bits(kPio4) ? detail::ReducedAngle{x, 0.0, 0} : detail::reduce_pi2(x);
  const DD s = detail::sin_kernel(r.hi, r.lo);
  const DD c = detail::cos_kernel(r.hi, r.lo);
  const DD sn = detail::fast_two_sum(s.hi, s.lo);
  const DD cn = detail::fast_two_sum(c.hi, c.lo);
  if ((r.quadrant & 1) != 0) return divide({-cn.hi, -cn.lo}, sn);
  return divide(sn, cn);
}

}  // namespace tarsk::maths
