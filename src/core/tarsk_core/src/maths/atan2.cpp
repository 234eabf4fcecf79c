// tarsk::maths::atan2: the special values of C99 Annex F, then
// atan2(y, x) = k + sign atan(u) with u = min(|x|,|y|) / max(|x|,|y|) in
// [0, 1] (atan_kernel.hpp), k in {0, pi/2, pi} by the octant, and the sign
// of y.

#include <cstdint>

#include <tarsk/maths.hpp>

#include "atan_kernel.hpp"
#include "pi.hpp"

namespace tarsk::maths {
namespace {

using detail::bits;
using detail::DD;
using detail::kPi;
using detail::kPio2;
using detail::kPio4;

constexpr DD kZero = {0.0, 0.0};
constexpr double k3Pio4 = 0x1.2d97c7f3321d2p+1;
// Below this, atan(u) rounds as u does.
constexpr double kRatioTiny = 0x1p-60;

double with_sign_of(double magnitude, double y) {
  return detail::from_bits(bits(magnitude) | (bits(y) & ~detail::kAbsMask));
}

}  // namespace

double atan2(double y, double x) {
  const std::uint64_t ya = bits(y) & detail::kAbsMask;
  const std::uint64_t xa = bits(x) & detail::kAbsMask;
  if (ya > detail::kInfBits || xa > detail::kInfBits) return detail::quiet_nan();
  const bool x_negative = xa != bits(x);  // -0 counts: atan2(+-0, -0) = +-pi
  if (ya == 0) return with_sign_of(x_negative ? kPi.hi : 0.0, y);
  if (xa == detail::kInfBits) {
    if (ya == detail::kInfBits) return with_sign_of(x_negative ? k3Pio4 : kPio4, y);
    return with_sign_of(x_negative ? kPi.hi : 0.0, y);
  }
  if (xa == 0 || ya == detail::kInfBits) return with_sign_of(kPio2.hi, y);

  // Both finite and non-zero. Octant: u = num / den in [0, 1].
  double num = detail::from_bits(ya);
  double den = detail::from_bits(xa);
  DD k = x_negative ? kPi : kZero;
  double sign = x_negative ? -1.0 : 1.0;
  if (ya > xa) {
    num = detail::from_bits(xa);
    den = detail::from_bits(ya);
    k = kPio2;
    sign = -sign;
  }
  double r;
  if (num < kRatioTiny * den) {  // no overflow: num <= den
    r = detail::add_signed(k, sign, {num / den, 0.0});
  } else {
    // Powers of two, exact: den into [2^-900, 2^900] (num stays normal,
    // as num / den >= 2^-60 unless den was below 2^-1000).
    if (den > 0x1p900) {
      num *= 0x1p-600;
      den *= 0x1p-600;
    } else if (den < 0x1p-900) {
      num *= 0x1p600;
      den *= 0x1p600;
    }
    r = detail::add_signed(k, sign, detail::atan_ratio(num, den, 1.0 / den));
  }
  return with_sign_of(r, y);
}

}  // namespace tarsk::maths
