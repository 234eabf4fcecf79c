// tarsk::maths::pow: x^y = e^(y log x), with log x as a double-double so
// that y log x keeps about 2^-58 absolute accuracy up to the overflow
// threshold, and e^t from the table-driven kernel; the result is within
// about 0.51 ulp. The special values follow C99 Annex F (F.9.4.4).

#include <tarsk/maths.hpp>

#include "dd.hpp"
#include "exp_kernel.hpp"
#include "log_kernel.hpp"
#include "scale.hpp"

namespace tarsk::maths {
namespace {

using namespace detail;

// sign * x^y for finite x > 0 and finite y != 0.
[[gnu::always_inline]] inline double pow_positive(double x, double y, double sign) {
  // |y| < 64: log x to 2^-68 absolute is enough (y log x to 2^-62);
  // otherwise log x to 2^-67 relative (y log x to 2^-58 below overflow).
  const DD l = (bits(y) & kAbsMask) < 0x4050000000000000ULL ? log_abs(x) : log_dd(x);
  if (l.hi == 0.0) return sign;  // x == 1
  const double t = y * l.hi;
  if ((bits(t) & kAbsMask) > 0x4086200000000000ULL) {  // |t| > 708
    // e^709.79 > DBL_MAX and e^-745.14 < 2^-1075: certain overflow and
    // underflow; between them the kernel decides.
    if (t > 709.79) return sign * infinity();
    if (t < -745.14) return sign * 0.0;
  }
  // y * (hi + lo) = t_hi + t_lo with t_hi the exact product of 26-bit
  // heads; |t_lo| < 2^-10 (2^-25 |t|, and |y| < 64 times log_abs's |lo| <
  // 2^-16), within the exp kernel's reach.
  const double yh = head26(y);
  const double lh = head26(l.hi);
  const double t_hi = yh * lh;
  const double t_lo = (y - yh) * lh + y * ((l.hi - lh) + l.lo);
  const ExpParts e = exp_parts(t_hi, t_lo);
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
