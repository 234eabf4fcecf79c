// tarsk::maths log, pow, hypot and tanh: results checked against exact
// values on the paths where the algorithms are delicate (x next to 1,
// results near overflow and in the subnormal range, the scaling branches of
// hypot, the thresholds of tanh), the one rounding into the subnormal range,
// and the special values beyond tests/maths' Annex F table. The accuracy
// runs (random inputs against MPFR) are tests/maths/accuracy.cpp; the
// reference values below were computed with MPFR at 400 bits.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include <tarsk/maths.hpp>

#include "../../src/core/tarsk_core/src/maths/scale.hpp"
#include "../maths/ulp_error.hpp"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kTrueMin = 0x1p-1074;

std::uint64_t bits_of(double x) {
  std::uint64_t b;
  std::memcpy(&b, &x, sizeof b);
  return b;
}

enum class Fn { kLog, kPow, kHypot, kTanh };

double call(Fn f, double x, double y) {
  switch (f) {
    case Fn::kLog: return tarsk::maths::log(x);
    case Fn::kPow: return tarsk::maths::pow(x, y);
    case Fn::kHypot: return tarsk::maths::hypot(x, y);
    case Fn::kTanh: return tarsk::maths::tanh(x);
  }
  return 0.0;
}

const char* name(Fn f) {
  switch (f) {
    case Fn::kLog: return "log";
    case Fn::kPow: return "pow";
    case Fn::kHypot: return "hypot";
    case Fn::kTanh: return "tanh";
  }
  return "?";
}

struct Special {
  Fn f;
  double x;
  double y;  // pow and hypot only
  double expected;
};

// Beyond the Annex F table of tests/maths: a NaN result is always the one
// quiet NaN (the same bits on every machine, whatever the operands'
// payloads); y beyond 2^53 with x near 1 or |x| < 1; exact results.
constexpr Special kSpecials[] = {
    {Fn::kLog, -1.0, 0, kNaN}, {Fn::kLog, -kInf, 0, kNaN}, {Fn::kLog, -kNaN, 0, kNaN},
    {Fn::kPow, -8.0, 1.0 / 3.0, kNaN}, {Fn::kPow, -kNaN, 2.0, kNaN}, {Fn::kPow, 2.0, -kNaN, kNaN},
    {Fn::kPow, -DBL_MAX, -0.5, kNaN},
    {Fn::kHypot, -kNaN, 1.0, kNaN}, {Fn::kTanh, -kNaN, 0, kNaN},
    {Fn::kPow, 1.5, 1e300, kInf}, {Fn::kPow, 1.5, -1e300, 0.0}, {Fn::kPow, -0.5, 1e300, 0.0},
    {Fn::kPow, 0x1.0000000000001p0, 0x1p62, kInf}, {Fn::kPow, 0x1.fffffffffffffp-1, 0x1p64, 0.0},
    {Fn::kPow, -0.0, -1e300, kInf}, {Fn::kPow, -2.0, -2.0, 0.25},
    {Fn::kPow, 10.0, 15.0, 1e15}, {Fn::kPow, 0x1p-1074, 1.0, kTrueMin}, {Fn::kPow, 0x1.8p-1070, 1.0, 0x1.8p-1070},
    {Fn::kPow, 0x1p-1074, -0.5, 0x1p537},
    {Fn::kHypot, -DBL_MAX, kTrueMin, DBL_MAX}, {Fn::kHypot, 0x1p-1074, 0x1p-1074, kTrueMin},
    {Fn::kTanh, -1e-300, 0, -1e-300},
};

TEST(MathsSpecialValues, OneNaNAndTheEdgesOfTheReductions) {
  for (const Special& s : kSpecials) {
    const double got = call(s.f, s.x, s.y);
    EXPECT_EQ(bits_of(got), bits_of(s.expected))
        << name(s.f) << "(" << std::hexfloat << s.x << ", " << s.y << ") = " << got << ", expected " << s.expected;
  }
}

struct Exact {
  Fn f;
  double x;
  double y;
  double hi;  // the exact value rounded to nearest
  double lo;  // exact - hi, rounded
};

