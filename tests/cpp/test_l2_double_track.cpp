// Double-track tier through whole steps: rest, steering servo, ESC and
// battery, the three differentials on the three drive layouts, and the
// write-back. The powertrain and the differential alone are
// test_powertrain.cpp and test_differential.cpp.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "state_checks.hpp"
#include <tarsk/load_transfer.hpp>
#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/tyre.hpp>
#include <tarsk/vehicle_model.hpp>

namespace {

using tarsk::Differential;
using tarsk::DriveInput;
using tarsk::DriveLayout;
using tarsk::Integrator;
using tarsk::StepDiagnostics;
using tarsk::Tier;
using tarsk::VehicleModel;
using tarsk::VehicleParams;
using tarsk::VehicleState;
using tarsk::kFrontLeft;
using tarsk::kFrontRight;
using tarsk::kRearLeft;
using tarsk::kRearRight;

constexpr double kDt = 0.001;  // [s]
// The same quantity formed by a different sequence of a few operations.
constexpr double kRel = 1e-12;
// Quantities that pass through the locked-axle solve (a quotient of sums
// of large, nearly cancelling terms).
constexpr double kSolveRel = 1e-9;

std::unique_ptr<VehicleModel> make(const VehicleParams& p = VehicleParams{},
                                   Integrator integ = Integrator::kRK4) {
  return VehicleModel::create(Tier::L2_DoubleTrack, p, integ);
}

DriveInput command(double steer, double accel) {
  DriveInput u;
  u.steer_cmd = steer;
  u.accel_cmd = accel;
  return u;
}

double ocv(const VehicleParams& p, double soc) {
  return (p.pack_v_full - p.pack_v_empty) * soc + p.pack_v_empty;
}

// A car rolling at vx with the wheels turning at the matching speed, so the
// ESC sees a realistic wheel speed on the first step.
VehicleState rolling(double vx, const VehicleParams& p = VehicleParams{}) {
  VehicleState s;
  s.vel_body.x = vx;
  for (double& w : s.omega_w) w = vx / p.wheel_radius;
  return s;
}

std::string integrator_name(const ::testing::TestParamInfo<Integrator>& info) {
  return info.param == Integrator::kRK4 ? "RK4" : "SemiImplicitEuler";
}

// ---------------------------------------------------------------- rest

class L2EachIntegrator : public ::testing::TestWithParam<Integrator> {};

TEST_P(L2EachIntegrator, AtRestStaysAtRest) {
  const VehicleParams p;
  const auto model = make(p, GetParam());
  VehicleState s;
  StepDiagnostics d;
  for (int n = 0; n < 50; ++n) model->step(s, DriveInput{}, kDt, &d);

  const VehicleState rest;
  test_state::expect_same_planar_motion(s, rest);
  EXPECT_EQ(s.steer_rate, rest.steer_rate);
  EXPECT_EQ(s.alpha_lag, rest.alpha_lag);
  EXPECT_EQ(s.soc, rest.soc);
  EXPECT_EQ(s.omega_w, rest.omega_w);

  EXPECT_EQ(s.Fz, tarsk::static_loads(p).fz);
  EXPECT_EQ(s.pack_v, ocv(p, 1.0));
  EXPECT_NEAR(s.pack_v, 12.6, 1e-12);
  EXPECT_EQ(d.pack_current, 0.0);
  EXPECT_EQ(d.drive_torque, 0.0);
  EXPECT_FALSE(d.steer_saturated);
  EXPECT_FALSE(d.accel_saturated);
  EXPECT_FALSE(d.speed_saturated);
  EXPECT_FALSE(d.esc_saturated);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(d.tyre_saturated[i]) << i;
}

// Without resistances a constant drive force accelerates the car at a:
// RK4 moves it a dt^2 / 2 in one step, semi-implicit Euler a dt^2.
TEST_P(L2EachIntegrator, OneStepFromRestUnderConstantAcceleration) {
  VehicleParams p;
  p.drag_coeff = 0.0;
  p.roll_resist = 0.0;
  const auto model = make(p, GetParam());
  const double a = 2.0;  // well inside the ESC and tyre limits
  VehicleState s;
  StepDiagnostics d;
  model->step(s, command(0.0, a), kDt, &d);
  ASSERT_FALSE(d.esc_saturated);
  const double factor = (GetParam() == Integrator::kRK4) ? 0.5 : 1.0;
  EXPECT_NEAR(s.pos.x, factor * a * kDt * kDt, 1e-9 * kDt * kDt);
  EXPECT_NEAR(s.vel_body.x, a * kDt, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Integrators, L2EachIntegrator,
                         ::testing::Values(Integrator::kRK4, Integrator::kSemiImplicitEuler),
                         integrator_name);

// A standing front wheel with a steer angle has slip angle -delta, but its
// lag does not move while the patch does not roll, so no force builds up.
TEST(L2AtRest, SteeredStandingWheelMakesNoForce) {
  const auto model = make();
  VehicleState s;
  s.steer = 0.2;  // achieved, and the servo is at its target
  StepDiagnostics d;
  model->step(s, command(0.2, 0.0), kDt, &d);
  EXPECT_EQ(d.alpha[kFrontLeft], -0.2);
  EXPECT_EQ(d.alpha[kFrontRight], -0.2);
  EXPECT_EQ(d.alpha[kRearLeft], 0.0);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(d.fy[i], 0.0) << i;
    EXPECT_EQ(s.alpha_lag[i], 0.0) << i;
  }
  EXPECT_EQ(s.steer, 0.2);
}

// ---------------------------------------------------------------- servo

TEST(L2Servo, SlewLimitedApproachToTheClampedCommand) {
  VehicleParams p;
  p.steer_rate_max = 2.0;  // slower than the second-order servo wants
  const auto model = make(p);
  VehicleState s = rolling(3.0, p);
  StepDiagnostics d;
  const double max_step = p.steer_rate_max * kDt;
  double largest = 0.0;
  for (int n = 0; n < 1000; ++n) {
    const double before = s.steer;
    model->step(s, command(1.0, 0.0), kDt, &d);
    ASSERT_TRUE(d.steer_saturated);
    const double moved = std::fabs(s.steer - before);
    ASSERT_LE(moved, max_step * (1.0 + kRel)) << "step " << n;
    ASSERT_LE(s.steer, p.steer_max) << "step " << n;
    largest = std::fmax(largest, moved);
  }
  EXPECT_GT(largest, max_step * 0.999);  // the limit was actually reached
  EXPECT_NEAR(s.steer, p.steer_max, 1e-6);
}

// A lightly damped servo overshoots its target; the mechanical stop holds
// the angle at steer_max and kills the rate, in both directions.
TEST(L2Servo, SteeringStop) {
  VehicleParams p;
  p.steer_damping = 0.1;
  p.steer_rate_max = 100.0;
  const auto model = make(p);
  for (double side : {1.0, -1.0}) {
    VehicleState s = rolling(3.0, p);
    bool hit = false;
    for (int n = 0; n < 300; ++n) {
      model->step(s, command(side * p.steer_max, 0.0), kDt, nullptr);
      ASSERT_LE(std::fabs(s.steer), p.steer_max) << "step " << n;
      if (s.steer == side * p.steer_max && s.steer_rate == 0.0) hit = true;
    }
    EXPECT_TRUE(hit) << "side " << side;
  }
}

// ---------------------------------------------------------------- ESC

struct EscCase {
  std::string name;
  double torque_stall;       // [N m]
  double regen_current_max;  // [A]
  double accel_cmd;          // [m/s^2]
  bool want_saturated;
};

class L2EscAtStandstill : public ::testing::TestWithParam<EscCase> {};

// At zero wheel speed the full stall torque is available, capped by the
// drive current limit, and braking is capped by the regen limit. No
// mechanical power flows, so there is no pack current and no sag.
TEST_P(L2EscAtStandstill, DeliversTheSmallestLimit) {
  const EscCase& k = GetParam();
  VehicleParams p;
  p.torque_stall = k.torque_stall;
  p.regen_current_max = k.regen_current_max;
  const auto model = make(p);
  VehicleState s;
  StepDiagnostics d;
  model->step(s, command(0.0, k.accel_cmd), kDt, &d);

  const double v = ocv(p, 1.0);
  const double t_cmd = p.mass * k.accel_cmd * p.wheel_radius;
  const double drive_cap = std::fmin(p.torque_stall * v / p.pack_nominal_v,
                                     p.torque_per_amp * p.current_max);
  const double regen_cap = p.regen_current_max * p.torque_per_amp;
  const double want = std::fmax(-regen_cap, std::fmin(t_cmd, drive_cap));

  EXPECT_NEAR(d.drive_torque, want, std::fabs(want) * kRel);
  EXPECT_EQ(d.esc_saturated, k.want_saturated);
  EXPECT_EQ(d.pack_current, 0.0);
  EXPECT_EQ(s.pack_v, v);
  // The torque reaches the road: the driven rear wheels push or pull.
  const double fx_rear = d.fx[kRearLeft] + d.fx[kRearRight];
  EXPECT_NEAR(fx_rear, d.drive_torque / p.wheel_radius, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Limits, L2EscAtStandstill,
    ::testing::Values(EscCase{"CommandWithinEveryCap", 2.0, 40.0, 2.0, false},
                      EscCase{"DriveCurrentCap", 2.0, 40.0, 8.0, true},
                      EscCase{"StallTorqueCap", 0.5, 40.0, 8.0, true},
                      EscCase{"BrakingWithinRegenCap", 2.0, 40.0, -1.0, false},
                      EscCase{"RegenCurrentCap", 2.0, 40.0, -12.0, true},
                      EscCase{"NoRegenNoBrake", 2.0, 0.0, -3.0, true}),
    [](const auto& info) { return info.param.name; });

TEST(L2Esc, NoTorqueBeyondFreeSpeed) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s = rolling(5.0, p);
  for (double& w : s.omega_w) w = 600.0;  // free speed at 12.6 V is about 545 rad/s
  StepDiagnostics d;
  model->step(s, command(0.0, 3.0), kDt, &d);
  EXPECT_EQ(d.drive_torque, 0.0);
  EXPECT_TRUE(d.esc_saturated);
  EXPECT_EQ(d.pack_current, 0.0);
}

// The first step of a car given speed but no wheel speed sees a stalled
// motor; from the second step on the ESC sees the derived wheel speeds.
TEST(L2Esc, WheelSpeedsFeedTheNextStep) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s;
  s.vel_body.x = 5.0;
  StepDiagnostics d;
  model->step(s, command(0.0, 1.0), kDt, &d);
  EXPECT_EQ(d.pack_current, 0.0);
  // Free rolling plus the drive slip of a few per cent.
  EXPECT_NEAR(s.omega_w[kRearLeft], 5.0 / p.wheel_radius, 5.0);
  model->step(s, command(0.0, 1.0), kDt, &d);
  EXPECT_GT(d.pack_current, 0.0);
}

