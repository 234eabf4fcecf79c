// MF-lite tyre and friction ellipse: the identities the double-track tier
// relies on (linear tyre reproduced at small slip, load sensitivity, odd
// symmetry, the falling branch) and every branch of the ellipse.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <tarsk/tyre.hpp>

namespace {

using tarsk::CombinedForce;
using tarsk::MfLite;
using tarsk::TyreCoefficients;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.14159265358979323846;

// A product and a quotient of a handful of correctly rounded operations,
// plus two pow calls: a few units in the last place.
constexpr double kFewUlpRel = 1e-14;
// Central difference with a 1e-7 rad step on a smooth curve.
constexpr double kSlopeRel = 1e-6;

struct StiffnessCase {
  std::string name;
  TyreCoefficients coeffs;
  double c_alpha;  // one tyre [N/rad]
  double fz_nom;   // [N]
};

TyreCoefficients coeffs(double mu_y0, double mu_x0, double k_mu, double c, double e) {
  TyreCoefficients t;
  t.mu_y0 = mu_y0;
  t.mu_x0 = mu_x0;
  t.k_mu = k_mu;
  t.shape_c = c;
  t.curvature_e = e;
  return t;
}

class TyreStiffness : public ::testing::TestWithParam<StiffnessCase> {};

// The tyre is built so that its slope at the origin at the reference load
// is the stiffness it was built from: that is what makes L2 agree with the
// linear tyre of L1 at small slip.
TEST_P(TyreStiffness, ReproducesCorneringStiffnessAtReferenceLoad) {
  const StiffnessCase& k = GetParam();
  const MfLite tyre = tarsk::make_mf_lite(k.coeffs, k.c_alpha, k.fz_nom);
  EXPECT_NEAR(tarsk::cornering_stiffness_at_load(tyre, k.fz_nom), k.c_alpha,
              k.c_alpha * kFewUlpRel);
}

// Measured, not recomputed from B*C*D: the slope of -Fy against alpha at
// the origin.
TEST_P(TyreStiffness, NumericalSlopeAtOriginIsCorneringStiffness) {
  const StiffnessCase& k = GetParam();
  const MfLite tyre = tarsk::make_mf_lite(k.coeffs, k.c_alpha, k.fz_nom);
  const double h = 1e-7;
  const double slope =
      -(tarsk::mf_lite_fy(tyre, h, k.fz_nom) - tarsk::mf_lite_fy(tyre, -h, k.fz_nom)) / (2.0 * h);
  EXPECT_NEAR(slope, k.c_alpha, k.c_alpha * kSlopeRel);
}

TEST_P(TyreStiffness, CopiesCoefficientsAndReferenceLoad) {
  const StiffnessCase& k = GetParam();
  const MfLite tyre = tarsk::make_mf_lite(k.coeffs, k.c_alpha, k.fz_nom);
  EXPECT_EQ(tyre.c, k.coeffs.shape_c);
  EXPECT_EQ(tyre.e, k.coeffs.curvature_e);
  EXPECT_EQ(tyre.mu_y0, k.coeffs.mu_y0);
  EXPECT_EQ(tyre.mu_x0, k.coeffs.mu_x0);
  EXPECT_EQ(tyre.k_mu, k.coeffs.k_mu);
  EXPECT_EQ(tyre.fz_nom, k.fz_nom);
}

INSTANTIATE_TEST_SUITE_P(
    Coefficients, TyreStiffness,
    ::testing::Values(
        // The default car: half of c_alpha_f on a quarter of 3.5 kg.
        StiffnessCase{"DefaultFrontTyre", TyreCoefficients{}, 210.0, 3.5 * 9.80665 * 0.25},
        StiffnessCase{"DefaultRearTyre", TyreCoefficients{}, 227.5, 3.5 * 9.80665 * 0.25},
        StiffnessCase{"NoLoadSensitivity", coeffs(0.9, 1.0, 0.0, 1.3, -0.5), 150.0, 12.0},
        StiffnessCase{"StrongSensitivity", coeffs(1.6, 1.7, 0.4, 1.9, 1.0), 800.0, 3.0},
        StiffnessCase{"HeavyCar", coeffs(1.0, 1.1, 0.1, 1.5, 0.0), 5000.0, 400.0}),
    [](const auto& info) { return info.param.name; });

MfLite default_tyre() {
  return tarsk::make_mf_lite(TyreCoefficients{}, 210.0, 8.58);
}

TEST(TyrePeak, EqualsMuTimesLoadAtReferenceLoad) {
  const MfLite t = default_tyre();
  EXPECT_NEAR(tarsk::peak_lateral_force(t, t.fz_nom), t.mu_y0 * t.fz_nom,
              t.mu_y0 * t.fz_nom * kFewUlpRel);
  EXPECT_NEAR(tarsk::peak_longitudinal_force(t, t.fz_nom), t.mu_x0 * t.fz_nom,
              t.mu_x0 * t.fz_nom * kFewUlpRel);
}

// Load sensitivity: doubling the load gives 2^(1 - k_mu), not 2, times the
// force, for both peaks and for the cornering stiffness.
TEST(TyrePeak, LoadSensitivityAtTwiceTheReferenceLoad) {
  const MfLite t = default_tyre();
  const double expected = std::pow(2.0, 0.85);  // about 1.80
  EXPECT_NEAR(tarsk::peak_lateral_force(t, 2.0 * t.fz_nom) /
                  tarsk::peak_lateral_force(t, t.fz_nom),
              expected, kFewUlpRel);
  EXPECT_NEAR(tarsk::peak_longitudinal_force(t, 2.0 * t.fz_nom) /
                  tarsk::peak_longitudinal_force(t, t.fz_nom),
              expected, kFewUlpRel);
  EXPECT_NEAR(tarsk::cornering_stiffness_at_load(t, 2.0 * t.fz_nom) /
                  tarsk::cornering_stiffness_at_load(t, t.fz_nom),
              expected, kFewUlpRel);
  // Above the reference load the tyre grips less than mu * fz, below more.
  EXPECT_LT(tarsk::peak_lateral_force(t, 2.0 * t.fz_nom), t.mu_y0 * 2.0 * t.fz_nom);
  EXPECT_GT(tarsk::peak_lateral_force(t, 0.5 * t.fz_nom), t.mu_y0 * 0.5 * t.fz_nom);
}

TEST(TyrePeak, LongitudinalUsesItsOwnFriction) {
  const MfLite t = default_tyre();
  const double fz = 13.0;
  EXPECT_NEAR(tarsk::peak_longitudinal_force(t, fz) / tarsk::peak_lateral_force(t, fz),
              t.mu_x0 / t.mu_y0, kFewUlpRel);
}

struct LoadCase {
  std::string name;
  double fz;  // [N]
};

class TyreNoLoad : public ::testing::TestWithParam<LoadCase> {};

// An unloaded or lifted tyre transmits nothing, whatever the slip.
TEST_P(TyreNoLoad, EveryForceIsZero) {
  const MfLite t = default_tyre();
  const double fz = GetParam().fz;
  EXPECT_EQ(tarsk::peak_lateral_force(t, fz), 0.0);
  EXPECT_EQ(tarsk::peak_longitudinal_force(t, fz), 0.0);
  EXPECT_EQ(tarsk::cornering_stiffness_at_load(t, fz), 0.0);
  EXPECT_EQ(tarsk::mf_lite_fy(t, 0.2, fz), 0.0);   // a zero of either sign
  EXPECT_EQ(tarsk::mf_lite_fy(t, -0.2, fz), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Loads, TyreNoLoad,
                         ::testing::Values(LoadCase{"Zero", 0.0}, LoadCase{"NegativeZero", -0.0},
                                           LoadCase{"TinyNegative", -1e-300},
                                           LoadCase{"Negative", -5.0},
                                           LoadCase{"HugeNegative", -1e300}),
                         [](const auto& info) { return info.param.name; });

TEST(TyrePeak, NaNLoadIsNotNoLoad) {
  const MfLite t = default_tyre();
  EXPECT_TRUE(std::isnan(tarsk::peak_lateral_force(t, kNaN)));
  EXPECT_TRUE(std::isnan(tarsk::peak_longitudinal_force(t, kNaN)));
  EXPECT_TRUE(std::isnan(tarsk::mf_lite_fy(t, 0.1, kNaN)));
}

TEST(TyreLateral, DefaultConstructedTyreMakesNoForce) {
  const MfLite t;  // b = 0
  for (double alpha : {-1.0, -0.05, 0.0, 0.3, 1.5}) {
    EXPECT_EQ(tarsk::mf_lite_fy(t, alpha, 10.0), 0.0) << "alpha " << alpha;
  }
}

// ISO 8855: a positive slip angle pushes the car to the right.
TEST(TyreLateral, OddInSlipAngleWithIsoSign) {
  const MfLite t = default_tyre();
  const double fz = 11.0;
  for (double alpha : {1e-6, 0.01, 0.08, 0.3, 0.9, 1.4}) {
    const double fy = tarsk::mf_lite_fy(t, alpha, fz);
    EXPECT_LT(fy, 0.0) << "alpha " << alpha;
    EXPECT_DOUBLE_EQ(tarsk::mf_lite_fy(t, -alpha, fz), -fy) << "alpha " << alpha;
  }
}

// With 1 < C < 2 and E < 1 the curve rises to the peak D and then falls
// towards D sin(C pi/2); a linear tyre or a clipped one would not fall.
TEST(TyreLateral, RisesToPeakThenFalls) {
  const MfLite t = default_tyre();
  const double fz = t.fz_nom;
  const double d = tarsk::peak_lateral_force(t, fz);

  double best = 0.0;
  double alpha_peak = 0.0;
  for (int k = 1; k <= 3000; ++k) {
    const double alpha = k * 5e-4;
    const double mag = -tarsk::mf_lite_fy(t, alpha, fz);
    if (mag > best) {
      best = mag;
      alpha_peak = alpha;
    }
  }
  EXPECT_NEAR(best, d, d * 1e-5);
  EXPECT_GT(alpha_peak, 0.01);
  EXPECT_LT(alpha_peak, 1.0);

  const double beyond = -tarsk::mf_lite_fy(t, 3.0 * alpha_peak, fz);
  EXPECT_LT(beyond, best * 0.99);
  const double saturated_tail = d * std::sin(t.c * kPi / 2.0);
  EXPECT_NEAR(-tarsk::mf_lite_fy(t, 1e7, fz), saturated_tail, d * 1e-5);
  EXPECT_GT(beyond, saturated_tail);
}

TEST(TyreShape, ZeroAtZeroSlipAndBounded) {
  EXPECT_EQ(tarsk::mf_shape(10.0, 1.68, 0.42, 0.0), 0.0);
  for (double x : {-50.0, -1.0, 0.02, 0.4, 7.0, 1e9}) {
    const double s = tarsk::mf_shape(10.0, 1.68, 0.42, x);
    EXPECT_LE(std::fabs(s), 1.0) << "slip " << x;
  }
}

struct EllipseCase {
  std::string name;
  double fx, fy, fx_max, fy_max;
  double want_fx, want_fy;
  bool want_saturated;
};

class FrictionEllipse : public ::testing::TestWithParam<EllipseCase> {};

TEST_P(FrictionEllipse, SpendsTheBudget) {
  const EllipseCase& k = GetParam();
  const CombinedForce out = tarsk::friction_ellipse(k.fx, k.fy, k.fx_max, k.fy_max);
  if (std::isnan(k.want_fx)) {
    EXPECT_TRUE(std::isnan(out.fx));
  } else {
    EXPECT_DOUBLE_EQ(out.fx, k.want_fx);
  }
  if (std::isnan(k.want_fy)) {
    EXPECT_TRUE(std::isnan(out.fy));
  } else {
    EXPECT_DOUBLE_EQ(out.fy, k.want_fy);
  }
  EXPECT_EQ(out.saturated, k.want_saturated);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FrictionEllipse,
    ::testing::Values(
        EllipseCase{"InsideUnchanged", 1.0, -2.0, 4.0, 4.0, 1.0, -2.0, false},
        EllipseCase{"ExactlyOnTheEllipseIsNotSaturated", 0.0, 4.0, 4.0, 4.0, 0.0, 4.0, false},
        EllipseCase{"TwiceTheLongitudinalBudget", 8.0, 0.0, 4.0, 4.0, 4.0, 0.0, true},
        EllipseCase{"RadialScalingKeepsTheRatio", 6.0, -8.0, 3.0, 4.0, 6.0 / 2.0 / std::sqrt(2.0),
                    -8.0 / 2.0 / std::sqrt(2.0), true},
        EllipseCase{"NoBudgetNoDemand", 0.0, 0.0, 0.0, 100.0, 0.0, 0.0, false},
        EllipseCase{"NoLongitudinalBudget", 1.0, 0.0, 0.0, 100.0, 0.0, 0.0, true},
        EllipseCase{"NoLateralBudget", 0.0, -3.0, 100.0, 0.0, 0.0, 0.0, true},
        EllipseCase{"NegativeBudget", 1.0, 1.0, -5.0, 100.0, 0.0, 0.0, true},
        EllipseCase{"NaNDemandWithBudget", kNaN, 1.0, 4.0, 4.0, kNaN, kNaN, true},
        EllipseCase{"NaNDemandWithoutBudget", 0.0, kNaN, 0.0, 4.0, 0.0, 0.0, true}),
    [](const auto& info) { return info.param.name; });

// Past the budget the result lies on the ellipse, whichever direction the
// demand points: neither direction has priority.
TEST(FrictionEllipseGeometry, SaturatedResultLiesOnTheEllipse) {
  const double fx_max = 9.0;
  const double fy_max = 7.0;
  for (int k = 0; k < 24; ++k) {
    const double angle = k * (2.0 * kPi / 24.0);
    const double fx = 30.0 * std::cos(angle);
    const double fy = 30.0 * std::sin(angle);
    const CombinedForce out = tarsk::friction_ellipse(fx, fy, fx_max, fy_max);
    ASSERT_TRUE(out.saturated) << "angle " << angle;
    const double nx = out.fx / fx_max;
    const double ny = out.fy / fy_max;
    EXPECT_NEAR(nx * nx + ny * ny, 1.0, 1e-12) << "angle " << angle;
    EXPECT_NEAR(out.fx * fy, out.fy * fx, 1e-9) << "angle " << angle;  // same direction
  }
}

}  // namespace
