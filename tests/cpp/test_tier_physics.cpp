// Physics across the tiers: the published conformance hashes, diagnostics
// that never steer the trajectory, what each tier can represent, the
// textbook steady-state cornering of L1, and L2 following L1 where their
// physics coincide.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>

#include "golden.hpp"
#include <tarsk/params.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace {

using tarsk::DriveInput;
using tarsk::Integrator;
using tarsk::StepDiagnostics;
using tarsk::Tier;
using tarsk::VehicleModel;
using tarsk::VehicleParams;
using tarsk::VehicleState;

constexpr double kDt = 0.001;  // [s]

std::string tier_name(Tier t) { return tarsk::to_string(t); }
std::string integrator_name(Integrator i) {
  return i == Integrator::kRK4 ? "RK4" : "SemiImplicitEuler";
}

// ---------------------------------------------------------------- conformance

struct HashCase {
  Tier tier;
  Integrator integrator;
};

class ConformanceHash : public ::testing::TestWithParam<HashCase> {};

// The canonical scenario, driven straight through the model: default car,
// 5 m/s along +x, speed held with gain 4/s, 0.1 rad left steer from 1 s,
// 5000 steps of 1 ms, every state hashed, the stream hash folded once more.
// It must land on the published hash (tests/golden, read by golden.hpp).
TEST_P(ConformanceHash, MatchesThePublishedReference) {
  const HashCase& k = GetParam();
  const auto model = VehicleModel::create(k.tier, VehicleParams{}, k.integrator);
  VehicleState s;
  s.vel_body.x = 5.0;
  StepDiagnostics d;
  tarsk::sim::TrajectoryHash h;
  for (int n = 0; n < 5000; ++n) {
    const double t = static_cast<double>(n) * 0.001;
    DriveInput u;
    u.steer_cmd = (t >= 1.0) ? 0.1 : 0.0;
    u.accel_cmd = (5.0 - s.vel_body.x) * 4.0;
    model->step(s, u, 0.001, &d);
    h.update(s);
  }
  tarsk::sim::TrajectoryHash folded;
  folded.update_u64(h.value());
  EXPECT_EQ(folded.hex(), tarsk_test::published_hash(k.tier, k.integrator))
      << "actual hash " << folded.hex();
}

INSTANTIATE_TEST_SUITE_P(
    Published, ConformanceHash,
    ::testing::Values(HashCase{Tier::L0_Kinematic, Integrator::kRK4},
                      HashCase{Tier::L0_Kinematic, Integrator::kSemiImplicitEuler},
                      HashCase{Tier::L1_Bicycle, Integrator::kRK4},
                      HashCase{Tier::L1_Bicycle, Integrator::kSemiImplicitEuler},
                      HashCase{Tier::L2_DoubleTrack, Integrator::kRK4},
                      HashCase{Tier::L2_DoubleTrack, Integrator::kSemiImplicitEuler}),
    [](const auto& info) {
      return tier_name(info.param.tier) + "_" + integrator_name(info.param.integrator);
    });

// ---------------------------------------------------------------- diagnostics

struct TierCase {
  Tier tier;
  Integrator integrator;
};

class EveryTier : public ::testing::TestWithParam<TierCase> {};

// Asking why the car did something must not change what it did: a run with
// a diagnostics record and one without agree to the bit at every step,
// through steering both ways into the clamp, driving and braking.
TEST_P(EveryTier, DiagnosticsDoNotChangeTheTrajectory) {
  const auto model = VehicleModel::create(GetParam().tier, VehicleParams{}, GetParam().integrator);
  VehicleState with;
  with.vel_body.x = 3.0;
  VehicleState without = with;
  StepDiagnostics d;
  bool steer_clamped = false;
  double vx_min = with.vel_body.x;
  double vx_max = with.vel_body.x;
  for (int n = 0; n < 4000; ++n) {
    DriveInput u;
    u.steer_cmd = 0.5 * std::sin(n * 0.003);  // beyond steer_max at the crests
    u.accel_cmd = 9.0 * std::sin(n * 0.0021) - 3.0;
    model->step(with, u, kDt, &d);
    model->step(without, u, kDt, nullptr);
    ASSERT_EQ(std::memcmp(&with, &without, sizeof(VehicleState)), 0) << "step " << n;
    steer_clamped = steer_clamped || d.steer_saturated;
    vx_min = std::fmin(vx_min, with.vel_body.x);
    vx_max = std::fmax(vx_max, with.vel_body.x);
  }
  // The manoeuvre did exercise the clamps and a real change of speed.
  EXPECT_TRUE(steer_clamped);
  EXPECT_GT(vx_max - vx_min, 1.0);
}

