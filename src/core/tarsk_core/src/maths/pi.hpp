#pragma once
// pi/4, pi/2 and pi for the trigonometric functions: the binary64 nearest,
// and pi/2 and pi also as hi + lo (lo the nearest binary64 to the rest).

#include "dd.hpp"

namespace tarsk::maths::detail {

inline constexpr double kPio4 = 0x1.921fb54442d18p-1;
inline constexpr DD kPio2 = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
inline constexpr DD kPi = {0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53};

}  // namespace tarsk::maths::detail
