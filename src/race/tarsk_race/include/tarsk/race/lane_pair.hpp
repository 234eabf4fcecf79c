#pragma once
// Two doubles side by side, in the compiler's vector extension (GCC and
// Clang; SSE2 on x86-64, NEON on aarch64): each lane gets the IEEE
// operation its scalar form would, in the same order and with the same
// rounding (no contraction: the build's -ffp-contract=off holds for vector
// operations too), so a loop over lanes gives the scalar loop's bits. A
// comparison gives a mask per lane (all ones or zero).

#include <cstdint>
#include <cstring>

#include <tarsk/race/approx_atan2.hpp>

namespace tarsk::race::lanes {

using Pair = double __attribute__((vector_size(16)));
using Mask = std::int64_t __attribute__((vector_size(16)));

inline Pair both(double v) { return Pair{v, v}; }
inline Pair load(const double* p) {
  Pair v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline void store(double* p, Pair v) { std::memcpy(p, &v, sizeof v); }
inline void store(std::int64_t* p, Mask v) { std::memcpy(p, &v, sizeof v); }

// Per lane: a where mask is set, else b (the scalar mask ? a : b).
// (The vector select, which the compiler keeps in vector registers; the
// same bits written as and-or it may take apart into scalar moves.)
inline Pair pick(Mask mask, Pair a, Pair b) { return mask ? a : b; }
// std::fabs and std::copysign per lane.
inline Pair abs(Pair a) {
  const Mask sign = {INT64_MIN, INT64_MIN};
  return reinterpret_cast<Pair>(reinterpret_cast<Mask>(a) & ~sign);
}
inline Pair copysign(Pair magnitude, Pair sign_of) {
  const Mask sign = {INT64_MIN, INT64_MIN};
  return reinterpret_cast<Pair>((reinterpret_cast<Mask>(magnitude) & ~sign) |
                                (reinterpret_cast<Mask>(sign_of) & sign));
}
// std::min(a, b) and std::max(a, b) per lane, NaN and signed zeros as they
// treat them: (b < a) ? b : a, and (a < b) ? b : a.
inline Pair min(Pair a, Pair b) { return pick(b < a, b, a); }
inline Pair max(Pair a, Pair b) { return pick(a < b, b, a); }
// The integer part, rounded toward zero (a value within +-2^63).
inline Pair trunc(Pair a) { return __builtin_convertvector(__builtin_convertvector(a, Mask), Pair); }

// approx_atan2 per lane, operation for operation.
inline Pair approx_atan2(Pair y, Pair x) {
  const Pair zero = both(0.0), one = both(1.0);
  const Pair ax = abs(x);
  const Pair ay = abs(y);
  const Pair hi = pick(ax > ay, ax, ay);
  const Pair lo = pick(ax > ay, ay, ax);
  const Pair z = pick(hi > zero, lo / hi, zero);
  const Pair z2 = z * z;
  Pair a = z * (both(0.9998660) +
                (z2 * (both(-0.3302995) +
                       (z2 * (both(0.1801410) + (z2 * (both(-0.0851330) + (z2 * both(0.0208351)))))))));
  const Pair steep = pick(ay > ax, one, zero);
  a = a + (steep * (both(1.5707963267948966) - (both(2.0) * a)));
  const Pair back = pick(x < zero, one, zero);
  a = a + (back * (both(kPi) - (both(2.0) * a)));
  return copysign(a, y);
}

}  // namespace tarsk::race::lanes
