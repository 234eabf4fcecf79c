// tarsk::maths::log: the natural logarithm, from the kernel that keeps an
// absolute error below 2^-70 for |log x| >= 2^-9: relative error below
// about 2^-60 everywhere, because next to 1 (no table term) the only
// rounded term is the tail r^2 (-1/2 + r P(r)), below 2^-8 |r|.

#include <tarsk/maths.hpp>

#include "dd.hpp"
#include "log_kernel.hpp"

namespace tarsk::maths {

double log(double x) {
  using namespace detail;
  const std::uint64_t ix = bits(x);
  if (ix - 1 >= kInfBits - 1) {  // +-0, negative, +inf or NaN
    if ((ix & kAbsMask) == 0) return -infinity();
    if (ix == kInfBits) return x;
    return quiet_nan();
  }
  const DD l = log_abs(x);
  return l.hi + l.lo;
}

}  // namespace tarsk::maths