// Quantities a tier cannot represent read NaN, never zero; what it does
// represent is a finite number.
TEST_P(EveryTier, DiagnosticsRepresentOnlyWhatTheTierModels) {
  const Tier tier = GetParam().tier;
  const auto model = VehicleModel::create(tier, VehicleParams{}, GetParam().integrator);
  VehicleState s;
  s.vel_body.x = 4.0;
  StepDiagnostics d;
  DriveInput u;
  u.steer_cmd = 0.1;
  u.accel_cmd = 1.0;
  model->step(s, u, kDt, &d);

  const bool wheels = (tier == Tier::L2_DoubleTrack);
  const bool axles = (tier != Tier::L0_Kinematic);
  EXPECT_EQ(d.tier, static_cast<int>(tier));
  for (int i = 0; i < 4; ++i) {
    for (double v : {d.alpha[i], d.kappa[i], d.fx[i], d.fy[i], d.fz[i]}) {
      EXPECT_EQ(std::isfinite(v), wheels) << "wheel " << i;
      EXPECT_EQ(std::isnan(v), !wheels) << "wheel " << i;
    }
  }
  for (double v : {d.alpha_front, d.alpha_rear, d.fy_front, d.fy_rear, d.fz_front, d.fz_rear}) {
    EXPECT_EQ(std::isfinite(v), axles);
    EXPECT_EQ(std::isnan(v), !axles);
  }
  EXPECT_TRUE(std::isfinite(d.ax));
  EXPECT_TRUE(std::isfinite(d.ay));
  for (double v : {d.load_transfer_long, d.load_transfer_lat, d.drive_torque, d.pack_current}) {
    EXPECT_EQ(std::isfinite(v), wheels);
    EXPECT_EQ(std::isnan(v), !wheels);
  }
}

INSTANTIATE_TEST_SUITE_P(
    TiersAndIntegrators, EveryTier,
    ::testing::Values(TierCase{Tier::L0_Kinematic, Integrator::kRK4},
                      TierCase{Tier::L0_Kinematic, Integrator::kSemiImplicitEuler},
                      TierCase{Tier::L1_Bicycle, Integrator::kRK4},
                      TierCase{Tier::L1_Bicycle, Integrator::kSemiImplicitEuler},
                      TierCase{Tier::L2_DoubleTrack, Integrator::kRK4},
                      TierCase{Tier::L2_DoubleTrack, Integrator::kSemiImplicitEuler}),
    [](const auto& info) {
      return tier_name(info.param.tier) + "_" + integrator_name(info.param.integrator);
    });

// ---------------------------------------------------------------- steady cornering

// Drives at a held speed with a constant steer angle until the turn is
// steady.
VehicleState settle(const VehicleModel& model, VehicleState s, double speed, double steer,
                    int steps, StepDiagnostics* d) {
  for (int n = 0; n < steps; ++n) {
    DriveInput u;
    u.steer_cmd = steer;
    u.accel_cmd = (speed - s.vel_body.x) * 4.0;
    model.step(s, u, kDt, d);
  }
  return s;
}

struct SteadyCase {
  std::string name;
  double c_alpha_f;  // axle [N/rad]
  double c_alpha_r;  // axle [N/rad]
  double speed;      // [m/s]
  double lf = 0.16;  // [m]
  double lr = 0.16;  // [m]
};

class L1SteadyState : public ::testing::TestWithParam<SteadyCase> {};

