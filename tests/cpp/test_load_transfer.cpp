// Static and quasi-static wheel loads, and the slip-angle relaxation rate.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include <tarsk/conventions.hpp>
#include <tarsk/load_transfer.hpp>
#include <tarsk/params.hpp>
#include <tarsk/relaxation.hpp>

namespace {

using tarsk::VehicleParams;
using tarsk::WheelLoads;

constexpr double kG = 9.80665;
// Loads of a few kilograms' weight summed in a different order.
constexpr double kLoadTol = 1e-12;  // [N]

VehicleParams asymmetric_car() {
  VehicleParams p;
  p.lf = 0.12;
  p.lr = 0.20;
  p.track_front = 0.20;
  p.track_rear = 0.30;
  p.h_cog = 0.07;
  return p;
}

void expect_same_bits(const WheelLoads& a, const WheelLoads& b) {
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.fz[i], b.fz[i]) << "wheel " << i;
  EXPECT_EQ(a.fz_front, b.fz_front);
  EXPECT_EQ(a.fz_rear, b.fz_rear);
  EXPECT_EQ(a.transfer_long, b.transfer_long);
  EXPECT_EQ(a.transfer_lat, b.transfer_lat);
  EXPECT_EQ(a.wheel_lifted, b.wheel_lifted);
}

TEST(StaticLoads, EqualAxlesCarryAQuarterOfTheWeightPerWheel) {
  const VehicleParams p;  // lf == lr
  const WheelLoads w = tarsk::static_loads(p);
  const double quarter = p.mass * kG / 4.0;
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(w.fz[i], quarter, kLoadTol) << "wheel " << i;
  EXPECT_EQ(w.fz_front, w.fz_rear);
  EXPECT_EQ(w.transfer_long, 0.0);
  EXPECT_EQ(w.transfer_lat, 0.0);
  EXPECT_FALSE(w.wheel_lifted);
}

TEST(StaticLoads, AxleNearerTheCentreOfGravityCarriesMore) {
  const VehicleParams p = asymmetric_car();  // CoG nearer the front
  const WheelLoads w = tarsk::static_loads(p);
  EXPECT_NEAR(w.fz_front, p.mass * kG * p.lr / (p.lf + p.lr), kLoadTol);
  EXPECT_NEAR(w.fz_rear, p.mass * kG * p.lf / (p.lf + p.lr), kLoadTol);
  EXPECT_EQ(w.fz[tarsk::kFrontLeft], w.fz[tarsk::kFrontRight]);
  EXPECT_EQ(w.fz[tarsk::kRearLeft], w.fz[tarsk::kRearRight]);
}

TEST(QuasiStaticLoads, NoAccelerationIsTheStaticCaseBitForBit) {
  for (const VehicleParams& p : {VehicleParams{}, asymmetric_car()}) {
    expect_same_bits(tarsk::quasi_static_loads(p, 0.0, 0.0), tarsk::static_loads(p));
  }
}

struct ConservationCase {
  std::string name;
  bool asymmetric;
  double ax;  // [m/s^2]
  double ay;  // [m/s^2]
};

class LoadConservation : public ::testing::TestWithParam<ConservationCase> {};

// Whatever the clamps do, no wheel pulls the car down, each axle's wheels
// share exactly that axle's load, and the axles carry the whole weight.
TEST_P(LoadConservation, NonNegativeAndConserved) {
  const ConservationCase& k = GetParam();
  const VehicleParams p = k.asymmetric ? asymmetric_car() : VehicleParams{};
  const WheelLoads w = tarsk::quasi_static_loads(p, k.ax, k.ay);
  for (int i = 0; i < 4; ++i) EXPECT_GE(w.fz[i], 0.0) << "wheel " << i;
  EXPECT_NEAR(w.fz[0] + w.fz[1], w.fz_front, kLoadTol);
  EXPECT_NEAR(w.fz[2] + w.fz[3], w.fz_rear, kLoadTol);
  EXPECT_NEAR(w.fz_front + w.fz_rear, p.mass * kG, kLoadTol);
  const WheelLoads s = tarsk::static_loads(p);
  EXPECT_EQ(w.transfer_long, s.fz_front - w.fz_front);
  EXPECT_NEAR(w.transfer_lat, ((w.fz[1] - w.fz[0]) + (w.fz[3] - w.fz[2])) * 0.5, kLoadTol);
}

