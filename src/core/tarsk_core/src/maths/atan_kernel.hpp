#pragma once
// The arctangent of a double-double u in [0, 1], shared by atan and atan2.
//
// atan(u) = atan(c) + atan(t), t = (u - c) / (1 + u c), for c = k/16 the
// point of a table next to u (J.-M. Muller, "Elementary Functions", ch. 6:
// table-based reduction); |t| <= 1/32, where a short minimax polynomial
// (Remez, fitted by tools/maths/fit_trig.py) is good to 2^-61. u - c is
// exact, u c is formed exactly (c has 5 bits) and t is divided in
// double-double, so that the result is a double-double good to about 2^-60.

#include "dd.hpp"

namespace tarsk::maths::detail {

// atan(t) = t + t^3 A(t^2), |t| <= 1/32
inline constexpr double kAtan1 = -0x1.5555555555555p-2;
inline constexpr double kAtan2 = 0x1.99999998b2a52p-3;
inline constexpr double kAtan3 = -0x1.2492381a5b3a2p-3;
inline constexpr double kAtan4 = 0x1.c65452defa4f6p-4;

// atan(k/16), k = 0..16, as hi + lo
inline constexpr double kAtanOfK16[17][2] = {
    {0x0.0p+0, 0x0.0p+0},
    {0x1.ff55bb72cfdeap-5, -0x1.c934d86d23f1dp-60},
    {0x1.fd5ba9aac2f6ep-4, -0x1.cd37686760c17p-59},
    {0x1.7b97b4bce5b02p-3, 0x1.347b0b4f881cap-58},
    {0x1.f5b75f92c80ddp-3, 0x1.8ab6e3cf7afbdp-57},
    {0x1.362773707ebccp-2, -0x1.963a544b672d8p-57},
    {0x1.6f61941e4def1p-2, -0x1.c63aae6f6e918p-56},
    {0x1.a64eec3cc23fdp-2, -0x1.24dec1b50b7ffp-56},
    {0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {0x1.0657e94db30d0p-1, -0x1.d5b495f6349e6p-56},
    {0x1.1e00babdefeb4p-1, -0x1.928df287a668fp-58},
    {0x1.345f01cce37bbp-1, 0x1.1021137c71102p-55},
    {0x1.4978fa3269ee1p-1, 0x1.2419a87f2a458p-56},
    {0x1.5d58987169b18p-1, 0x1.0028e4bc5e7cap-57},
    {0x1.700a7c5784634p-1, -0x1.8c34d25aadef6p-56},
    {0x1.819d0b7158a4dp-1, -0x1.bf76229d3b917p-56},
    {0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
};

// atan(uh + ul) for uh in [0, 1], |ul| <= ulp(uh) / 2, as hi + lo.
inline DD atan_unit(double uh, double ul) {
  const int k = static_cast<int>(uh * 16.0 + 0.5);
  const double c = k * 0.0625;
  const DD num = two_sum(uh - c, ul);  // u - c; uh - c is exact (Sterbenz)
  const DD us = split(uh);
  const DD den0 = fast_two_sum(1.0, us.hi * c);           // both products
  const double den_lo = den0.lo + (us.lo * c + ul * c);  // us.lo c is exact too
  const DD den = fast_two_sum(den0.hi, den_lo);
  const double th = num.hi / den.hi;
  const DD q = two_prod(th, den.hi);
  const double tl = ((((num.hi - q.hi) - q.lo) + num.lo) - th * den.lo) / den.hi;
  const double z = th * th;
  const double poly = th * z * (kAtan1 + z * (kAtan2 + z * (kAtan3 + z * kAtan4)));
  const DD s = two_sum(kAtanOfK16[k][0], th);
  return {s.hi, s.lo + (kAtanOfK16[k][1] + (tl + poly))};
}

// k + sign a, rounded once, for k = 0, pi/2 or pi as hi + lo and sign = +-1.
inline double add_signed(DD k, double sign, DD a) {
  const DD s = two_sum(k.hi, sign * a.hi);
  return s.hi + (s.lo + (k.lo + sign * a.lo));
}

}  // namespace tarsk::maths::detail