// The linear single-track model in the body frame settles at
//   r = vx delta / (L + K vx^2),  K = m (lr Cr - lf Cf) / (L Cf Cr),
// with Cf, Cr the axle stiffnesses. L1 keeps atan for the slip angles and
// cos(delta) on the front force, which the textbook linearises away: at
// delta = 0.01 rad those terms are a few 1e-5 of r, and near the critical
// speed of an oversteering car a few 1e-4.
TEST_P(L1SteadyState, YawRateIsTheTextbookValue) {
  const SteadyCase& k = GetParam();
  VehicleParams p;
  p.c_alpha_f = k.c_alpha_f;
  p.c_alpha_r = k.c_alpha_r;
  p.lf = k.lf;
  p.lr = k.lr;
  const auto model = VehicleModel::create(Tier::L1_Bicycle, p, Integrator::kRK4);
  const double delta = 0.01;
  VehicleState s;
  s.vel_body.x = k.speed;
  StepDiagnostics d;
  s = settle(*model, s, k.speed, delta, 8000, &d);
  ASSERT_FALSE(d.tyre_saturated[tarsk::kFrontLeft]);
  ASSERT_FALSE(d.tyre_saturated[tarsk::kRearLeft]);

  const double L = p.lf + p.lr;
  const double K = p.mass * (p.lr * p.c_alpha_r - p.lf * p.c_alpha_f) / (L * p.c_alpha_f * p.c_alpha_r);
  const double vx = s.vel_body.x;
  const double r_textbook = vx * delta / (L + K * vx * vx);
  EXPECT_NEAR(s.rates.z, r_textbook, std::fabs(r_textbook) * 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Cars, L1SteadyState,
    ::testing::Values(SteadyCase{"NeutralSlow", 420.0, 420.0, 2.0},
                      SteadyCase{"NeutralFast", 420.0, 420.0, 8.0},
                      SteadyCase{"DefaultCar", 420.0, 455.0, 5.0},
                      SteadyCase{"DefaultCarFast", 420.0, 455.0, 8.0},
                      SteadyCase{"StrongUndersteer", 200.0, 600.0, 5.0},
                      SteadyCase{"StrongUndersteerFast", 200.0, 600.0, 8.0},
                      SteadyCase{"Oversteer", 600.0, 300.0, 5.0},
                      SteadyCase{"OversteerNearCritical", 600.0, 300.0, 8.0},
                      SteadyCase{"CogForward", 420.0, 455.0, 5.0, 0.12, 0.20},
                      SteadyCase{"CogRearward", 420.0, 455.0, 5.0, 0.20, 0.12}),
    [](const auto& info) { return info.param.name; });

struct GentleTurn {
  std::string name;
  double speed;  // [m/s]
  double steer;  // [rad]
};

class L2FollowsL1 : public ::testing::TestWithParam<GentleTurn> {};

// At small slip and low lateral acceleration MF-lite is the linear tyre,
// load transfer barely touches the tyres and the servo and relaxation sit
// at their steady state. An L2 car handed the steady L1 state mid-turn
// (with its lags at L1's axle slip angles) then follows the L1 path: to a
// millimetre or so over 5 s here, where a 5 % error in one axle's stiffness
// would put it tens of centimetres off.
TEST_P(L2FollowsL1, SameSteadyTurn) {
  const GentleTurn& k = GetParam();
  const VehicleParams p;
  const auto l1 = VehicleModel::create(Tier::L1_Bicycle, p, Integrator::kRK4);
  const auto l2 = VehicleModel::create(Tier::L2_DoubleTrack, p, Integrator::kRK4);

  VehicleState a;
  a.vel_body.x = k.speed;
  StepDiagnostics da;
  a = settle(*l1, a, k.speed, k.steer, 3000, &da);
  ASSERT_LT(std::fabs(da.ay), 2.0);

  VehicleState b = a;  // the same record serves both tiers
  b.alpha_lag = {da.alpha_front, da.alpha_front, da.alpha_rear, da.alpha_rear};
  for (double& w : b.omega_w) w = a.vel_body.x / p.wheel_radius;

  const double path_tol = 0.01;     // [m]
  const double yaw_rate_rel = 1e-3; // [-]
  double worst = 0.0;
  StepDiagnostics db;
  for (int n = 0; n < 5000; ++n) {
    DriveInput ua;
    ua.steer_cmd = k.steer;
    ua.accel_cmd = (k.speed - a.vel_body.x) * 4.0;
    DriveInput ub = ua;
    ub.accel_cmd = (k.speed - b.vel_body.x) * 4.0;
    l1->step(a, ua, kDt, &da);
    l2->step(b, ub, kDt, &db);
    worst = std::fmax(worst, std::hypot(a.pos.x - b.pos.x, a.pos.y - b.pos.y));
  }
  EXPECT_LT(worst, path_tol);
  EXPECT_NEAR(b.rates.z, a.rates.z, std::fabs(a.rates.z) * yaw_rate_rel);
  EXPECT_NEAR(db.fy_front, da.fy_front, std::fabs(da.fy_front) * 0.01);
  EXPECT_NEAR(db.fy_rear, da.fy_rear, std::fabs(da.fy_rear) * 0.01);
}

INSTANTIATE_TEST_SUITE_P(Turns, L2FollowsL1,
                         ::testing::Values(GentleTurn{"SlowWide", 2.0, 0.02},
                                           GentleTurn{"Medium", 3.0, 0.02},
                                           GentleTurn{"FastWide", 5.0, 0.01},
                                           GentleTurn{"FastRight", 5.0, -0.02}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
