// tarsk::maths::atan: atan(x) for |x| <= 1, pi/2 - atan(1/x) above
// (atan_kernel.hpp).

#include <cstdint>

#include <tarsk/maths.hpp>

#include "atan_kernel.hpp"
#include "pi.hpp"

namespace tarsk::maths {
namespace {

using detail::bits;
using detail::DD;
using detail::kPio2;

// Below kAtanTiny atan(x) rounds to x (|x|^3/3 is under half an ulp); from
// kAtanHuge on it rounds to pi/2 (pi/2 - 1/x is within half an ulp of it).
constexpr double kAtanTiny = 0x1p-27;
constexpr double kAtanHuge = 0x1p56;

}  // namespace

double atan(double x) {
  const std::uint64_t a = bits(x) & detail::kAbsMask;
  const bool negative = a != bits(x);
  const double ax = detail::from_bits(a);
  double r;
  if (a < bits(kAtanTiny)) {
    return x;  // also keeps the sign of a zero
  } else if (a <= bits(1.0)) {
    const DD v = detail::atan_ratio(ax, 1.0, 1.0);
    r = v.hi + v.lo;
  } else if (a < bits(kAtanHuge)) {
    // atan(x) = pi/2 - atan(1/x)
    r = detail::add_signed(kPio2, -1.0, detail::atan_ratio(1.0, ax, 1.0 / ax));
  } else if (a <= detail::kInfBits) {
    r = kPio2.hi;
  } else {
    return detail::quiet_nan();
  }
  return negative ? -r : r;
}

}  // namespace tarsk::maths