constexpr Exact kExact[] = {
    {Fn::kLog, 0x0.0000000000001p-1022, 0x0p+0, -0x1.74385446d71c3p+9, -0x1.8e569fa8ee781p-45},
    {Fn::kLog, 0x1.fffffffffffffp+1023, 0x0p+0, 0x1.62e42fefa39efp+9, 0x1.a9c9e3b39803fp-46},
    {Fn::kLog, 0x1.fffffffffffffp-1, 0x0p+0, -0x1p-53, -0x1p-107},
    {Fn::kLog, 0x1.0000000000001p+0, 0x0p+0, 0x1.fffffffffffffp-53, 0x1.5555555555554p-158},
    {Fn::kLog, 0x1p+1, 0x0p+0, 0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56},
    {Fn::kLog, 0x1.4p+3, 0x0p+0, 0x1.26bb1bbb55516p+1, -0x1.f48ad494ea3e9p-53},
    {Fn::kLog, 0x1.e848p+19, 0x0p+0, 0x1.ba18a998fffap+3, 0x1.112fc120a0a22p-51},
    {Fn::kLog, 0x1.6ap+0, 0x0p+0, 0x1.62c82f2b9c795p-2, 0x1.7b7af915300e5p-57},
    {Fn::kLog, 0x1.6a09e667f3bcdp+0, 0x0p+0, 0x1.62e42fefa39fp-2, 0x1.c2e0e1b1548c2p-56},
    {Fn::kLog, 0x1.fdbd45957aaaap-1, 0x0p+0, -0x1.22013ab1aa8b2p-8, 0x1.ffffc3547945fp-62},
    {Fn::kLog, 0x0.013p-1022, 0x0p+0, -0x1.64e287071a6cdp+9, 0x1.0798a767df9b9p-46},
    {Fn::kPow, 0x1.34ap+10, 0x1.b333333333333p-1, 0x1.a8646993ca3c6p+8, -0x1.f3fa91d7b69b4p-47},
    {Fn::kPow, 0x1.7ae147ae147aep-2, -0x1.2666666666666p+1, 0x1.3afb71812bd81p+3, -0x1.7de476ce8416ap-51},
    {Fn::kPow, 0x1.39eb851eb851fp+3, 0x1.3333333333333p-3, 0x1.6892130d00dbfp+0, 0x1.c1e7946df6fc8p-54},
    {Fn::kPow, -0x1.ep+2, 0x1.4p+2, -0x1.72c9ep+14, 0x0p+0},
    {Fn::kPow, -0x1.8p+0, -0x1.2ep+7, -0x1.978071b204794p-89, -0x1.045bbb61d8876p-144},
    {Fn::kPow, 0x1p-1, 0x1.0c9p+10, 0x0.0000000000001p-1022, -0x0p+0},
    {Fn::kPow, 0x1.8p+1, -0x1.54p+9, 0x0p+0, 0x0p+0},
    {Fn::kPow, 0x1.4p+3, -0x1.4p+8, 0x0.00000000007e8p-1022, 0x0p+0},
    {Fn::kPow, 0x1.0000000001p+0, 0x1p+49, 0x1.9476504a13dc9p+738, 0x1.9d6fded356a5dp+684},
    {Fn::kPow, 0x1.00153bcb1c9d8p+0, -0x1.c513fedc3edf6p+16, 0x1.bb6046c20a961p-55, 0x1.fc22f90a3ba4dp-109},
    {Fn::kPow, 0x1p+1, 0x1.fffffcb923a2ap+9, 0x1.fff6ea43bd988p+1023, 0x1.8f34030d7f879p+969},
    {Fn::kPow, 0x1.5bf0a8b145769p+1, 0x1.62e3d70a3d70ap+9, 0x1.fe9ce5c4c5161p+1023, 0x1.55fca519df15ep+969},
    {Fn::kPow, 0x1.f0c6f0dd336fep-497, -0x1.a1e799783f7c9p+0, 0x1.b1f559fa56191p+809, 0x1.fb762b2889f39p+755},
    {Fn::kPow, 0x0.0000000000001p-1022, 0x1p-1, 0x1p-537, 0x0p+0},
    {Fn::kPow, 0x0.0000000006p-1022, 0x1.028f5c28f5c29p+0, 0x0.000000000001p-1022, -0x0p+0},
    {Fn::kPow, 0x1.388p+13, -0x1.8p+1, 0x1.19799812dea11p-40, 0x1.97f27f0f6e886p-96},
    {Fn::kPow, 0x1.0624dd2f1a9fcp-10, 0x1.7333333333333p+1, 0x1.123a0d3c84be2p-29, -0x1.b40f483b3bbabp-83},
    {Fn::kHypot, 0x0.00000000017b8p-1022, 0x0.0000000001fap-1022, 0x0.0000000002788p-1022, 0x0p+0},
    {Fn::kHypot, 0x1.6p+1023, 0x1.6p+1023, 0x1.f1cd9cceef239p+1023, 0x1.1afd864eab60ap+969},
    {Fn::kHypot, 0x0.012688b70e62bp-1022, 0x1.56e1fc2f8f359p-997, 0x1.56e1fc2f8f359p-997, 0x0.00000000003f4p-1022},
    {Fn::kHypot, 0x1p+0, 0x1.70ef54646d497p-57, 0x1p+0, 0x1.09d8792fb4c4ap-114},
    {Fn::kHypot, 0x1.7e43c8800759cp+996, 0x1.7e43c8800759cp+996, 0x1.0e4d50f99b211p+997, -0x1.3c6b65d50e7f7p+942},
    {Fn::kHypot, 0x0.0000000000001p-1022, 0x0.0000000000001p-1022, 0x0.0000000000001p-1022, 0x0p+0},
    {Fn::kHypot, 0x1p-1022, 0x1p-1022, 0x1.6a09e667f3bcdp-1022, -0x0p+0},
    {Fn::kHypot, 0x1.8p-451, 0x1.1p-452, 0x1.975f3fb469bfap-451, -0x1.bdb384fe659cep-505},
    {Fn::kHypot, 0x1.8p+501, 0x1.1p+500, 0x1.975f3fb469bfap+501, -0x1.bdb384fe659cep+447},
    {Fn::kHypot, 0x1.88p+3, -0x1.c8p+2, 0x1.c57bfa565173p+3, 0x1.50401056e9b2p-52},
    {Fn::kHypot, 0x0.000000000001p-1022, 0x0.00004cp-1022, 0x0.00004cp-1022, 0x0p+0},
    {Fn::kTanh, 0x1p-27, 0x0p+0, 0x1p-27, -0x1.5555555555555p-83},
    {Fn::kTanh, -0x1.0000000000001p-27, 0x0p+0, -0x1.0000000000001p-27, 0x1.5555555555559p-83},
    {Fn::kTanh, 0x1.0624dd2f1a9fcp-10, 0x0p+0, 0x1.0624d77516ce2p-10, 0x1.503e7c8bbc70ep-66},
    {Fn::kTanh, 0x1p-1, 0x0p+0, 0x1.d9353d7568af3p-2, 0x1.944a3b887196cp-56},
    {Fn::kTanh, 0x1p+0, 0x0p+0, 0x1.85efab514f394p-1, 0x1.5618caf8a4f11p-55},
    {Fn::kTanh, -0x1.4p+2, 0x0p+0, -0x1.fff419668df11p-1, -0x1.a800b7186cb57p-56},
    {Fn::kTanh, 0x1.3p+4, 0x0p+0, 0x1.fffffffffffffp-1, 0x1.bceea52a399fap-55},
    {Fn::kTanh, 0x1.3ffffffffffffp+4, 0x0p+0, 0x1p+0, -0x1.39792499b1a4bp-57},
    {Fn::kTanh, 0x1.62e42fefa39efp-9, 0x0p+0, 0x1.62e3f7199cdd2p-9, 0x1.249fd980882e9p-63},
    {Fn::kTanh, 0x1.199999999999ap-1, 0x0p+0, 0x1.00442f6419203p-1, -0x1.a6f0615dc969bp-56},
};