INSTANTIATE_TEST_SUITE_P(
    Accelerations, LoadConservation,
    ::testing::Values(ConservationCase{"Rest", false, 0.0, 0.0},
                      ConservationCase{"Accelerating", false, 6.0, 0.0},
                      ConservationCase{"Braking", true, -9.0, 0.0},
                      ConservationCase{"CorneringLeft", true, 0.0, 8.0},
                      ConservationCase{"TrailBrakingRight", false, -5.0, -7.0},
                      ConservationCase{"FrontAxleLifted", false, 60.0, 3.0},
                      ConservationCase{"RearAxleLifted", true, -60.0, -2.0},
                      ConservationCase{"InnerWheelsLifted", true, 2.0, 40.0},
                      ConservationCase{"EverythingOnOneWheel", false, 80.0, 80.0}),
    [](const auto& info) { return info.param.name; });

TEST(QuasiStaticLoads, AccelerationMovesLoadRearwardsAndLeftTurnsMoveItRight) {
  const VehicleParams p;
  const WheelLoads s = tarsk::static_loads(p);
  const WheelLoads accel = tarsk::quasi_static_loads(p, 3.0, 0.0);
  EXPECT_LT(accel.fz_front, s.fz_front);
  EXPECT_GT(accel.fz_rear, s.fz_rear);
  EXPECT_GT(accel.transfer_long, 0.0);
  // dfz = m ax h / L
  EXPECT_NEAR(accel.transfer_long, p.mass * 3.0 * p.h_cog / p.wheelbase(), kLoadTol);

  const WheelLoads left = tarsk::quasi_static_loads(p, 0.0, 4.0);
  EXPECT_GT(left.fz[tarsk::kFrontRight], left.fz[tarsk::kFrontLeft]);
  EXPECT_GT(left.fz[tarsk::kRearRight], left.fz[tarsk::kRearLeft]);
  EXPECT_GT(left.transfer_lat, 0.0);
  EXPECT_FALSE(left.wheel_lifted);
}

// The lateral transfer of an axle follows its static mass share, not the
// load that longitudinal transfer has moved onto it: with different track
// widths front and rear, mixing the two up changes the total.
TEST(QuasiStaticLoads, LateralTransferUsesStaticMassShares) {
  const VehicleParams p = asymmetric_car();
  const double ay = 3.0;
  const double m_front = p.mass * p.lr / p.wheelbase();
  const double m_rear = p.mass * p.lf / p.wheelbase();
  const double expected = m_front * ay * p.h_cog / p.track_front + m_rear * ay * p.h_cog / p.track_rear;
  for (double ax : {0.0, 4.0, -6.0}) {
    const WheelLoads w = tarsk::quasi_static_loads(p, ax, ay);
    ASSERT_FALSE(w.wheel_lifted) << "ax " << ax;
    EXPECT_NEAR(w.transfer_lat, expected, kLoadTol) << "ax " << ax;
  }
}

TEST(QuasiStaticLoads, FrontAxleLiftsUnderStrongAcceleration) {
  const VehicleParams p;
  const double weight = p.mass * kG;
  const WheelLoads s = tarsk::static_loads(p);
  const WheelLoads w = tarsk::quasi_static_loads(p, 100.0, 0.0);
  EXPECT_EQ(w.fz_front, 0.0);
  EXPECT_EQ(w.fz_rear, weight);
  EXPECT_EQ(w.fz[tarsk::kFrontLeft], 0.0);
  EXPECT_EQ(w.fz[tarsk::kFrontRight], 0.0);
  EXPECT_EQ(w.fz[tarsk::kRearLeft], weight * 0.5);
  EXPECT_EQ(w.fz[tarsk::kRearRight], weight * 0.5);
  EXPECT_TRUE(w.wheel_lifted);
  EXPECT_EQ(w.transfer_long, s.fz_front);
}

TEST(QuasiStaticLoads, RearAxleLiftsUnderHardBraking) {
  const VehicleParams p = asymmetric_car();
  const double weight = p.mass * kG;
  const WheelLoads s = tarsk::static_loads(p);
  const WheelLoads w = tarsk::quasi_static_loads(p, -100.0, 0.0);
  EXPECT_EQ(w.fz_rear, 0.0);
  EXPECT_EQ(w.fz_front, weight);
  EXPECT_EQ(w.fz[tarsk::kRearLeft], 0.0);
  EXPECT_EQ(w.fz[tarsk::kRearRight], 0.0);
  EXPECT_TRUE(w.wheel_lifted);
  EXPECT_EQ(w.transfer_long, s.fz_front - weight);
  EXPECT_LT(w.transfer_long, 0.0);
}