struct SagCase {
  std::string name;
  double resistance;  // [ohm]
};

class L2Sag : public ::testing::TestWithParam<SagCase> {};

// Full throttle at 100 rad/s: at the open-circuit voltage the current cap
// binds, so the power that sets the sag is known in advance and the
// terminal voltage must solve V^2 - ocv V + P R = 0, or sit at ocv / 2 past
// the pack's maximum power. The delivered torque is then judged again at
// the sagged voltage.
TEST_P(L2Sag, TerminalVoltageUnderLoad) {
  VehicleParams p;
  p.pack_internal_resistance = GetParam().resistance;
  const auto model = make(p);
  VehicleState s = rolling(5.0, p);
  const double omega = (s.omega_w[kRearLeft] + s.omega_w[kRearRight]) * 0.5;
  StepDiagnostics d;
  model->step(s, command(0.0, p.accel_max), kDt, &d);

  const double cap = p.torque_per_amp * p.current_max;
  const double power = cap * omega / p.drive_efficiency;  // [W]
  const double v0 = ocv(p, 1.0);
  const double r = p.pack_internal_resistance;
  if (r == 0.0) {
    EXPECT_EQ(s.pack_v, v0);
    EXPECT_EQ(d.drive_torque, cap);
  } else if (v0 * v0 >= 4.0 * power * r) {
    EXPECT_LT(s.pack_v, v0);
    EXPECT_GT(s.pack_v, v0 * 0.5);
    EXPECT_NEAR(s.pack_v * s.pack_v - v0 * s.pack_v + power * r, 0.0, 1e-9);
    EXPECT_EQ(d.drive_torque, cap);
  } else {
    EXPECT_EQ(s.pack_v, v0 * 0.5);
    // Half the voltage halves the curve's reach below the current cap.
    EXPECT_LT(d.drive_torque, cap);
  }
  const double p2 = d.drive_torque * omega / p.drive_efficiency;
  EXPECT_NEAR(d.pack_current, p2 / s.pack_v, p2 / s.pack_v * kRel);
  // Discharging drains the pack: d soc / dt = -I / (3600 C).
  EXPECT_NEAR(1.0 - s.soc, d.pack_current * kDt / (p.pack_capacity_ah * 3600.0), 1e-15);
}

