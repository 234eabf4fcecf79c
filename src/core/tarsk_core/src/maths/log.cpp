// tarsk::maths::log: the natural logarithm, from the double-double kernel.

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
  return log_dd(x).hi;
}

}  // namespace tarsk::maths
