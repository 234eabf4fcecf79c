// tarsk::maths::pow: x^y = e^(y log x), with log x as a double-double
// (relative error about 2^-67) so that y log x keeps about 2^-60 absolute
// accuracy up to the overflow threshold, and e^t from the table-driven
// kernel; the result is within about 0.52 ulp. The special values follow
// C99 Annex F (F.9.4.4).

#include <tarsk/maths.hpp>

#include "dd.hpp"
#include "exp_kernel.hpp"
#include "log_kernel.hpp"
#include "scale.hpp"

namespace tarsk::maths {
namespace {

using namespace detail;

// sign * x^y for finite x > 0 and finite y != 0.
double pow_positive(double x, double y, double sign) {
  const DD l = log_dd(x);
  if (l.hi == 0.0) return sign;  // x == 1
  const double t_hi = y * l.hi;
  if ((bits(t_hi) & kAbsMask) > bits(708.0)) {
    // e^709.79 > DBL_MAX and e^-745.14 < 2^-1075: certain overflow and
    // underflow; between them the kernel decides.
    if (t_hi > 709.79) return sign * infinity();
    if (t_hi < -745.14) return sign * 0.0;
  }
  // |t_hi| <= 746 and |log x| >= 2^-54 keep |y| < 2^64: the split is safe.
  const DD t = two_prod(y, l.hi);
  const ExpParts e = exp_parts(t.hi, t.lo + y * l.lo);
  if (e.m > -1022 && e.m < 1024) return sign * ((e.hi + e.lo) * pow2(e.m));
  const DD v = fast_two_sum(e.hi, e.lo);
  return sign * scale_round(v.hi, v.lo, e.m);
}

enum class Parity { kNotInteger, kOdd, kEven };

// Whether finite y != 0 is an integer, and which.
Parity parity(std::uint64_t iy) {
  const int e = static_cast<int>((iy >> 52) & 0x7ff) - 1023;
  if (e < 0) return Parity::kNotInteger;
  if (e > 52) return Parity::kEven;
  const std::uint64_t below_one = (std::uint64_t{1} << (52 - e)) - 1;
  if ((iy & below_one) != 0) return Parity::kNotInteger;
  if (e == 0) return Parity::kOdd;  // y == +-1
  return ((iy >> (52 - e)) & 1) != 0 ? Parity::kOdd : Parity::kEven;
}

double pow_special(double x, double y) {
  const std::uint64_t ix = bits(x);
  const std::uint64_t iy = bits(y);
  const std::uint64_t ax = ix & kAbsMask;
  const std::uint64_t ay = iy & kAbsMask;
  constexpr std::uint64_t kOneBits = 0x3ff0000000000000ULL;
  if (ay == 0) return 1.0;           // x^+-0 == 1, even for NaN x
  if (ix == kOneBits) return 1.0;    // 1^y == 1, even for NaN y
  if (ax > kInfBits || ay > kInfBits) return quiet_nan();
  const bool y_neg = (iy >> 63) != 0;
  if (ay == kInfBits) {
    if (ax == kOneBits) return 1.0;  // (-1)^+-inf == 1
    return ((ax > kOneBits) != y_neg) ? infinity() : 0.0;
  }
  // y finite and nonzero from here on.
  const bool x_neg = (ix >> 63) != 0;
  const Parity py = parity(iy);
  const double sign = (x_neg && py == Parity::kOdd) ? -1.0 : 1.0;
  if (ax == 0) return sign * (y_neg ? infinity() : 0.0);
  if (ax == kInfBits) return sign * (y_neg ? 0.0 : infinity());
  if (x_neg && py == Parity::kNotInteger) return quiet_nan();
  return pow_positive(from_bits(ax), y, sign);
}

}  // namespace

double pow(double x, double y) {
  const std::uint64_t ix = bits(x);
  const std::uint64_t ay = bits(y) & kAbsMask;
  // Common case: x finite and > 0, y finite and != 0.
  if (ix - 1 < kInfBits - 1 && ay - 1 < kInfBits - 1) return pow_positive(x, y, 1.0);
  return pow_special(x, y);
}

}  // namespace tarsk::maths
