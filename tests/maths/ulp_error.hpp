#pragma once
// The error of a result in ulps of an exact value given as hi + lo, for the
// maths unit tests whose reference values are tabulated that way.

#include <algorithm>
#include <cmath>

namespace maths_test {

// Error of got in ulps of the exact value hi + lo (|lo| <= ulp(hi) / 2):
// the ulp of the binade the exact value lies in, 2^-1074 for subnormals
// and for an exact value that rounds to zero (hi == 0).
inline double ulp_error(double got, double hi, double lo) {
  int e = -1074 + 53;
  if (hi != 0.0) {
    std::frexp(hi, &e);  // |hi| in [2^(e-1), 2^e)
    // A power of two with the exact value below it sits in the binade below.
    if (std::fabs(std::ldexp(hi, 1 - e)) == 1.0 && (lo < 0) != (hi < 0) && lo != 0) --e;
  }
  const double ulp = std::ldexp(1.0, std::max(e - 53, -1074));
  return std::fabs(((got - hi) - lo) / ulp);
}

}  // namespace maths_test