INSTANTIATE_TEST_SUITE_P(Resistances, L2Sag,
                         ::testing::Values(SagCase{"Ideal", 0.0}, SagCase{"Default", 0.02},
                                           SagCase{"PastMaximumPower", 5.0}),
                         [](const auto& info) { return info.param.name; });

// Braking at speed recovers power (less the drivetrain losses): the
// current is negative, the terminal voltage rises and the pack charges.
TEST(L2Esc, RegenChargesThePack) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s = rolling(5.0, p);
  s.soc = 0.5;
  StepDiagnostics d;
  model->step(s, command(0.0, -p.decel_max), kDt, &d);
  const double regen_cap = p.regen_current_max * p.torque_per_amp;
  EXPECT_EQ(d.drive_torque, -regen_cap);
  EXPECT_TRUE(d.esc_saturated);
  const double power = -regen_cap * 100.0 * p.drive_efficiency;
  EXPECT_NEAR(d.pack_current, power / s.pack_v, 1e-12);
  EXPECT_LT(d.pack_current, 0.0);
  EXPECT_GT(s.pack_v, ocv(p, 0.5));
  EXPECT_GT(s.soc, 0.5);
}

struct SocCase {
  std::string name;
  double soc_in;
  double accel_cmd;   // [m/s^2]
  double soc_out;     // exact
  double pack_v_out;  // exact, with no internal resistance
};

