// Two doubles side by side give, lane by lane, the bits of the scalar
// operations they stand for: the approximate arc tangent the range scan
// places segments with, and the minimum, maximum, absolute value, sign
// copy and selection, with signed zeros, NaN, infinities and subnormals.

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <tarsk/race/approx_atan2.hpp>
#include <tarsk/race/lane_pair.hpp>
#include <tarsk/sim/rng.hpp>

namespace {

namespace lanes = tarsk::race::lanes;

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// Values that stress each operation: zeros of both signs, the axes' and
// diagonals' exact values, the extremes, and random ones.
std::vector<double> values() {
  constexpr double inf = std::numeric_limits<double>::infinity();
  std::vector<double> v = {0.0,  -0.0,   1.0,    -1.0,   0.5,   -2.0,  1e-300, -1e-300, 1e300,
                           -1e300, 4.9e-324, -4.9e-324, inf,  -inf,   3.0,   -3.0,  1.0 + 1e-16};
  tarsk::sim::Rng rng(3);
  for (int k = 0; k < 400; ++k) v.push_back(rng.uniform(-50.0, 50.0) * std::pow(10.0, k % 9 - 4));
  return v;
}

TEST(LanePair, ApproxAtan2IsTheScalarOneInEachLane) {
  const std::vector<double> v = values();
  for (std::size_t i = 0; i < v.size(); ++i) {
    for (std::size_t j = 0; j + 1 < v.size(); j += 2) {
      const lanes::Pair y = {v[i], v[j + 1]};
      const lanes::Pair x = {v[j], v[i]};
      const lanes::Pair a = lanes::approx_atan2(y, x);
      ASSERT_EQ(bits(a[0]), bits(tarsk::race::approx_atan2(v[i], v[j]))) << v[i] << " " << v[j];
      ASSERT_EQ(bits(a[1]), bits(tarsk::race::approx_atan2(v[j + 1], v[i])))
          << v[j + 1] << " " << v[i];
    }
  }
}

TEST(LanePair, ElementaryOperationsAreTheScalarOnes) {
  std::vector<double> v = values();
  v.push_back(std::numeric_limits<double>::quiet_NaN());
  v.push_back(-std::numeric_limits<double>::quiet_NaN());
  for (double a : v) {
    for (double b : v) {
      const lanes::Pair pa = {a, b}, pb = {b, a};
      const lanes::Pair mn = lanes::min(pa, pb), mx = lanes::max(pa, pb);
      ASSERT_EQ(bits(mn[0]), bits(std::min(a, b))) << a << " " << b;
      ASSERT_EQ(bits(mx[0]), bits(std::max(a, b))) << a << " " << b;
      ASSERT_EQ(bits(mn[1]), bits(std::min(b, a))) << a << " " << b;
      const lanes::Pair cs = lanes::copysign(pa, pb);
      ASSERT_EQ(bits(cs[0]), bits(std::copysign(a, b))) << a << " " << b;
      const lanes::Pair picked = lanes::pick(pa < pb, pa, pb);
      ASSERT_EQ(bits(picked[0]), bits(a < b ? a : b)) << a << " " << b;
    }
    ASSERT_EQ(bits(lanes::abs(lanes::both(a))[1]), bits(std::fabs(a))) << a;
  }
  for (double a : {0.0, -0.0, 0.5, -0.5, 1.0, -1.0, 4096.0, -1.0 + 1e-16, 4095.999999}) {
    ASSERT_EQ(lanes::trunc(lanes::both(a))[0], std::trunc(a)) << a;
  }
}

}  // namespace
