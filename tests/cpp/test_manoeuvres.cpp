// Speed hold, the step-steer policy and the shape of the conformance run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>

#include <tarsk/sim/manoeuvres.hpp>

namespace {

using tarsk::DriveInput;
using tarsk::Integrator;
using tarsk::Tier;
using tarsk::VehicleState;
using tarsk::sim::ConformanceSpec;
using tarsk::sim::hold_speed;
using tarsk::sim::make_conformance_run;
using tarsk::sim::Rng;
using tarsk::sim::StepSteerSpec;
using tarsk::sim::step_steer;

VehicleState with_velocity(double vx, double vy) {
  VehicleState s;
  s.vel_body.x = vx;
  s.vel_body.y = vy;
  return s;
}

struct HoldCase {
  const char* label;
  double vx, vy, target, gain;
  double expected;
};
void PrintTo(const HoldCase& c, std::ostream* os) { *os << c.label; }

class HoldSpeed : public ::testing::TestWithParam<HoldCase> {};

TEST_P(HoldSpeed, Command) {
  const HoldCase& c = GetParam();
  EXPECT_EQ(hold_speed(with_velocity(c.vx, c.vy), c.target, c.gain), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HoldSpeed,
    ::testing::Values(HoldCase{"AtTargetIsZero", 5.0, 0.0, 5.0, 4.0, 0.0},
                      HoldCase{"BelowTargetAccelerates", 3.0, 0.0, 5.0, 4.0, 8.0},
                      HoldCase{"AboveTargetBrakes", 6.5, 0.0, 5.0, 4.0, -6.0},
                      // Backwards at 1 m/s: more than target * gain.
                      HoldCase{"ReversingGetsMoreThanTargetTimesGain", -1.0, 0.0, 5.0, 4.0, 24.0},
                      // Lateral velocity does not count: body x only.
                      HoldCase{"IgnoresLateralVelocity", 3.0, 4.0, 5.0, 4.0, 8.0},
                      // (0.3 - 0.1) * 3 is 0.6; 0.3*3 - 0.1*3 is one bit lower.
                      HoldCase{"SubtractsBeforeScaling", 0.1, 0.0, 0.3, 3.0, 0.6}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(HoldSpeed, GroupingCaseReallyDistinguishesTheTwoOrders) {
  const double target = 0.3, vx = 0.1, gain = 3.0;
  ASSERT_NE(target * gain - vx * gain, (target - vx) * gain);
}

TEST(StepSteer, SteersFromTStepOn) {
  StepSteerSpec spec;
  spec.steer = -0.25;
  spec.t_step = 0.5;
  const auto policy = step_steer(spec);
  Rng rng(1);
  const VehicleState s = with_velocity(4.0, 0.0);

  EXPECT_EQ(policy(s, 0.0, rng).steer_cmd, 0.0);
  EXPECT_EQ(policy(s, std::nextafter(0.5, 0.0), rng).steer_cmd, 0.0);
  EXPECT_EQ(policy(s, 0.5, rng).steer_cmd, -0.25);
  EXPECT_EQ(policy(s, 100.0, rng).steer_cmd, -0.25);
  EXPECT_EQ(policy(s, std::numeric_limits<double>::quiet_NaN(), rng).steer_cmd, 0.0);
}

TEST(StepSteer, HoldsSpeedWithItsOwnTargetAndGain) {
  StepSteerSpec spec;
  spec.target_speed = 7.0;
  spec.speed_gain = 2.5;
  Rng rng(1);
  const VehicleState s = with_velocity(4.0, 1.0);
  EXPECT_EQ(step_steer(spec)(s, 0.0, rng).accel_cmd, hold_speed(s, 7.0, 2.5));
  EXPECT_EQ(step_steer(spec)(s, 0.0, rng).accel_cmd, 7.5);
}

TEST(StepSteer, KeepsItsOwnCopyOfTheSpec) {
  StepSteerSpec spec;
  const auto policy = step_steer(spec);
  spec.steer = 0.3;
  spec.t_step = 0.0;
  spec.target_speed = 1.0;
  Rng rng(0);
  const DriveInput u = policy(with_velocity(5.0, 0.0), 0.5, rng);
  EXPECT_EQ(u.steer_cmd, 0.0);  // default t_step 1.0 still applies
  EXPECT_EQ(u.accel_cmd, 0.0);  // default target 5.0 still applies
}

TEST(StepSteer, NeverTouchesTheStream) {
  const auto policy = step_steer(StepSteerSpec{});
  Rng a(123);
  Rng b(456);
  b.normal();  // leaves a cached spare and a different counter
  const VehicleState s = with_velocity(3.0, 0.2);
  const DriveInput ua = policy(s, 1.5, a);
  const DriveInput ub = policy(s, 1.5, b);
  EXPECT_EQ(ua.steer_cmd, ub.steer_cmd);
  EXPECT_EQ(ua.accel_cmd, ub.accel_cmd);
  EXPECT_EQ(a.state(), 123u);
  Rng b_copy(456);
  b_copy.normal();
  EXPECT_EQ(b.state(), b_copy.state());
  EXPECT_EQ(b.normal(), b_copy.normal()) << "the cached spare was consumed";
}

TEST(ConformanceRun, DefaultScenario) {
  const ConformanceSpec spec;
  EXPECT_EQ(spec.tier, Tier::L1_Bicycle);
  EXPECT_EQ(spec.integrator, Integrator::kRK4);
  EXPECT_EQ(spec.dt, 0.001);
  EXPECT_EQ(spec.duration, 5.0);
  EXPECT_EQ(spec.initial_speed, 5.0);
  EXPECT_EQ(spec.seed, 20260801u);

  tarsk::sim::Simulation sim = make_conformance_run(spec);
  EXPECT_EQ(sim.agent_count(), 1u);
  EXPECT_EQ(sim.step_count(), 0u);
  EXPECT_EQ(sim.dt(), 0.001);
  EXPECT_EQ(sim.model(0).tier(), Tier::L1_Bicycle);
  EXPECT_EQ(sim.model(0).integrator(), Integrator::kRK4);

  VehicleState expected;
  expected.vel_body.x = 5.0;
  EXPECT_EQ(std::memcmp(&sim.state(0), &expected, sizeof expected), 0);

  const auto m = sim.manifest();
  EXPECT_EQ(m.master_seed, 20260801u);
  ASSERT_EQ(m.agents.size(), 1u);
  EXPECT_EQ(m.agents[0].name, "conformance");
  EXPECT_EQ(m.agents[0].tier, "L1_Bicycle");
  EXPECT_EQ(m.schema_version, "");
  // Default parameter set (digest computed independently).
  EXPECT_EQ(m.agents[0].params_digest, "7babfa471934f533");

  // Stride 1: the state after the very first step is already hashed.
  sim.advance();
  tarsk::sim::TrajectoryHash h;
  h.update(sim.state(0));
  EXPECT_EQ(sim.agent_trajectory_hash(0), h.hex());
}

TEST(ConformanceRun, PolicyIsTheDefaultStepSteer) {
  ConformanceSpec spec;
  spec.tier = Tier::L0_Kinematic;
  tarsk::sim::Simulation sim = make_conformance_run(spec);
  sim.set_input_logging(true);
  sim.run(1001);  // the policy sees t = 1.0 at the last step
  const auto& log = sim.input_log();
  ASSERT_EQ(log.size(), 1001u);
  EXPECT_EQ(log[999].steer_cmd, 0.0);
  EXPECT_EQ(log[1000].steer_cmd, 0.1);
  EXPECT_EQ(log[0].accel_cmd, 0.0);  // starts at the target speed
}

TEST(ConformanceRun, CarriesTierIntegratorDtAndSeed) {
  ConformanceSpec spec;
  spec.tier = Tier::L0_Kinematic;
  spec.integrator = Integrator::kSemiImplicitEuler;
  spec.dt = 0.002;
  spec.seed = 9;
  spec.initial_speed = 2.0;
  spec.duration = 1.0;  // not read by the builder
  tarsk::sim::Simulation sim = make_conformance_run(spec);
  EXPECT_EQ(sim.model(0).tier(), Tier::L0_Kinematic);
  EXPECT_EQ(sim.model(0).integrator(), Integrator::kSemiImplicitEuler);
  EXPECT_EQ(sim.dt(), 0.002);
  EXPECT_EQ(sim.step_count(), 0u);
  EXPECT_EQ(sim.state(0).vel_body.x, 2.0);
  EXPECT_EQ(sim.manifest().agents.at(0).seed, tarsk::sim::derive_seed(9, 0));
}

TEST(ConformanceRun, RefusalsPassThrough) {
  ConformanceSpec l3;
  l3.tier = Tier::L3_Extended;
  try {
    (void)make_conformance_run(l3);
    FAIL() << "L3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Tier L3_Extended is not implemented yet (CORE-16, P4).");
  }
  ConformanceSpec zero_dt;
  zero_dt.dt = 0.0;
  try {
    (void)make_conformance_run(zero_dt);
    FAIL() << "dt 0 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "tarsk_sim: dt must be positive [s]");
  }
}

}  // namespace
