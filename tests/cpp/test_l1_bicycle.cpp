// Bicycle tier: rest, the friction clip, the speed limit, the write-back
// and the diagnostics record.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "state_checks.hpp"
#include <tarsk/params.hpp>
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

constexpr double kG = 9.80665;
constexpr double kDt = 0.001;  // [s]
// Sums and products of a few terms formed in a different order.
constexpr double kArithTol = 1e-12;

std::unique_ptr<VehicleModel> make(Integrator integ = Integrator::kRK4,
                                   const VehicleParams& p = VehicleParams{}) {
  return VehicleModel::create(Tier::L1_Bicycle, p, integ);
}

DriveInput command(double steer, double accel) {
  DriveInput u;
  u.steer_cmd = steer;
  u.accel_cmd = accel;
  return u;
}

std::string integrator_name(const ::testing::TestParamInfo<Integrator>& info) {
  return info.param == Integrator::kRK4 ? "RK4" : "SemiImplicitEuler";
}

class L1EachIntegrator : public ::testing::TestWithParam<Integrator> {};

TEST_P(L1EachIntegrator, AtRestWithoutCommandStaysAtRest) {
  const auto model = make(GetParam());
  VehicleState s;
  StepDiagnostics d;
  for (int n = 0; n < 100; ++n) model->step(s, DriveInput{}, kDt, &d);
  test_state::expect_same_planar_motion(s, VehicleState{});
  // Slip angles are zero thanks to the speed floor; tanh(0) leaves no
  // rolling resistance to push the car backwards.
  EXPECT_EQ(d.alpha_front, 0.0);
  EXPECT_EQ(d.alpha_rear, 0.0);
  EXPECT_EQ(d.ax, 0.0);
  EXPECT_EQ(d.ay, 0.0);
}

// Without resistances a constant drive force accelerates the car at a:
// RK4 moves it a dt^2 / 2 in one step, semi-implicit Euler a dt^2 because
// the position advances with the new speed.
TEST_P(L1EachIntegrator, OneStepFromRestUnderConstantAcceleration) {
  VehicleParams p;
  p.drag_coeff = 0.0;
  p.roll_resist = 0.0;
  const auto model = make(GetParam(), p);
  const double a = 2.0;
  VehicleState s;
  model->step(s, command(0.0, a), kDt, nullptr);
  const double factor = (GetParam() == Integrator::kRK4) ? 0.5 : 1.0;
  EXPECT_NEAR(s.pos.x, factor * a * kDt * kDt, 1e-12 * kDt * kDt);
  EXPECT_NEAR(s.vel_body.x, a * kDt, 1e-15);
  EXPECT_EQ(s.pos.y, 0.0);
}

INSTANTIATE_TEST_SUITE_P(Integrators, L1EachIntegrator,
                         ::testing::Values(Integrator::kRK4, Integrator::kSemiImplicitEuler),
                         integrator_name);

TEST(L1Loads, DefaultCarHasEqualAxleLoadsAndClipLimits) {
  const auto model = make();
  VehicleState s;
  s.vel_body.x = 3.0;
  StepDiagnostics d;
  model->step(s, DriveInput{}, kDt, &d);
  const double axle = 3.5 * kG / 2.0;  // about 17.2 N
  EXPECT_NEAR(d.fz_front, axle, kArithTol);
  EXPECT_NEAR(d.fz_rear, axle, kArithTol);
  EXPECT_NEAR(d.fz_front, 17.16, 0.01);
}

// The numerical speed floor makes a standing car with a steer angle see a
// front slip angle of -delta, so the front axle pushes with c_alpha_f
// delta (clipped). A tiny step keeps the car where it was.
TEST(L1AtRest, SteeringGivesFrontSlipMinusDelta) {
  const auto model = make();
  const VehicleParams p;
  const double tiny_dt = 1e-9;
  const double slip_tol = 1e-6;  // [rad] movement during the tiny step

  VehicleState s;
  StepDiagnostics d;
  model->step(s, command(0.02, 0.0), tiny_dt, &d);
  EXPECT_NEAR(d.alpha_front, -0.02, slip_tol);
  EXPECT_NEAR(d.fy_front, p.c_alpha_f * 0.02, p.c_alpha_f * slip_tol);
  EXPECT_FALSE(d.tyre_saturated[tarsk::kFrontLeft]);

  VehicleState s2;
  model->step(s2, command(0.1, 0.0), tiny_dt, &d);  // 42 N asked, about 18.9 N allowed
  const double limit = d.fz_front * p.mu_clip;
  EXPECT_NEAR(limit, 3.5 * kG / 2.0 * 1.1, kArithTol);
  EXPECT_NEAR(limit, 18.9, 0.05);
  EXPECT_EQ(d.fy_front, limit);
  EXPECT_TRUE(d.tyre_saturated[tarsk::kFrontLeft]);
  EXPECT_TRUE(d.tyre_saturated[tarsk::kFrontRight]);
  EXPECT_FALSE(d.tyre_saturated[tarsk::kRearLeft]);
  EXPECT_FALSE(d.tyre_saturated[tarsk::kRearRight]);
}

