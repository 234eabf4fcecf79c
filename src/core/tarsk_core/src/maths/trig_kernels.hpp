#pragma once
// Sine and cosine of a reduced argument r = hi + lo, |r| <= pi/4 + 1e-3,
// each as an unevaluated sum head + tail (|tail| well below |head|): sin
// and cos round it, tan divides one by the other in double-double.
//
// Minimax polynomials in z = hi^2 (Remez exchange, J.-M. Muller,
// "Elementary Functions", ch. 3), fitted by tools/maths/fit_trig.py with the
// leading coefficient fixed at its rounded Taylor value; relative error of
// the kernels about 2^-61.

#include "dd.hpp"

namespace tarsk::maths::detail {

// sin(r) = r + r^3 S(r^2)
inline constexpr double kSin1 = -0x1.5555555555555p-3;
inline constexpr double kSin2 = 0x1.1111111111067p-7;
inline constexpr double kSin3 = -0x1.a01a019ffdcdep-13;
inline constexpr double kSin4 = 0x1.71de3a32cd1b3p-19;
inline constexpr double kSin5 = -0x1.ae642b1059e6fp-26;
inline constexpr double kSin6 = 0x1.6108df9175097p-33;
inline constexpr double kSin7 = -0x1.9f89a4b466056p-41;

// cos(r) = 1 - r^2/2 + r^4 C(r^2)
inline constexpr double kCos1 = 0x1.5555555555555p-5;
inline constexpr double kCos2 = -0x1.6c16c16c162fap-10;
inline constexpr double kCos3 = 0x1.a01a019e3519fp-16;
inline constexpr double kCos4 = -0x1.27e4f90684e69p-22;
inline constexpr double kCos5 = 0x1.1eea88f2924cfp-29;
inline constexpr double kCos6 = -0x1.8ff9bda0e183bp-37;

// sin(hi + lo) = hi + r^3 S(r^2) + lo cos(hi), to first order in lo. The
// leading term of r^3 S, -r^3/6, is a tenth of the result, so it is formed
// almost exactly: h = hi cut to 16 significant bits has an exact cube (48
// bits), and -1/6 = kSixthHi + kSixthLo with kSixthHi of 5 bits, so
// kSixthHi h^3 is exact and is added to hi with Fast2Sum; what is left (the
// cube's remainder, kSixthLo h^3 and the higher terms) is small enough to
// take in plain arithmetic.
inline constexpr double kSixthHi = -0x1.5p-3;
inline constexpr double kSixthLo = kSin1 - kSixthHi;  // exact

inline DD sin_kernel(double hi, double lo) {
  const double h = from_bits(bits(hi) & 0xFFFFFFE000000000ULL);  // 16 bits
  const double l = hi - h;                                       // exact
  const double h2 = h * h;                                       // exact
  const double h3 = h2 * h;                                      // exact
  const double cube_rest = l * (3.0 * h * hi + l * l);  // hi^3 - h^3
  const double z = hi * hi;
  const double p = kSin2 + z * (kSin3 + z * (kSin4 + z * (kSin5 + z * (kSin6 + z * kSin7))));
  const double rest =
      ((kSixthLo * h3 + kSin1 * cube_rest) + (z * hi) * (z * p)) + lo * (1.0 - 0.5 * z);
  const DD head = fast_two_sum(hi, kSixthHi * h3);
  return {head.hi, head.lo + rest};
}

// cos(hi + lo) = (1 - hi^2/2) + r^4 C(r^2) - lo sin(hi), sin(hi) taken as
// hi (1 - hi^2/6). The two leading terms are formed almost exactly, like
// sin's cube: h = hi cut to 12 bits has an exact square (24 bits) and
// fourth power (48 bits); 1 - h^2/2 is rounded once and its rounding error
// carried into the tail; hi^2 - h^2 = (hi - h)(hi + h) is a 2^-11 share of
// hi^2, taken in plain arithmetic; and kCos1 = 1/24 = kTwentyFourthHi +
// kTwentyFourthLo with kTwentyFourthHi of 5 bits, so that
// kTwentyFourthHi h^4 is exact.
inline constexpr double kTwentyFourthHi = 0x1.5p-5;
inline constexpr double kTwentyFourthLo = kCos1 - kTwentyFourthHi;  // exact

inline DD cos_kernel(double hi, double lo) {
  const double h = from_bits(bits(hi) & 0xFFFFFE0000000000ULL);  // 12 bits
  const double h2 = h * h;                                       // exact
  const double half = 0.5 * h2;
  const double head = 1.0 - half;
  const double square_rest = (hi - h) * (hi + h);  // hi^2 - h^2
  const double z = hi * hi;
  const double h4 = h2 * h2;  // exact
  const double fourth_rest = square_rest * (z + h2);  // hi^4 - h^4
  const double p = kCos2 + z * (kCos3 + z * (kCos4 + z * (kCos5 + z * kCos6)));
  const double small = ((kTwentyFourthLo * h4 + kCos1 * fourth_rest) + (z * z) * (z * p)) -
                       (hi * lo) * (1.0 + kSin1 * z);
  const double tail =
      ((((1.0 - head) - half) - 0.5 * square_rest) + kTwentyFourthHi * h4) + small;
  return {head, tail};
}

}  // namespace tarsk::maths::detail
