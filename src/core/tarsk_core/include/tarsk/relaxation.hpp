#pragma once

#include <cmath>

namespace tarsk {

// Rate of the lagged slip angle: it relaxes over one relaxation length of
// rolling, in either direction, and freezes when the patch does not roll.
inline double relaxation_rate(double alpha, double alpha_lag, double vx, double sigma) {
  return (std::fabs(vx) / sigma) * (alpha - alpha_lag);
}

}  // namespace tarsk
