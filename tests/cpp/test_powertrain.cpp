// The powertrain on its own: driven axles and the speed the motor sees,
// the ESC curve with its current and regen caps (driving, braking, past
// free speed, reversing, at another voltage), the drivetrain losses, the
// pack's sag and the whole step's evaluation. Default parameters: stall
// 2 N m, free speed 480 rad/s, 0.01 N m/A, drive cap 1.2 N m (120 A), regen
// cap 0.4 N m (40 A), efficiency 0.85, pack 9.9 / 11.1 / 12.6 V, 0.02 ohm.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include <tarsk/params.hpp>
#include <tarsk/powertrain.hpp>

namespace {

using tarsk::DriveLayout;
using tarsk::VehicleParams;

constexpr double kRel = 1e-12;

// ---------------------------------------------------------------- layout

struct LayoutCase {
  const char* name;
  DriveLayout layout;
  double front;  // expected share [-]
  double rear;   // [-]
  double speed;  // expected driven wheel speed for wheels 10, 20, 30, 50 [rad/s]
};

class PowertrainLayout : public testing::TestWithParam<LayoutCase> {};

TEST_P(PowertrainLayout, SharesAndDrivenWheelSpeed) {
  const LayoutCase& c = GetParam();
  const std::array<double, 4> omega{10.0, 20.0, 30.0, 50.0};  // FL, FR, RL, RR
  const tarsk::AxleShares shares = tarsk::axle_shares(c.layout);
  EXPECT_EQ(shares.front, c.front);
  EXPECT_EQ(shares.rear, c.rear);
  EXPECT_EQ(tarsk::driven_wheel_speed(c.layout, omega), c.speed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowertrainLayout,
    testing::Values(LayoutCase{"Rear", DriveLayout::kRearWheelDrive, 0.0, 1.0, 40.0},
                    LayoutCase{"Front", DriveLayout::kFrontWheelDrive, 1.0, 0.0, 15.0},
                    LayoutCase{"AllWheel", DriveLayout::kAllWheelDrive, 0.5, 0.5, 27.5},
                    LayoutCase{"Unknown", static_cast<DriveLayout>(9), 0.0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- ESC

struct EscCase {
  const char* name;
  double demand;  // [N m]
  double omega;   // driven wheel speed [rad/s]
  double v_pack;  // [V]
  double want;    // delivered torque [N m]
};

class PowertrainEsc : public testing::TestWithParam<EscCase> {};

TEST_P(PowertrainEsc, DeliversTheDemandWithinTheCurveAndCaps) {
  const EscCase& c = GetParam();
  EXPECT_NEAR(tarsk::esc_torque(VehicleParams{}, c.demand, c.omega, c.v_pack), c.want,
              std::fabs(c.want) * kRel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowertrainEsc,
    testing::Values(
        EscCase{"StandstillWithinEverything", 0.5, 0.0, 11.1, 0.5},
        EscCase{"StandstillCurrentCap", 3.0, 0.0, 11.1, 1.2},
        // 2 (1 - 300/480) = 0.75 < 1.2: the curve binds.
        EscCase{"CurveBindsAtSpeed", 1.0, 300.0, 11.1, 0.75},
        EscCase{"NothingPastFreeSpeed", 1.0, 600.0, 11.1, 0.0},
        EscCase{"RegenCap", -1.0, 300.0, 11.1, -0.4},
        EscCase{"BrakingWithinRegenCap", -0.3, 300.0, 11.1, -0.3},
        // Reversing: the curve rises above stall, 2 (1 + 300/480) = 3.25,
        // so the current cap is what binds, in either direction.
        EscCase{"ReversingCurrentCap", 3.0, -300.0, 11.1, 1.2},
        EscCase{"ReversingRegenCap", -3.0, -300.0, 11.1, -0.4},
        // At twice the nominal voltage the free speed doubles: 4 (1 - 480/960) = 2.
        EscCase{"CurveScalesWithVoltage", 1.0, 480.0, 22.2, 1.0},
        EscCase{"FreeSpeedAtNominalVoltage", 1.0, 480.0, 11.1, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------- battery

struct PowerCase {
  const char* name;
  double torque;  // [N m]
  double omega;   // [rad/s]
  double want;    // terminal power [W]
};

class PowertrainPower : public testing::TestWithParam<PowerCase> {};

TEST_P(PowertrainPower, LosesPowerInBothDirections) {
  const PowerCase& c = GetParam();
  EXPECT_NEAR(tarsk::terminal_power(VehicleParams{}, c.torque, c.omega), c.want,
              std::fabs(c.want) * kRel);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PowertrainPower,
    testing::Values(PowerCase{"Driving", 1.0, 100.0, 100.0 / 0.85},
                    PowerCase{"Regen", -0.4, 100.0, -40.0 * 0.85},
                    // Pushing against the motion while rolling backwards recovers power.
                    PowerCase{"ReversingUnderPositiveTorque", 1.0, -100.0, -100.0 * 0.85},
                    PowerCase{"ReversingUnderDrive", -1.0, -100.0, 100.0 / 0.85},
                    PowerCase{"Standstill", 1.0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PowertrainBattery, OpenCircuitVoltageIsLinearInTheHeldStateOfCharge) {
  const VehicleParams p;
  EXPECT_EQ(tarsk::open_circuit_voltage(p, 1.0), p.pack_v_full);
  EXPECT_EQ(tarsk::open_circuit_voltage(p, 0.0), p.pack_v_empty);
  EXPECT_NEAR(tarsk::open_circuit_voltage(p, 0.5), 11.25, 11.25 * kRel);
  EXPECT_EQ(tarsk::open_circuit_voltage(p, 1.5), p.pack_v_full);
  EXPECT_EQ(tarsk::open_circuit_voltage(p, -0.5), p.pack_v_empty);
}

TEST(PowertrainBattery, TerminalVoltage) {
  const double ocv = 12.0;
  const double r = 0.02;
  // No power, or no resistance: no sag.
  EXPECT_EQ(tarsk::terminal_voltage(ocv, 0.0, r), ocv);
  EXPECT_EQ(tarsk::terminal_voltage(ocv, 500.0, 0.0), ocv);
  // The larger root of V^2 - ocv V + P r = 0, both ways of the power flow.
  for (double power : {100.0, 1000.0, -300.0}) {
    const double v = tarsk::terminal_voltage(ocv, power, r);
    EXPECT_NEAR(v * v - ocv * v + power * r, 0.0, 1e-9) << power;
    EXPECT_GT(v, ocv * 0.5) << power;
    EXPECT_EQ(v < ocv, power > 0.0) << "discharge sags, charge lifts: " << power;
  }
  // Past the maximum power ocv^2 / (4 r) = 1800 W: half the open-circuit value.
  EXPECT_EQ(tarsk::terminal_voltage(ocv, 1800.0, r), ocv * 0.5);
  EXPECT_EQ(tarsk::terminal_voltage(ocv, 5000.0, r), ocv * 0.5);
}

// ---------------------------------------------------------------- one step

// The whole evaluation: sag from the torque judged at the open-circuit
// voltage, the torque judged again at the sagged voltage, current and
// charge rate from that torque.
TEST(PowertrainStep, SagCurrentAndChargeRateAgree) {
  VehicleParams p;
  p.pack_internal_resistance = 0.1;  // enough sag to matter, short of the maximum power
  struct Case {
    const char* name;
    double demand;  // [N m]
    double omega;   // [rad/s]
    bool saturated;
  };
  const Case cases[] = {
      {"Driving", 0.8, 200.0, false},
      {"CappedDrive", 5.0, 200.0, true},
      {"Regen", -0.3, 200.0, false},
      {"CappedRegen", -2.0, 200.0, true},
      {"Standstill", 0.8, 0.0, false},
  };
  const double soc = 0.6;
  const double ocv = tarsk::open_circuit_voltage(p, soc);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tarsk::PowertrainResult r = tarsk::powertrain(p, c.demand, c.omega, soc);
    const double p1 = tarsk::terminal_power(p, tarsk::esc_torque(p, c.demand, c.omega, ocv), c.omega);
    EXPECT_EQ(r.pack_v, tarsk::terminal_voltage(ocv, p1, p.pack_internal_resistance));
    EXPECT_EQ(r.torque, tarsk::esc_torque(p, c.demand, c.omega, r.pack_v));
    EXPECT_EQ(r.saturated, c.saturated);
    EXPECT_EQ(r.saturated, r.torque != c.demand);
    const double power = tarsk::terminal_power(p, r.torque, c.omega);
    EXPECT_NEAR(r.pack_current * r.pack_v, power, std::fabs(power) * kRel + 1e-15);
    EXPECT_NEAR(r.soc_rate, -r.pack_current / (p.pack_capacity_ah * 3600.0),
                std::fabs(r.soc_rate) * kRel + 1e-18);
    // Discharging lowers the charge, regen raises it, standstill keeps it.
    if (c.omega == 0.0) {
      EXPECT_EQ(r.pack_current, 0.0);
      EXPECT_EQ(r.pack_v, ocv);
    } else {
      EXPECT_EQ(r.soc_rate < 0.0, c.demand > 0.0);
      EXPECT_EQ(r.pack_v < ocv, c.demand > 0.0);
    }
  }
}

}  // namespace
