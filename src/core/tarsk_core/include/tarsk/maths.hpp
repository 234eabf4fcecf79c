#pragma once
// tarsk::maths: the project's own elementary functions, one per C library
// function the core and the orchestration layer call, with the same
// signature and the same special values (C99 Annex F).
//
// Contract, for every function here:
// - built only from operations IEEE 754 binary64 rounds the same everywhere
//   (+ - * /, sqrt, comparisons, conversions, bit manipulation); no libm
//   call, no long double, no fused multiply-add, no platform-dependent table;
//   so the result is the same bits on every IEEE 754 machine, compiler and
//   optimisation level;
// - at most 1 ulp from the exact result over the whole binary64 domain;
// - expects round-to-nearest with subnormals honoured (no flush-to-zero);
// - pure: no errno, no global state; a value computed together with another
//   (a sine with its cosine) has the same bits as when computed alone.

namespace tarsk::maths {

double sin(double x);
double cos(double x);
double tan(double x);
double atan(double x);
double atan2(double y, double x);
double pow(double x, double y);
double hypot(double x, double y);
double tanh(double x);
double log(double x);

// Sine and cosine of one angle from one argument reduction, for callers that
// need both. Each result has the same bits as sin(x) and cos(x).
struct SinCos {
  double sin;
  double cos;
};
SinCos sincos(double x);

}  // namespace tarsk::maths