struct ClipCase {
  std::string name;
  double vy;        // body lateral velocity at 5 m/s forward [m/s]
  double sign;      // sign of the clipped lateral forces
};

class L1Clip : public ::testing::TestWithParam<ClipCase> {};

// A car sliding sideways asks far more than the clip allows of both axles:
// the forces sit exactly on the limit, opposing the slide, and all four
// wheels report saturation.
TEST_P(L1Clip, ForcesHeldAtTheLimit) {
  const ClipCase& k = GetParam();
  const VehicleParams p;
  const auto model = make();
  VehicleState s;
  s.vel_body.x = 5.0;
  s.vel_body.y = k.vy;
  StepDiagnostics d;
  model->step(s, DriveInput{}, kDt, &d);
  EXPECT_EQ(d.fy_front, k.sign * (d.fz_front * p.mu_clip));
  EXPECT_EQ(d.fy_rear, k.sign * (d.fz_rear * p.mu_clip));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(d.tyre_saturated[i]) << "wheel " << i;
}

INSTANTIATE_TEST_SUITE_P(Slides, L1Clip,
                         ::testing::Values(ClipCase{"SlidingRight", -3.0, 1.0},
                                           ClipCase{"SlidingLeft", 3.0, -1.0}),
                         [](const auto& info) { return info.param.name; });

double resistance(const VehicleParams& p, double vx) {
  return p.drag_coeff * vx * std::fabs(vx) + p.roll_resist * p.mass * kG * std::tanh(vx / p.v_eps);
}

TEST(L1SpeedLimit, ForwardAtVmaxCutsPositiveAcceleration) {
  const VehicleParams p;
  const auto model = make();
  VehicleState s;
  s.vel_body.x = p.v_max;
  StepDiagnostics d;
  model->step(s, command(0.0, p.accel_max), kDt, &d);
  EXPECT_TRUE(d.speed_saturated);
  EXPECT_FALSE(d.accel_saturated);  // judged on the clamped command
  // Only the resistances remain.
  EXPECT_NEAR(d.ax, -resistance(p, s.vel_body.x) / p.mass, kArithTol);
  EXPECT_LT(s.vel_body.x, p.v_max);
}

TEST(L1SpeedLimit, BrakingAboveVmaxIsNotCut) {
  const VehicleParams p;
  const auto model = make();
  VehicleState s;
  s.vel_body.x = p.v_max + 5.0;
  StepDiagnostics d;
  model->step(s, command(0.0, -4.0), kDt, &d);
  EXPECT_FALSE(d.speed_saturated);
  EXPECT_NEAR(d.ax, -4.0 - resistance(p, s.vel_body.x) / p.mass, kArithTol);
}

// Reversing is not limited in this tier, however fast.
TEST(L1SpeedLimit, NoReverseLimit) {
  const VehicleParams p;
  const auto model = make();
  VehicleState s;
  s.vel_body.x = -(p.v_max + 5.0);
  StepDiagnostics d;
  model->step(s, command(0.0, -5.0), kDt, &d);
  EXPECT_FALSE(d.speed_saturated);
  EXPECT_FALSE(d.accel_saturated);
  EXPECT_NEAR(d.ax, -5.0 - resistance(p, s.vel_body.x) / p.mass, kArithTol);
  EXPECT_LT(s.vel_body.x, -(p.v_max + 5.0));  // still speeding up backwards
}