class L2SocBounds : public ::testing::TestWithParam<SocCase> {};

// The state of charge never leaves [0, 1], whatever the entry value or the
// direction of the current, and an empty pack still drives (no cutoff).
TEST_P(L2SocBounds, HeldInTheUnitInterval) {
  const SocCase& k = GetParam();
  VehicleParams p;
  p.pack_internal_resistance = 0.0;
  const auto model = make(p);
  VehicleState s = rolling(5.0, p);
  s.soc = k.soc_in;
  StepDiagnostics d;
  model->step(s, command(0.0, k.accel_cmd), kDt, &d);
  EXPECT_EQ(s.soc, k.soc_out);
  EXPECT_EQ(s.pack_v, k.pack_v_out);
  if (k.accel_cmd > 0.0) {
    EXPECT_GT(d.drive_torque, 0.0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, L2SocBounds,
    ::testing::Values(SocCase{"EmptyPackStillDrives", 0.0, 5.0, 0.0, 9.9},
                      SocCase{"BelowEmptyIsEmpty", -0.5, 5.0, 0.0, 9.9},
                      SocCase{"FullPackUnderRegen", 1.0, -5.0, 1.0, 12.6},
                      SocCase{"AboveFullIsFull", 1.3, -5.0, 1.0, 12.6}),
    [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------- speed limit

TEST(L2SpeedLimit, PositiveCommandAtVmaxGivesNoTorque) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s = rolling(p.v_max, p);
  StepDiagnostics d;
  model->step(s, command(0.0, 5.0), kDt, &d);
  EXPECT_TRUE(d.speed_saturated);
  EXPECT_EQ(d.drive_torque, 0.0);
  EXPECT_FALSE(d.esc_saturated);
}

TEST(L2SpeedLimit, BrakingAtVmaxPassesUnchanged) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s = rolling(p.v_max, p);
  StepDiagnostics d;
  model->step(s, command(0.0, -1.0), kDt, &d);
  EXPECT_FALSE(d.speed_saturated);
  EXPECT_EQ(d.drive_torque, (p.mass * -1.0) * p.wheel_radius);
}

// ---------------------------------------------------------------- drivetrain

enum class Split { kOpen, kSpool, kLsdSlipping, kLsdLocked, kLsdNoPreload };

struct DriveCase {
  std::string name;
  DriveLayout layout;
  Split split;
};

VehicleParams drivetrain(const DriveCase& k) {
  VehicleParams p;
  p.layout = k.layout;
  switch (k.split) {
    case Split::kOpen: p.differential = Differential::kOpen; break;
    case Split::kSpool: p.differential = Differential::kSpool; break;
    case Split::kLsdSlipping: p.differential = Differential::kLsd; p.lsd_preload = 0.05; break;
    case Split::kLsdLocked: p.differential = Differential::kLsd; p.lsd_preload = 1.0; break;
    case Split::kLsdNoPreload: p.differential = Differential::kLsd; p.lsd_preload = 0.0; break;
  }
  return p;
}

// A steady left turn at 4 m/s with a moderate drive demand: the left
// (inner) patches move slower than the right ones, the tyres carry a
// little lateral force, and nothing is near the friction limit.
VehicleState left_turn(const VehicleParams& p) {
  VehicleState s = rolling(4.0, p);
  s.rates.z = 1.0;
  s.steer = 0.1;
  s.alpha_lag = {-0.02, -0.02, -0.01, -0.01};  // a left turn has negative slip
  return s;
}

StepDiagnostics step_left_turn(const VehicleParams& p, VehicleState* s_out = nullptr) {
  const auto model = make(p);
  VehicleState s = left_turn(p);
  StepDiagnostics d;
  model->step(s, command(0.1, 2.0), kDt, &d);
  if (s_out != nullptr) *s_out = s;
  return d;
}

class L2Drivetrain : public ::testing::TestWithParam<DriveCase> {};

TEST_P(L2Drivetrain, SplitsTheDemandAsTheDifferentialDictates) {
  const DriveCase& k = GetParam();
  const VehicleParams p = drivetrain(k);
  VehicleState s;
  const StepDiagnostics d = step_left_turn(p, &s);
  ASSERT_GT(d.drive_torque, 0.0);
  ASSERT_FALSE(d.esc_saturated);
  for (int i = 0; i < 4; ++i) ASSERT_FALSE(d.tyre_saturated[i]) << "wheel " << i;

  const bool front_driven = (k.layout != DriveLayout::kRearWheelDrive);
  const bool rear_driven = (k.layout != DriveLayout::kFrontWheelDrive);
  const double share = (front_driven && rear_driven) ? 0.5 : 1.0;
  const double f_axle = share * (d.drive_torque / p.wheel_radius);

  struct Axle {
    bool driven;
    unsigned l, r;  // left (inner) and right (outer) wheel
  };
  for (const Axle& a : {Axle{front_driven, kFrontLeft, kFrontRight},
                        Axle{rear_driven, kRearLeft, kRearRight}}) {
    SCOPED_TRACE(a.l < 2 ? "front axle" : "rear axle");
    const double fl = d.fx[a.l];
    const double fr = d.fx[a.r];
    if (!a.driven) {
      // An undriven wheel rolls freely: no longitudinal force, no slip.
      EXPECT_EQ(fl, 0.0);
      EXPECT_EQ(fr, 0.0);
      EXPECT_EQ(d.kappa[a.l], 0.0);
      EXPECT_EQ(d.kappa[a.r], 0.0);
      continue;
    }
    EXPECT_NEAR(fl + fr, f_axle, f_axle * kSolveRel);
    EXPECT_GT(d.kappa[a.l], 0.0);
    switch (k.split) {
      case Split::kOpen:
      case Split::kLsdNoPreload:
        // Equal torque; with no preload the slipping LSD has no bias.
        EXPECT_EQ(fl, fr);
        EXPECT_EQ(fl, f_axle * 0.5);
        break;
      case Split::kSpool:
      case Split::kLsdLocked:
        // One shared wheel speed: the slower inner patch slips more and
        // pushes harder, and the implied wheel speeds agree.
        EXPECT_GT(fl, fr);
        EXPECT_NEAR(s.omega_w[a.l], s.omega_w[a.r], s.omega_w[a.r] * kSolveRel);
        break;
      case Split::kLsdSlipping:
        // The preload biases the slower (inner) patch by exactly
        // preload / radius.
        EXPECT_NEAR(fl - fr, p.lsd_preload / p.wheel_radius, kSolveRel);
        break;
    }
  }
}

std::string layout_name(DriveLayout l) {
  switch (l) {
    case DriveLayout::kRearWheelDrive: return "Rwd";
    case DriveLayout::kFrontWheelDrive: return "Fwd";
    case DriveLayout::kAllWheelDrive: return "Awd";
  }
  return "Unknown";
}

std::vector<DriveCase> all_drive_cases() {
  std::vector<DriveCase> out;
  const std::pair<Split, const char*> splits[] = {{Split::kOpen, "Open"},
                                                  {Split::kSpool, "Spool"},
                                                  {Split::kLsdSlipping, "LsdSlipping"},
                                                  {Split::kLsdLocked, "LsdLocked"},
                                                  {Split::kLsdNoPreload, "LsdNoPreload"}};
  for (DriveLayout l : {DriveLayout::kRearWheelDrive, DriveLayout::kFrontWheelDrive,
                        DriveLayout::kAllWheelDrive}) {
    for (const auto& [split, name] : splits) out.push_back({layout_name(l) + name, l, split});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(LayoutsAndDifferentials, L2Drivetrain,
                         ::testing::ValuesIn(all_drive_cases()),
                         [](const auto& info) { return info.param.name; });

class L2LockedLsd : public ::testing::TestWithParam<DriveLayout> {};

// A preload that covers the locking torque makes the LSD a spool, to the
// bit.
TEST_P(L2LockedLsd, IsASpool) {
  const DriveCase k{"", GetParam(), Split::kLsdLocked};
  VehicleParams spool = drivetrain(k);
  spool.differential = Differential::kSpool;
  const StepDiagnostics lsd_d = step_left_turn(drivetrain(k));
  const StepDiagnostics spool_d = step_left_turn(spool);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(lsd_d.fx[i]), std::bit_cast<std::uint64_t>(spool_d.fx[i]))
        << "wheel " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, L2LockedLsd,
                         ::testing::Values(DriveLayout::kRearWheelDrive,
                                           DriveLayout::kFrontWheelDrive,
                                           DriveLayout::kAllWheelDrive),
                         [](const auto& info) { return layout_name(info.param); });

// A hard left slide on a narrow rear track lifts the inner rear wheel.
struct LiftedWheel {
  VehicleParams p;
  VehicleState s;
};

LiftedWheel lifted_rear_left(Differential diff) {
  LiftedWheel w;
  w.p.track_rear = 0.05;
  w.p.differential = diff;
  w.s = rolling(4.0, w.p);
  w.s.vel_body.y = -0.2;
  w.s.alpha_lag = {-0.05, -0.05, -0.05, -0.05};
  return w;
}

StepDiagnostics step_lifted(Differential diff) {
  LiftedWheel w = lifted_rear_left(diff);
  const auto model = make(w.p);
  StepDiagnostics d;
  model->step(w.s, command(0.0, 1.0), kDt, &d);
  return d;
}

// Equal torque means the wheel with no grip caps both: nothing reaches the
// road on that axle, and the lifted wheel reports that it was asked for
// more than it could give.
TEST(L2LiftedWheel, OpenDifferentialDeliversNothing) {
  const StepDiagnostics d = step_lifted(Differential::kOpen);
  ASSERT_EQ(d.fz[kRearLeft], 0.0);
  ASSERT_GT(d.drive_torque, 0.0);
  EXPECT_EQ(d.fx[kRearLeft], 0.0);
  EXPECT_EQ(d.fx[kRearRight], 0.0);
  EXPECT_TRUE(d.tyre_saturated[kRearLeft]);
}

// A locked axle puts the whole demand on the wheel that has grip.
TEST(L2LiftedWheel, SpoolDrivesThroughTheLoadedWheel) {
  const VehicleParams p = lifted_rear_left(Differential::kSpool).p;
  const StepDiagnostics d = step_lifted(Differential::kSpool);
  ASSERT_EQ(d.fz[kRearLeft], 0.0);
  ASSERT_FALSE(d.tyre_saturated[kRearRight]);
  const double f_axle = d.drive_torque / p.wheel_radius;
  EXPECT_EQ(d.fx[kRearLeft], 0.0);
  EXPECT_NEAR(d.fx[kRearRight], f_axle, f_axle * kSolveRel);
}

// A slipping LSD without preload splits equally but, unlike the open
// differential, does not let the weaker wheel cap the other.
TEST(L2LiftedWheel, UnpreloadedLsdIsNotCappedByTheWeakerWheel) {
  const VehicleParams p = lifted_rear_left(Differential::kLsd).p;
  const StepDiagnostics d = step_lifted(Differential::kLsd);
  ASSERT_EQ(d.fz[kRearLeft], 0.0);
  ASSERT_FALSE(d.tyre_saturated[kRearRight]);
  EXPECT_EQ(d.fx[kRearLeft], 0.0);
  EXPECT_EQ(d.fx[kRearRight], (d.drive_torque / p.wheel_radius) * 0.5);
}

// Both patches rolling backwards: a locked axle transmits nothing, while
// an open one still does.
TEST(L2Reversing, SpoolAxleMovingBackwardsDeliversNothing) {
  for (Differential diff : {Differential::kSpool, Differential::kOpen}) {
    VehicleParams p;
    p.differential = diff;
    const auto model = make(p);
    VehicleState s;
    s.vel_body.x = -2.0;
    StepDiagnostics d;
    model->step(s, command(0.0, 2.0), kDt, &d);
    ASSERT_GT(d.drive_torque, 0.0);
    if (diff == Differential::kSpool) {
      EXPECT_EQ(d.fx[kRearLeft], 0.0);
      EXPECT_EQ(d.fx[kRearRight], 0.0);
    } else {
      EXPECT_GT(d.fx[kRearLeft], 0.0);
      EXPECT_GT(d.fx[kRearRight], 0.0);
    }
  }
}

// ---------------------------------------------------------------- write-back

double wheel_y(const VehicleParams& p, unsigned i) {
  const double track = (i < 2) ? p.track_front : p.track_rear;
  return (i == kFrontLeft || i == kRearLeft) ? track * 0.5 : track * (-0.5);
}

TEST(L2WriteBack, WheelSpeedsLoadsAndUntouchedFields) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s = left_turn(p);
  s.pos.z = 0.3;
  s.pitch = 0.01;
  s.roll = -0.02;
  s.vel_body.z = 0.5;
  s.rates.x = 0.1;
  StepDiagnostics d;
  model->step(s, command(0.1, 3.0), kDt, &d);

  EXPECT_EQ(s.pos.z, 0.3);
  EXPECT_EQ(s.pitch, 0.01);
  EXPECT_EQ(s.roll, -0.02);
  EXPECT_EQ(s.vel_body.z, 0.0);
  EXPECT_EQ(s.rates.x, 0.0);
  EXPECT_EQ(s.Fz, d.fz);
  // The wheel speed each inferred slip ratio implies at its patch.
  for (unsigned i = 0; i < 4; ++i) {
    const double vxw = s.vel_body.x - s.rates.z * wheel_y(p, i);
    EXPECT_EQ(s.omega_w[i], ((d.kappa[i] + 1.0) * vxw) / p.wheel_radius) << "wheel " << i;
  }
  // Undriven front wheels roll freely at their patch speed; the inner one
  // turns slower.
  EXPECT_LT(s.omega_w[kFrontLeft], s.omega_w[kFrontRight]);
}

TEST(L2Diagnostics, FinalLoadsAndTheirTransfers) {
  const VehicleParams p;
  const auto model = make(p);
  VehicleState s = left_turn(p);
  StepDiagnostics d;
  model->step(s, command(0.1, 4.0), kDt, &d);

  EXPECT_EQ(d.tier, 2);
  const tarsk::WheelLoads st = tarsk::static_loads(p);
  EXPECT_EQ(d.fz_front, d.fz[kFrontLeft] + d.fz[kFrontRight]);
  EXPECT_EQ(d.fz_rear, d.fz[kRearLeft] + d.fz[kRearRight]);
  EXPECT_NEAR(d.load_transfer_long, st.fz_front - d.fz_front, 1e-12);
  EXPECT_EQ(d.load_transfer_lat,
            ((d.fz[kFrontRight] - d.fz[kFrontLeft]) + (d.fz[kRearRight] - d.fz[kRearLeft])) * 0.5);
  // Accelerating in a left turn: load moves back and to the right.
  EXPECT_GT(d.load_transfer_long, 0.0);
  EXPECT_GT(d.load_transfer_lat, 0.0);
  EXPECT_GT(d.ax, 0.0);
  EXPECT_GT(d.ay, 0.0);
  EXPECT_EQ(d.alpha_front, (d.alpha[kFrontLeft] + d.alpha[kFrontRight]) * 0.5);
  EXPECT_EQ(d.fy_rear, d.fy[kRearLeft] + d.fy[kRearRight]);
}

TEST(L2WriteBack, YawStaysWrappedOnALongCircle) {
  const auto model = make();
  VehicleState s = rolling(5.0);
  for (int n = 0; n < 20000; ++n) {
    model->step(s, command(0.3, (5.0 - s.vel_body.x) * 4.0), kDt, nullptr);
    ASSERT_LE(std::fabs(s.yaw), 3.141592653589793) << "step " << n;
  }
  EXPECT_GT(std::fabs(s.rates.z), 1.0);  // it really went round
}

TEST(L2Model, Identity) {
  const auto model = make(VehicleParams{}, Integrator::kSemiImplicitEuler);
  EXPECT_EQ(model->tier(), Tier::L2_DoubleTrack);
  EXPECT_EQ(model->state_dimension(), 13u);
  EXPECT_EQ(model->integrator(), Integrator::kSemiImplicitEuler);
}

}  // namespace
