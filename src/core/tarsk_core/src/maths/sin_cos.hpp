#pragma once
// Sine and cosine of one angle from one argument reduction, for callers that
// need both. Each result has the same bits as tarsk::maths::sin(x) and
// tarsk::maths::cos(x).

namespace tarsk::maths {

struct SinCos {
  double sin;
  double cos;
};

SinCos sincos(double x);

}  // namespace tarsk::maths