TEST(L1Commands, ClampsAndFlags) {
  const VehicleParams p;
  const auto model = make();
  StepDiagnostics d;

  VehicleState s;
  s.vel_body.x = 2.0;
  model->step(s, command(1.0, 50.0), kDt, &d);
  EXPECT_EQ(s.steer, p.steer_max);
  EXPECT_TRUE(d.steer_saturated);
  EXPECT_TRUE(d.accel_saturated);
  EXPECT_FALSE(d.speed_saturated);

  VehicleState s2;
  s2.vel_body.x = 2.0;
  model->step(s2, command(-p.steer_max, -p.decel_max), kDt, &d);
  EXPECT_EQ(s2.steer, -p.steer_max);
  EXPECT_FALSE(d.steer_saturated);
  EXPECT_FALSE(d.accel_saturated);

  VehicleState s3;
  model->step(s3, command(0.0, -50.0), kDt, &d);
  EXPECT_TRUE(d.accel_saturated);
  // -decel_max, not the command; rolling resistance adds a trace.
  EXPECT_NEAR(s3.vel_body.x, -p.decel_max * kDt, 1e-5);
}

// L1 writes its own fields and leaves the ones it cannot represent exactly
// as another tier left them.
TEST(L1WriteBack, LeavesHigherTierFieldsAlone) {
  const auto model = make();
  VehicleState s;
  s.vel_body = {4.0, 0.3, 0.7};
  s.rates = {0.2, -0.1, 0.5};
  s.pos.z = 1.25;
  s.pitch = 0.01;
  s.roll = -0.02;
  s.omega_w = {80.0, 81.0, 82.0, 83.0};
  s.steer_rate = 3.0;
  s.soc = 0.42;
  s.pack_v = 10.7;
  s.Fz = {8.0, 9.0, 10.0, 11.0};
  s.alpha_lag = {0.01, 0.02, 0.03, 0.04};
  const VehicleState before = s;

  model->step(s, command(0.05, 1.0), kDt, nullptr);
  EXPECT_EQ(s.vel_body.z, 0.0);
  EXPECT_EQ(s.rates.x, 0.0);
  EXPECT_EQ(s.rates.y, 0.0);
  EXPECT_EQ(s.steer, 0.05);
  EXPECT_EQ(s.steer_rate, 0.0);
  test_state::expect_unmodelled_below_l2_kept(s, before);
}

TEST(L1WriteBack, YawIsWrapped) {
  const auto model = make();
  VehicleState s;
  s.vel_body.x = 1.0;
  s.yaw = 3.14159;
  s.rates.z = 5.0;
  model->step(s, DriveInput{}, 0.01, nullptr);
  EXPECT_LT(s.yaw, 0.0);  // crossed +pi, came back near -pi
  EXPECT_GE(s.yaw, -3.141592653589793);
}

TEST(L1Diagnostics, OnlyWhatTheTierRepresents) {
  const auto model = make();
  VehicleState s;
  s.vel_body.x = 5.0;
  StepDiagnostics d;
  model->step(s, command(0.1, 1.0), kDt, &d);
  EXPECT_EQ(d.tier, 1);
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(std::isnan(d.alpha[i])) << i;
    EXPECT_TRUE(std::isnan(d.kappa[i])) << i;
    EXPECT_TRUE(std::isnan(d.fx[i])) << i;
    EXPECT_TRUE(std::isnan(d.fy[i])) << i;
    EXPECT_TRUE(std::isnan(d.fz[i])) << i;
  }
  for (double v : {d.alpha_front, d.alpha_rear, d.fy_front, d.fy_rear, d.fz_front, d.fz_rear,
                   d.ax, d.ay}) {
    EXPECT_TRUE(std::isfinite(v));
  }
  EXPECT_TRUE(std::isnan(d.load_transfer_long));
  EXPECT_TRUE(std::isnan(d.load_transfer_lat));
  EXPECT_TRUE(std::isnan(d.drive_torque));
  EXPECT_TRUE(std::isnan(d.pack_current));
  EXPECT_FALSE(d.esc_saturated);
  // A left steer turns the car left: positive yaw rate and lateral force.
  EXPECT_GT(s.rates.z, 0.0);
  EXPECT_GT(d.fy_front, 0.0);
  EXPECT_LT(d.alpha_front, 0.0);
}

TEST(L1Model, Identity) {
  const auto model = make(Integrator::kSemiImplicitEuler);
  EXPECT_EQ(model->tier(), Tier::L1_Bicycle);
  EXPECT_EQ(model->state_dimension(), 6u);
  EXPECT_EQ(model->integrator(), Integrator::kSemiImplicitEuler);
  EXPECT_EQ(model->params().c_alpha_f, VehicleParams{}.c_alpha_f);
}

}  // namespace