using maths_test::ulp_error;

// The design bound is about 0.51 ulp; the contract is 1 ulp.
TEST(MathsAccuracy, HardCasesWithinSixTenthsOfAnUlp) {
  for (const Exact& c : kExact) {
    const double got = call(c.f, c.x, c.y);
    ASSERT_TRUE(std::isfinite(got)) << name(c.f) << "(" << c.x << ", " << c.y << ")";
    EXPECT_LT(ulp_error(got, c.hi, c.lo), 0.6)
        << name(c.f) << "(" << std::hexfloat << c.x << ", " << c.y << ") = " << got << ", exact " << c.hi << " + "
        << c.lo;
  }
}

// Odd functions and hypot's symmetries hold bit for bit.
TEST(MathsAccuracy, SymmetriesAreExact) {
  for (double x : {0x1p-27, 0.001, 0.3, 0.55, 1.0, 2.5, 7.0, 19.5}) {
    EXPECT_EQ(bits_of(tarsk::maths::tanh(-x)), bits_of(-tarsk::maths::tanh(x))) << x;
  }
  for (double x : {1e-310, 0.7, 3.0, 1e300}) {
    for (double y : {2e-320, 0.1, 4.0, 1e305}) {
      const double h = tarsk::maths::hypot(x, y);
      EXPECT_EQ(bits_of(tarsk::maths::hypot(y, x)), bits_of(h));
      EXPECT_EQ(bits_of(tarsk::maths::hypot(-x, y)), bits_of(h));
      EXPECT_EQ(bits_of(tarsk::maths::hypot(x, -y)), bits_of(h));
    }
  }
  for (double x : {0.3, 7.5, 1234.5}) {
    for (double y : {-3.0, 5.0, 151.0}) {
      const double p = tarsk::maths::pow(x, y);
      const double sign = std::fmod(y, 2.0) == 0.0 ? 1.0 : -1.0;
      EXPECT_EQ(bits_of(tarsk::maths::pow(-x, y)), bits_of(sign * p)) << x << " " << y;
    }
  }
}