TEST(QuasiStaticLoads, InnerWheelsLiftInAHardLeftTurn) {
  const VehicleParams p;
  const double weight = p.mass * kG;
  const WheelLoads w = tarsk::quasi_static_loads(p, 0.0, 100.0);
  EXPECT_EQ(w.fz[tarsk::kFrontLeft], 0.0);
  EXPECT_EQ(w.fz[tarsk::kRearLeft], 0.0);
  EXPECT_EQ(w.fz[tarsk::kFrontRight], w.fz_front);
  EXPECT_EQ(w.fz[tarsk::kRearRight], w.fz_rear);
  EXPECT_TRUE(w.wheel_lifted);
  EXPECT_EQ(w.transfer_lat, (w.fz_front + w.fz_rear) * 0.5);
  EXPECT_NEAR(w.transfer_lat, weight * 0.5, kLoadTol);
}

TEST(QuasiStaticLoads, InnerWheelsLiftInAHardRightTurn) {
  const VehicleParams p;
  const WheelLoads w = tarsk::quasi_static_loads(p, 0.0, -100.0);
  EXPECT_EQ(w.fz[tarsk::kFrontRight], 0.0);
  EXPECT_EQ(w.fz[tarsk::kRearRight], 0.0);
  EXPECT_EQ(w.fz[tarsk::kFrontLeft], w.fz_front);
  EXPECT_EQ(w.fz[tarsk::kRearLeft], w.fz_rear);
  EXPECT_TRUE(w.wheel_lifted);
  EXPECT_LT(w.transfer_lat, 0.0);
}

// A load of exactly zero is not a negative load: nothing is clamped and
// nothing is reported lifted. With h_cog == lr and ax == g the transfer
// equals the static front load to the bit.
TEST(QuasiStaticLoads, ExactlyZeroLoadIsNotClamped) {
  VehicleParams p;
  p.h_cog = p.lr;
  const WheelLoads w = tarsk::quasi_static_loads(p, kG, 0.0);
  EXPECT_EQ(w.fz_front, 0.0);
  EXPECT_EQ(w.fz[tarsk::kFrontLeft], 0.0);
  EXPECT_FALSE(w.wheel_lifted);
  const WheelLoads s = tarsk::static_loads(p);
  EXPECT_EQ(w.fz_rear, s.fz_rear + s.fz_front);
}

TEST(QuasiStaticLoads, NaNAccelerationPassesThroughUnclamped) {
  const VehicleParams p;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const WheelLoads w = tarsk::quasi_static_loads(p, nan, 0.0);
  EXPECT_TRUE(std::isnan(w.fz_front));
  EXPECT_TRUE(std::isnan(w.fz[tarsk::kRearRight]));
  EXPECT_FALSE(w.wheel_lifted);
}

struct RelaxCase {
  std::string name;
  double alpha, alpha_lag, vx, sigma;
  double expected;  // [rad/s]
};

class Relaxation : public ::testing::TestWithParam<RelaxCase> {};

TEST_P(Relaxation, RateRelaxesOverOneRelaxationLength) {
  const RelaxCase& k = GetParam();
  EXPECT_DOUBLE_EQ(tarsk::relaxation_rate(k.alpha, k.alpha_lag, k.vx, k.sigma), k.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Relaxation,
    ::testing::Values(
        // time constant sigma / |vx| = 0.08 / 4 = 0.02 s
        RelaxCase{"Forward", 0.1, 0.02, 4.0, 0.08, 0.08 * 50.0},
        RelaxCase{"BackwardsRelaxesTheSameWay", 0.1, 0.02, -4.0, 0.08, 0.08 * 50.0},
        RelaxCase{"LagAboveTarget", -0.05, 0.05, 2.0, 0.1, -0.1 * 20.0},
        RelaxCase{"FrozenAtStandstill", 0.3, -0.1, 0.0, 0.08, 0.0},
        RelaxCase{"SettledLag", 0.07, 0.07, 9.0, 0.08, 0.0}),
    [](const auto& info) { return info.param.name; });

}  // namespace
