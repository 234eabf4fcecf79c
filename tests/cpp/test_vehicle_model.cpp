// The model factory and the kinematic tier.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numbers>
#include <stdexcept>
#include <string>

#include "state_checks.hpp"
#include <tarsk/libm.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// One millisecond step used by every L0 step below; the expected displacements scale with it. For
// example, 2 m/s² from rest gives 2e-6 m under one scheme and 1e-6 m under the other.
constexpr double kDt = 0.001;
// A handful of ulps of rounding in a one-step position update.
constexpr double kPositionTol = 1e-15;

// Compares the raw bytes rather than the fields with ==. NaN fields with identical bits then count
// as equal, and a flipped sign on a zero counts as a change.
bool same_state(const VehicleState& a, const VehicleState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Maps a null message to "<null>" so that a null reason can be compared and printed as a
// std::string rather than built from a null pointer.
std::string show(const char* msg) { return msg ? msg : "<null>"; }

// ---------------------------------------------------------------- factory

struct RefusalCase {
  const char* name;
  Tier tier;
  // When set, the test zeroes the mass so that parameter checking would fail if it were reached.
  bool bad_params;
  const char* expected;
};

class FactoryRefusal : public testing::TestWithParam<RefusalCase> {};

// try_create and create must refuse with the same text: one returns null and writes the reason,
// the other throws std::invalid_argument carrying it.
TEST_P(FactoryRefusal, ReportsAndThrowsTheSameMessage) {
  const RefusalCase& c = GetParam();
  VehicleParams p;
  if (c.bad_params) p.mass = 0.0;

  // Starts non-null so the check proves that try_create overwrites the reason rather than leaving
  // it untouched.
  const char* reason = "stale";
  EXPECT_EQ(VehicleModel::try_create(c.tier, p, Integrator::kRK4, &reason), nullptr);
  EXPECT_EQ(show(reason), c.expected);
  // A null reason pointer is allowed.
  EXPECT_EQ(VehicleModel::try_create(c.tier, p, Integrator::kRK4, nullptr), nullptr);

  try {
    // Uses the integrator default of create, so the refusal must not depend on which integrator is
    // chosen.
    VehicleModel::create(c.tier, p);
    ADD_FAILURE() << "create did not throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.expected);
  }
}

// The L3 entries expect the same message with and without bad parameters. That only holds if the
// tier is judged before the mass.
const RefusalCase kRefusals[] = {
    {"L3", Tier::L3_Extended, false, "Tier L3_Extended is not implemented yet (CORE-16, P4)."},
    {"L3WithBadParams", Tier::L3_Extended, true, "Tier L3_Extended is not implemented yet (CORE-16, P4)."},
    {"UnknownTier", static_cast<Tier>(7), false, "Unknown tier."},
    {"NegativeTier", static_cast<Tier>(-1), false, "Unknown tier."},
    // The tier is judged before the parameters.
    {"UnknownTierWithBadParams", static_cast<Tier>(7), true, "Unknown tier."},
    {"L0BadParams", Tier::L0_Kinematic, true, "mass must be positive [kg]"},
    {"L1BadParams", Tier::L1_Bicycle, true, "mass must be positive [kg]"},
    {"L2BadParams", Tier::L2_DoubleTrack, true, "mass must be positive [kg]"},
};

// gtest test names may contain only letters, digits and underscores, which is why the name field
// is spelled that way.
INSTANTIATE_TEST_SUITE_P(Cases, FactoryRefusal, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

struct TierCase {
  Tier tier;
  // Expected state_dimension per tier: 4 for L0, 6 for L1 and 13 for L2.
  std::size_t dimension;
};

// Parameterised on a pair, so Combine below yields 3 tiers × 2 integrators = 6 instances.
class FactoryCreates
    : public testing::TestWithParam<std::tuple<TierCase, Integrator>> {};

TEST_P(FactoryCreates, TheRequestedTierWithItsOwnCopyOfTheParameters) {
  const auto [tc, integ] = GetParam();
  VehicleParams p;
  p.mass = 4.25;
  const char* reason = "stale";
  auto model = VehicleModel::try_create(tc.tier, p, integ, &reason);
  ASSERT_NE(model, nullptr);
  // The "stale" value set above must become nullptr, so a caller can test the reason alone.
  EXPECT_EQ(reason, nullptr);  // cleared on success
  EXPECT_EQ(model->tier(), tc.tier);
  EXPECT_EQ(model->integrator(), integ);
  EXPECT_EQ(model->state_dimension(), tc.dimension);
  // Mutating the caller's struct after creation must not reach the model's params().
  p.mass = 1.0;  // the model keeps its own copy
  EXPECT_EQ(model->params().mass, 4.25);
}

INSTANTIATE_TEST_SUITE_P(
    TiersAndIntegrators, FactoryCreates,
    testing::Combine(testing::Values(TierCase{Tier::L0_Kinematic, 4}, TierCase{Tier::L1_Bicycle, 6},
                                     TierCase{Tier::L2_DoubleTrack, 13}),
                     testing::Values(Integrator::kRK4, Integrator::kSemiImplicitEuler)),
    [](const auto& info) {
      // Builds names such as "L1_Bicycle_semi_implicit_euler" from the two to_string texts.
      return std::string(to_string(std::get<0>(info.param).tier)) + "_" +
             to_string(std::get<1>(info.param));
    });

// Out-of-range enumerations are refused, after the tier and the
// parameters, whatever the tier (the layout and differential matter only
// from L2, but a parameter set is judged whole).
struct EnumRefusalCase {
  const char* name;
  Tier tier;
  // Held as raw int32 values and cast later, so values outside every enumerator, such as 3, 7 or
  // -1, can be built.
  std::int32_t layout;
  std::int32_t differential;
  std::int32_t integrator;
  bool bad_params;
  const char* expected;
};

class FactoryEnumRefusal : public testing::TestWithParam<EnumRefusalCase> {};

TEST_P(FactoryEnumRefusal, ReportsAndThrowsTheSameMessage) {
  const EnumRefusalCase& c = GetParam();
  VehicleParams p;
  // The casts produce enum values that name no enumerator; only the factory's range checks can
  // reject them.
  p.layout = static_cast<tarsk::DriveLayout>(c.layout);
  p.differential = static_cast<tarsk::Differential>(c.differential);
  if (c.bad_params) p.mass = 0.0;
  const auto integrator = static_cast<Integrator>(c.integrator);
  const char* reason = "stale";
  EXPECT_EQ(VehicleModel::try_create(c.tier, p, integrator, &reason), nullptr);
  EXPECT_EQ(show(reason), c.expected);
  try {
    VehicleModel::create(c.tier, p, integrator);
    ADD_FAILURE() << "create did not throw";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.expected);
  }
}

constexpr const char* kBadLayout =
    "Unknown drive layout: expected RearWheelDrive, FrontWheelDrive or AllWheelDrive.";
constexpr const char* kBadDifferential = "Unknown differential: expected Open, Spool or Lsd.";
constexpr const char* kBadIntegrator = "Unknown integrator: expected RK4 or SemiImplicitEuler.";

// The last four entries carry several bad values at once. Each expects only the first failing
// check in the order tier, parameters, layout, differential, integrator, so reordering the
// factory's checks breaks them.
const EnumRefusalCase kEnumRefusals[] = {
    {"L2Layout", Tier::L2_DoubleTrack, 3, 0, 0, false, kBadLayout},
    {"L2NegativeLayout", Tier::L2_DoubleTrack, -1, 0, 0, false, kBadLayout},
    {"L0Layout", Tier::L0_Kinematic, 3, 0, 0, false, kBadLayout},
    {"L2Differential", Tier::L2_DoubleTrack, 0, 7, 0, false, kBadDifferential},
    {"L1Differential", Tier::L1_Bicycle, 0, -2, 0, false, kBadDifferential},
    {"L2Integrator", Tier::L2_DoubleTrack, 0, 0, 5, false, kBadIntegrator},
    {"L0NegativeIntegrator", Tier::L0_Kinematic, 0, 0, -1, false, kBadIntegrator},
    // In order: tier, parameters, layout, differential, integrator.
    {"TierFirst", static_cast<Tier>(7), 3, 7, 5, false, "Unknown tier."},
    {"ParametersBeforeEnumerations", Tier::L2_DoubleTrack, 3, 7, 5, true,
     "mass must be positive [kg]"},
    {"LayoutBeforeDifferential", Tier::L2_DoubleTrack, 3, 7, 5, false, kBadLayout},
    {"DifferentialBeforeIntegrator", Tier::L2_DoubleTrack, 0, 7, 5, false, kBadDifferential},
};

INSTANTIATE_TEST_SUITE_P(Cases, FactoryEnumRefusal, testing::ValuesIn(kEnumRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

// Values outside the enumerators, such as Tier 4 or Integrator -1, map to "unknown" rather than
// failing.
TEST(EnumText, TierAndIntegrator) {
  EXPECT_STREQ(to_string(Tier::L0_Kinematic), "L0_Kinematic");
  EXPECT_STREQ(to_string(Tier::L1_Bicycle), "L1_Bicycle");
  EXPECT_STREQ(to_string(Tier::L2_DoubleTrack), "L2_DoubleTrack");
  EXPECT_STREQ(to_string(Tier::L3_Extended), "L3_Extended");
  EXPECT_STREQ(to_string(static_cast<Tier>(4)), "unknown");
  EXPECT_STREQ(to_string(Integrator::kRK4), "rk4");
  EXPECT_STREQ(to_string(Integrator::kSemiImplicitEuler), "semi_implicit_euler");
  EXPECT_STREQ(to_string(static_cast<Integrator>(-1)), "unknown");
}

// ------------------------------------------------------------ kinematic L0

class KinematicL0Test : public testing::TestWithParam<Integrator> {
 protected:
  // Built in the member initialiser from GetParam(). p_ is declared after model_ and so is
  // initialised after it; it refers into the model's own parameters and stays valid while model_
  // lives.
  std::unique_ptr<VehicleModel> model_ =
      VehicleModel::create(Tier::L0_Kinematic, VehicleParams{}, GetParam());
  const VehicleParams& p_ = model_->params();

  // Every step uses the fixed kDt and returns the diagnostics by value, so callers can inspect the
  // flags of each step.
  StepDiagnostics step(VehicleState& s, DriveInput u) {
    StepDiagnostics d;
    model_->step(s, u, kDt, &d);
    return d;
  }
};

TEST_P(KinematicL0Test, AtRestWithZeroCommandsNothingMoves) {
  VehicleState s;
  const VehicleState before = s;
  step(s, {});
  EXPECT_TRUE(same_state(s, before));
}

// Fields that L0 does not model are set to distinctive non-zero values; the shared helper then
// checks that the step leaves them as they were.
TEST_P(KinematicL0Test, WritesOnlyTheFieldsItModels) {
  VehicleState s;
  s.pos.z = 1.5;
  s.pitch = 0.1;
  s.roll = -0.2;
  s.omega_w = {1, 2, 3, 4};
  s.soc = 0.37;
  s.pack_v = 10.4;
  s.Fz = {5, 6, 7, 8};
  s.alpha_lag = {0.01, -0.02, 0.03, -0.04};
  s.vel_body = Vec3{4.0, 0.0, 0.7};
  s.rates = Vec3{0.3, 0.4, 0.0};
  s.steer_rate = 9.0;
  const VehicleState before = s;
  // Steer 0.1 rad to the left, forward command 1.0.
  step(s, {0.1, 1.0});

  test_state::expect_unmodelled_below_l2_kept(s, before);
  // What L0 does own is rewritten: no vertical velocity, no roll or pitch
  // rate, no steering rate, the achieved angle is the clamped command.
  EXPECT_EQ(s.vel_body.z, 0.0);
  EXPECT_EQ(s.rates.x, 0.0);
  EXPECT_EQ(s.rates.y, 0.0);
  EXPECT_EQ(s.steer_rate, 0.0);
  EXPECT_EQ(s.steer, 0.1);
  EXPECT_GT(s.rates.z, 0.0);  // left steer, forward: counter-clockwise
  EXPECT_GT(s.vel_body.y, 0.0);
}

// From rest under constant acceleration, semi-implicit Euler moves with the already updated
// velocity: a·dt² = 2e-6 m. RK4 is exact for constant acceleration: a·dt²/2 = 1e-6 m. The 1e-15
// tolerance separates the two.
TEST_P(KinematicL0Test, ConstantAccelerationFromRestMovesBySchemeOrder) {
  const double a = 2.0;
  VehicleState s;
  s.yaw = 0.5;
  step(s, {0.0, a});
  const double expected = GetParam() == Integrator::kSemiImplicitEuler ? a * kDt * kDt
                                                                       : a * kDt * kDt / 2.0;
  EXPECT_NEAR(std::hypot(s.pos.x, s.pos.y), expected, kPositionTol);
  // With zero steer there is no yaw rate, so the displacement lies along the initial heading of
  // 0.5 rad.
  EXPECT_NEAR(std::atan2(s.pos.y, s.pos.x), 0.5, 1e-9);  // along the heading
  EXPECT_DOUBLE_EQ(s.vx(), a * kDt);
}

// Commands of ±1 rad exceed steer_max and are clamped with the flag set. A command of exactly
// steer_max is achieved unflagged.
TEST_P(KinematicL0Test, SteerClampAndItsFlag) {
  VehicleState s;
  auto d = step(s, {1.0, 0.0});
  EXPECT_EQ(s.steer, p_.steer_max);
  EXPECT_TRUE(d.steer_saturated);
  d = step(s, {-1.0, 0.0});
  EXPECT_EQ(s.steer, -p_.steer_max);
  EXPECT_TRUE(d.steer_saturated);
  d = step(s, {p_.steer_max, 0.0});
  EXPECT_FALSE(d.steer_saturated);
}

struct SpeedLimitCase {
  const char* name;
  double vx;
  double accel_cmd;
  double expected_ax;
  bool accel_sat;
  bool speed_sat;
};

class KinematicSpeedLimit
    : public testing::TestWithParam<SpeedLimitCase> {};

// With default parameters the cases expect a 20 m/s limit, an 8 m/s² accel_max and a 12 m/s²
// decel_max.
TEST_P(KinematicSpeedLimit, CutsOnlyCommandsThatSpeedTheCarUp) {
  const SpeedLimitCase& c = GetParam();
  auto model = VehicleModel::create(Tier::L0_Kinematic, VehicleParams{});
  VehicleState s;
  s.vel_body.x = c.vx;
  StepDiagnostics d;
  model->step(s, {0.0, c.accel_cmd}, kDt, &d);
  EXPECT_EQ(d.ax, c.expected_ax);
  EXPECT_EQ(d.accel_saturated, c.accel_sat);
  EXPECT_EQ(d.speed_saturated, c.speed_sat);
}

// A command is cut to zero only when it pushes in the direction of travel at or above the limit.
// Braking against the motion passes unchanged, at 25 m/s forward or backward.
const SpeedLimitCase kSpeedLimitCases[] = {
    {"ForwardAboveLimitPositive", 25.0, 3.0, 0.0, false, true},
    {"ForwardAtLimitPositive", 20.0, 3.0, 0.0, false, true},
    {"ForwardAboveLimitBraking", 25.0, -3.0, -3.0, false, false},
    {"BackwardAboveLimitNegative", -25.0, -3.0, 0.0, false, true},
    {"BackwardAboveLimitPositive", -25.0, 3.0, 3.0, false, false},
    // Judged against the clamped command: exactly accel_max is no clamp.
    {"ExactlyAccelMaxAboveLimit", 25.0, 8.0, 0.0, false, true},
    {"ClampedAndCut", 25.0, 50.0, 0.0, true, true},
    {"ClampedBrake", 5.0, -50.0, -12.0, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, KinematicSpeedLimit, testing::ValuesIn(kSpeedLimitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Body velocity (3, 4) becomes a longitudinal speed of 5 carrying the sign of vx, with vy zeroed.
// L0 keeps only a signed path speed.
TEST_P(KinematicL0Test, LateralVelocityIsFoldedIntoTheSignedSpeed) {
  for (double sign : {1.0, -1.0}) {
    VehicleState s;
    s.vel_body = Vec3{3.0 * sign, 4.0, 0.0};
    step(s, {});
    EXPECT_EQ(s.vx(), 5.0 * sign);
    EXPECT_EQ(s.vy(), 0.0);
  }
}

// L0 has no tyres, loads or powertrain, so every such diagnostic is NaN and no tyre or ESC flag is
// raised.
TEST_P(KinematicL0Test, DiagnosticsAreNaNWhereL0HasNoModel) {
  VehicleState s;
  s.vel_body.x = 2.0;
  const auto d = step(s, {0.2, 1.0});
  for (unsigned i = 0; i < kWheelCount; ++i) {
    EXPECT_TRUE(std::isnan(d.alpha[i]) && std::isnan(d.kappa[i]) && std::isnan(d.fx[i]) &&
                std::isnan(d.fy[i]) && std::isnan(d.fz[i]));
    EXPECT_FALSE(d.tyre_saturated[i]);
  }
  for (double v : {d.alpha_front, d.alpha_rear, d.fy_front, d.fy_rear, d.fz_front, d.fz_rear,
                   d.load_transfer_long, d.load_transfer_lat, d.drive_torque, d.pack_current}) {
    EXPECT_TRUE(std::isnan(v));
  }
  // The NaN must be the positive one, so a sign test on drive_torque gives false.
  EXPECT_FALSE(std::signbit(d.drive_torque));  // the standard positive quiet NaN
  EXPECT_FALSE(d.esc_saturated);
  EXPECT_EQ(d.tier, 0);
  // The command 1.0 lies inside the limits and at a speed well below the cut, so ax equals it
  // unchanged.
  EXPECT_EQ(d.ax, 1.0);
  // ay is the path speed times the yaw rate (not vx times it).
  EXPECT_DOUBLE_EQ(d.ay, s.speed() * s.yaw_rate());
  EXPECT_GT(d.ay, 0.0);
}

// Steps two copies for 500 steps of varying inputs, one with a diagnostics pointer and one with
// nullptr. They must stay bitwise equal, so filling diagnostics cannot feed back into the
// integration.
TEST_P(KinematicL0Test, DiagnosticsDoNotChangeTheTrajectory) {
  VehicleState with, without;
  with.vel_body.x = without.vel_body.x = 1.0;
  StepDiagnostics d;
  for (int n = 0; n < 500; ++n) {
    const DriveInput u{0.3 * std::sin(n * 0.01), 2.0 * std::cos(n * 0.013)};
    model_->step(with, u, kDt, &d);
    model_->step(without, u, kDt, nullptr);
  }
  EXPECT_TRUE(same_state(with, without));
}

// Starting just below pi and turning left at 10 m/s, yaw crosses pi within the 200 steps and must
// come back into [-pi, pi] each time.
TEST_P(KinematicL0Test, YawIsWrappedAfterEveryStep) {
  VehicleState s;
  s.yaw = 3.14159;
  s.vel_body.x = 10.0;
  for (int n = 0; n < 200; ++n) {
    step(s, {0.4, 0.0});
    ASSERT_LE(std::fabs(s.yaw), std::numbers::pi);
  }
  // A yaw outside the range is rewritten even when the car does not turn.
  VehicleState still;
  still.yaw = 4.0;
  step(still, {});
  // The expected value uses the same tarsk::libm functions, which is what allows an exact
  // EXPECT_EQ. 4.0 wraps to 4.0 − 2π, about −2.28.
  EXPECT_EQ(still.yaw, tarsk::libm::atan2(tarsk::libm::sin(4.0), tarsk::libm::cos(4.0)));
}

// A NaN steer fails equality with its clamp, so the flag is set, and NaN then propagates into
// steer and position.
TEST_P(KinematicL0Test, NonFiniteInputsFlowThroughAsNaN) {
  VehicleState s;
  s.vel_body.x = 2.0;
  auto d = step(s, {kNaN, 0.0});
  EXPECT_TRUE(d.steer_saturated);  // NaN differs from its clamp
  EXPECT_TRUE(std::isnan(s.steer));
  EXPECT_TRUE(std::isnan(s.pos.x));

  VehicleState t;
  d = step(t, {0.0, kNaN});
  EXPECT_TRUE(d.accel_saturated);
  EXPECT_TRUE(std::isnan(t.vx()));

  // Infinite commands are clamped to finite bounds.
  VehicleState u;
  // Plus infinity steer clamps to steer_max and minus infinity acceleration to −decel_max, so the
  // position stays finite.
  d = step(u, {kInf, -kInf});
  EXPECT_EQ(u.steer, p_.steer_max);
  EXPECT_EQ(d.ax, -p_.decel_max);
  EXPECT_TRUE(std::isfinite(u.pos.x));

  // An infinite initial speed is not clamped and yields a non-finite position.
  VehicleState w;
  w.vel_body.x = kInf;
  step(w, {0.1, 0.0});
  EXPECT_FALSE(std::isfinite(w.pos.x));
}

// Tests are named after the integrator's to_string text, "rk4" and "semi_implicit_euler".
INSTANTIATE_TEST_SUITE_P(Integrators, KinematicL0Test,
                         testing::Values(Integrator::kRK4, Integrator::kSemiImplicitEuler),
                         [](const auto& info) { return std::string(to_string(info.param)); });

}  // namespace
}  // namespace tarsk