// Scaling into the subnormal range rounds once: when hi alone sits exactly
// halfway between two subnormals, lo decides; elsewhere hi's rounding stands.
TEST(MathsScaleRound, OneRoundingIntoTheSubnormalRange) {
  using tarsk::maths::detail::scale_round;
  struct Case {
    double hi, lo;
    int n;
    double expected;
  };
  const Case cases[] = {
      {1.0, 0.0, -1075, 0.0},                   // a tie: to even, zero
      {1.0, 0x1p-60, -1075, kTrueMin},          // just above the tie
      {1.0, -0x1p-60, -1075, 0.0},              // just below
      {1.5, 0.0, -1074, 2 * kTrueMin},          // a tie: to even, 2
      {1.5, -0x1p-60, -1074, kTrueMin},
      {1.5, 0x1p-60, -1074, 2 * kTrueMin},
      {1.25, 0x1p-60, -1074, kTrueMin},         // not a tie: lo cannot matter
      {0x1.8p-3, 0x1p-70, -1070, 0x1.8p-1073},  // exact
      {1.0, 0.0, -1076, 0.0},                   // below half the least subnormal
      {0x1.fffffffffffffp0, 0.0, -1023, 0x1p-1022},  // rounds up into the normal range
      {1.75, 0x1p-60, 500, 0x1.cp500},          // normal results: hi scaled
      {1.75, 0.0, -1022, 0x1.cp-1022},
      {1.5, 0.0, 1023, 0x1.8p1023},
      {1.0, 0.0, 1024, kInf},
      {1.0, 0.0, -2000, 0.0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(bits_of(scale_round(c.hi, c.lo, c.n)), bits_of(c.expected))
        << std::hexfloat << c.hi << " + " << c.lo << " times 2^" << std::dec << c.n;
  }
}

}  // namespace
