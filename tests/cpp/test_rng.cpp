// SplitMix64 words, the uniform and polar-normal draws, and seed derivation.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include <tarsk/libm.hpp>
#include <tarsk/sim/rng.hpp>

namespace tarsk::sim {
namespace {

constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

TEST(Rng, PublishedSplitMix64SequenceForSeedZero) {
  const std::uint64_t expected[] = {0xE220A8397B1DCDAFull, 0x6E789E6AA1B965F4ull,
                                    0x06C45D188009454Full, 0xF88BB8A8724C81ECull};
  Rng r(0);
  for (std::uint64_t i = 0; i < 4; ++i) {
    EXPECT_EQ(r.next_u64(), expected[i]) << "word " << i;
    EXPECT_EQ(derive_seed(0, i), expected[i]) << "stream " << i;
  }
}

TEST(Rng, DeriveSeedIsTheWordOfAFreshStream) {
  EXPECT_EQ(derive_seed(42, 0), 0xBDD732262FEB6E95ull);
  for (std::uint64_t master : {42ull, 20260801ull, ~0ull, ~0ull - 5}) {
    Rng r(master);
    for (std::uint64_t i = 0; i < 5; ++i) EXPECT_EQ(derive_seed(master, i), r.next_u64());
  }
}

TEST(Rng, StateIsTheCounter) {
  Rng r(7);
  EXPECT_EQ(r.state(), 7u);
  r.next_u64();
  EXPECT_EQ(r.state(), 7u + kGolden);
  // Wrap-around near 2^64 is valid.
  Rng w(~0ull);
  w.next_u64();
  EXPECT_EQ(w.state(), kGolden - 1);
}

TEST(Rng, UniformIsTheTop53BitsScaled) {
  Rng r(123);
  Rng words(123);
  for (int i = 0; i < 1000; ++i) {
    const double u = r.uniform();
    EXPECT_EQ(u, static_cast<double>(words.next_u64() >> 11) / 9007199254740992.0);
    EXPECT_GE(u, 0.0);
    EXPECT_LT(u, 1.0);
  }
  // The largest 53-bit value maps just below 1.0, never onto it.
  EXPECT_LT(static_cast<double>((~0ull) >> 11) * 0x1.0p-53, 1.0);
}

TEST(Rng, RangedUniformIsRoundedStepByStep) {
  Rng r(5), ref(5);
  for (int i = 0; i < 100; ++i) {
    const double u = ref.uniform();
    volatile double span = 7.25 - -3.5;  // each operation rounded on its own
    volatile double prod = u * span;
    EXPECT_EQ(r.uniform(-3.5, 7.25), prod + -3.5);
  }
}

TEST(Rng, NormalCachesItsSpareAcrossOverloadsAndUniform) {
  Rng r(99);
  const double first = r.normal();
  const std::uint64_t after_pair = r.state();
  const double between = r.uniform();  // draws the word after the pair
  const std::uint64_t after_uniform = r.state();
  EXPECT_EQ(after_uniform, after_pair + kGolden);
  const double spare = r.normal(5.0, 0.0);  // returns the spare without drawing
  EXPECT_EQ(r.state(), after_uniform);
  EXPECT_EQ(spare, 5.0);

  // Recompute the first pair by hand from the words.
  Rng w(99);
  double u, v, s;
  do {
    u = w.uniform(-1.0, 1.0);
    v = w.uniform(-1.0, 1.0);
    s = u * u + v * v;
  } while (s >= 1.0 || s == 0.0);
  const double factor = std::sqrt((tarsk::libm::log(s) * -2.0) / s);
  EXPECT_EQ(first, u * factor);
  EXPECT_EQ(w.state(), after_pair);
  EXPECT_EQ(between, w.uniform());

  Rng m(99);
  m.normal();
  m.uniform();
  EXPECT_EQ(m.normal(), v * factor);
  // With the spare spent, the scaled overload draws a fresh pair.
  Rng plain = m;
  EXPECT_EQ(m.normal(1.0, 2.0), (2.0 * plain.normal()) + 1.0);
  EXPECT_EQ(m.state(), plain.state());
}

TEST(Rng, CopiesContinueIndependently) {
  Rng a(31);
  a.normal();  // leaves a spare in the copy too
  Rng b = a;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(a.normal(), b.normal());
  a.next_u64();
  EXPECT_NE(a.state(), b.state());
}

TEST(Rng, NormalMomentsArePlausible) {
  Rng r(2024);
  double sum = 0.0, sum_sq = 0.0;
  const int n = 200000;
  for (int i = 0; i < n; ++i) {
    const double z = r.normal();
    sum += z;
    sum_sq += z * z;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 0.0, 0.01);
  EXPECT_NEAR(sum_sq / n - mean * mean, 1.0, 0.02);
}

}  // namespace
}  // namespace tarsk::sim
