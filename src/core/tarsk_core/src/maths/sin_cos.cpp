// tarsk::maths::sin, cos and sincos: reduction to [-pi/4, pi/4] (reduce_pi2)
// and the kernel of the quadrant. sincos runs the very same steps as sin and
// cos, once for both.

#include <cstdint>

#include <tarsk/maths.hpp>

#include "pi.hpp"
#include "reduce_pi2.hpp"
#include "trig_kernels.hpp"

namespace tarsk::maths {
namespace {

using detail::bits;
using detail::DD;
using detail::kAbsMask;
using detail::kPio4;

// Below these, sin(x) rounds to x and cos(x) to 1 (|x|^3/6 and x^2/2 are
// under half an ulp).
constexpr double kSinTiny = 0x1p-26;
constexpr double kCosTiny = 0x1p-27;

double round_dd(DD v) { return v.hi + v.lo; }

// sin(hi + lo + q pi/2); cos(hi + lo + q pi/2) is sin_quadrant(q + 1).
inline double sin_quadrant(double hi, double lo, int quadrant) {
  const double v = round_dd((quadrant & 1) != 0 ? detail::cos_kernel(hi, lo)
                                                : detail::sin_kernel(hi, lo));
  return (quadrant & 2) != 0 ? -v : v;
}

}  // namespace

double sin(double x) {
  const std::uint64_t a = bits(x) & kAbsMask;
  if (a < bits(kPio4)) {
    if (a < bits(kSinTiny)) return x;  // also keeps the sign of a zero
    return round_dd(detail::sin_kernel(x, 0.0));
  }
  if (a >= detail::kInfBits) return detail::quiet_nan();  // NaN and infinities
  const detail::ReducedAngle r = detail::reduce_pi2(x);
  return sin_quadrant(r.hi, r.lo, r.quadrant);
}

double cos(double x) {
  const std::uint64_t a = bits(x) & kAbsMask;
  if (a < bits(kPio4)) {
    if (a < bits(kCosTiny)) return 1.0;
    return round_dd(detail::cos_kernel(x, 0.0));
  }
  if (a >= detail::kInfBits) return detail::quiet_nan();
  const detail::ReducedAngle r = detail::reduce_pi2(x);
  return sin_quadrant(r.hi, r.lo, r.quadrant + 1);
}

SinCos sincos(double x) {
  const std::uint64_t a = bits(x) & kAbsMask;
  if (a < bits(kPio4)) {
    const double s = a < bits(kSinTiny) ? x : round_dd(detail::sin_kernel(x, 0.0));
    const double c = a < bits(kCosTiny) ? 1.0 : round_dd(detail::cos_kernel(x, 0.0));
    return {s, c};
  }
  if (a >= detail::kInfBits) return {detail::quiet_nan(), detail::quiet_nan()};
  const detail::ReducedAngle r = detail::reduce_pi2(x);
  return {sin_quadrant(r.hi, r.lo, r.quadrant), sin_quadrant(r.hi, r.lo, r.quadrant + 1)};
}

}  // namespace tarsk::maths
