// Lockstep simulation: start-of-step semantics, seeds, hashing stride,
// clock, run_for rounding, reset, logging and replay, failure paths, stable
// agent addresses and the refusal of re-entrant calls from policies.
//
// Reference trajectories are rebuilt here by stepping models directly, so a
// fault in the simulation's ordering shows up as a bit difference.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <ostream>
#include <string>
#include <typeinfo>
#include <vector>

#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/vehicle_model.hpp>

#include "counting_new.hpp"

namespace {

using tarsk::DriveInput;
using tarsk::StepDiagnostics;
using tarsk::Tier;
using tarsk::VehicleModel;
using tarsk::VehicleParams;
using tarsk::VehicleState;
using tarsk::sim::AgentSpec;
using tarsk::sim::derive_seed;
using tarsk::sim::Policy;
using tarsk::sim::Rng;
using tarsk::sim::Simulation;
using tarsk::sim::SimulationConfig;
using tarsk::sim::TrajectoryHash;

// Hex text of a hash that has folded in nothing: a new agent's hash, and the combined hash of a
// simulation with no agents, because no agent value is folded in.
constexpr const char* kFreshHash = "cbf29ce484222325";

// Compares raw bytes rather than using ==, so a -0.0 against 0.0, or any NaN payload that differs,
// counts as a mismatch; trajectories must agree bit for bit.
bool same_bits(const VehicleState& a, const VehicleState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

// Default state with only the forward body speed and the lateral position set; every other field
// keeps VehicleState's defaults.
VehicleState moving(double vx, double y = 0.0) {
  VehicleState s;
  s.vel_body.x = vx;
  s.pos.y = y;
  return s;
}

// Kinematic L0 agent with default VehicleParams. An empty Policy is allowed, and the simulation
// then steps the agent with zero commands, as EmptyPolicyStepsWithZeroCommands checks.
AgentSpec l0_agent(Policy policy = {}, VehicleState initial = moving(2.0), std::string name = "car") {
  AgentSpec spec;
  spec.name = std::move(name);
  spec.tier = Tier::L0_Kinematic;
  spec.initial_state = initial;
  spec.policy = std::move(policy);
  return spec;
}

// Ignores state, time and stream, so an agent driven by it never advances its Rng.
Policy constant(double steer, double accel) {
  return [steer, accel](const VehicleState&, double, Rng&) { return DriveInput{steer, accel}; };
}

// A policy that depends on state, time and stream, so a replay or reset
// that gets any of the three wrong shows up.
Policy noisy_driver() {
  // Each call draws a normal and then a uniform. The normal leaves a cached spare on every other
  // call, so after an odd number of steps the stream is half way through a pair.
  return [](const VehicleState& s, double t, Rng& rng) {
    return DriveInput{0.05 * std::sin(3.0 * t) + 0.01 * rng.normal(),
                      (4.0 - s.vx()) * 2.0 + rng.uniform(-0.5, 0.5)};
  };
}

// Used to compare a hand-built reference hash with the simulation's hex strings.
std::string hex_of(const TrajectoryHash& h) { return h.hex(); }

// The combined hash of n agents none of which has hashed a state yet.
std::string combined_of_fresh(int n) {
  // Folds the offset basis once per agent, in the same way the combined hash folds each agent's
  // value in index order; for n = 0 the result is kFreshHash itself.
  TrajectoryHash h;
  for (int i = 0; i < n; ++i) h.update_u64(TrajectoryHash::kOffsetBasis);
  return h.hex();
}

// ---- configuration -------------------------------------------------------------

struct ConfigCase {
  // Name of the gtest instance, printed through PrintTo below.
  const char* label;
  double dt;
  std::uint64_t stride;
  // Exact what() text expected from the constructor.
  const char* message;
};
// Without this overload gtest would print the case as raw struct bytes.
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.label; }

class SimulationConfigRefusal : public ::testing::TestWithParam<ConfigCase> {};

// Only the constructor runs. Reaching FAIL means the configuration was accepted, and an exception
// of any other type escapes the catch and fails the test as uncaught.
TEST_P(SimulationConfigRefusal, ThrowsInvalidArgument) {
  SimulationConfig config;
  config.dt = GetParam().dt;
  config.hash_stride = GetParam().stride;
  try {
    Simulation sim(config);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), GetParam().message);
  }
}

constexpr const char* kDtMessage = "tarsk_sim: dt must be positive [s]";
// Only +inf reaches this message. NaN and -inf both fail the positivity check first, since every
// comparison with NaN is false and -inf is below zero.
constexpr const char* kFiniteDtMessage = "tarsk_sim: dt must be finite [s]";
constexpr const char* kStrideMessage = "tarsk_sim: hash_stride must be at least 1";

// -0.0 is not greater than zero, so it is refused like 0.0. DtJudgedFirst pairs a bad dt with a
// bad stride to show that dt is checked before hash_stride.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimulationConfigRefusal,
    ::testing::Values(ConfigCase{"ZeroDt", 0.0, 1, kDtMessage},
                      ConfigCase{"NegativeZeroDt", -0.0, 1, kDtMessage},
                      ConfigCase{"NegativeDt", -0.001, 1, kDtMessage},
                      ConfigCase{"NanDt", std::numeric_limits<double>::quiet_NaN(), 1, kDtMessage},
                      ConfigCase{"InfiniteDt", std::numeric_limits<double>::infinity(), 1,
                                 kFiniteDtMessage},
                      ConfigCase{"NegativeInfiniteDtIsNotPositive",
                                 -std::numeric_limits<double>::infinity(), 1, kDtMessage},
                      ConfigCase{"ZeroStride", 0.001, 0, kStrideMessage},
                      ConfigCase{"DtJudgedFirst", 0.0, 0, kDtMessage}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Simulation, DefaultConfigurationIsValidAndEmpty) {
  const SimulationConfig config;
  EXPECT_EQ(config.dt, 0.001);
  EXPECT_EQ(config.integrator, tarsk::Integrator::kRK4);
  EXPECT_EQ(config.master_seed, 0u);
  EXPECT_EQ(config.hash_stride, 1u);
  EXPECT_TRUE(config.schema_version.empty());

  // A default configuration must build a simulation with no agents, no steps, time zero and
  // logging off.
  Simulation sim(config);
  EXPECT_EQ(sim.agent_count(), 0u);
  EXPECT_EQ(sim.step_count(), 0u);
  EXPECT_EQ(sim.time(), 0.0);
  EXPECT_EQ(sim.dt(), 0.001);
  EXPECT_FALSE(sim.input_logging());
  EXPECT_EQ(sim.trajectory_hash(), kFreshHash);
}

// One advance plus run(4) gives 5 steps, and time is 5 × 0.001, while the hash stays fresh because
// no agent has a state to fold in.
TEST(Simulation, WithoutAgentsTheClockStillRuns) {
  Simulation sim(SimulationConfig{});
  sim.advance();
  sim.run(4);
  EXPECT_EQ(sim.step_count(), 5u);
  EXPECT_EQ(sim.time(), 5.0 * 0.001);
  EXPECT_EQ(sim.trajectory_hash(), kFreshHash);
  // Nothing to validate against, so even a log of odd length is ignored.
  EXPECT_NO_THROW(sim.replay(std::vector<DriveInput>(3)));
  // A refused or ignored replay must not reset the clock.
  EXPECT_EQ(sim.step_count(), 5u);
}

// ---- agents, seeds, hashes --------------------------------------------------

TEST(Simulation, SeedsDependOnlyOnMasterSeedAndIndex) {
  // Both simulations share this seed, so any difference between them can only come from the agent
  // specs.
  SimulationConfig config;
  config.master_seed = 0xFFFFFFFFFFFFFFF0ull;  // wraps inside derive_seed
  Simulation a(config);
  Simulation b(config);
  EXPECT_EQ(a.add_agent(l0_agent()), 0u);
  EXPECT_EQ(a.add_agent(l0_agent()), 1u);
  // A different first agent must not change the second one's stream.
  AgentSpec other = l0_agent(constant(0.2, 1.0), moving(7.0));
  // Changing the first agent's parameters, policy and start state must leave agent 1's stream
  // untouched.
  other.params.lf = 0.2;
  EXPECT_EQ(b.add_agent(other), 0u);
  EXPECT_EQ(b.add_agent(l0_agent()), 1u);

  // For each index, the agent's first word equals the first word of Rng(derive_seed(master, i)).
  // The stream therefore depends only on the master seed and the index.
  for (std::size_t i = 0; i < 2; ++i) {
    Rng expected(derive_seed(config.master_seed, i));
    const std::uint64_t word = expected.next_u64();
    EXPECT_EQ(a.rng(i).next_u64(), word) << "agent " << i;
    EXPECT_EQ(b.rng(i).next_u64(), word) << "agent " << i;
    // The manifest records the derived seed itself, not the master seed.
    EXPECT_EQ(a.manifest().agents.at(i).seed, derive_seed(config.master_seed, i));
  }
}

TEST(Simulation, FreshAgentHashIsTheOffsetBasisAndInitialStateIsNotHashed) {
  Simulation sim(SimulationConfig{});
  // The clock is moved to 3 dt before the agent exists, so "starts at the current clock" can be
  // told apart from "starts at zero".
  sim.run(3);
  sim.add_agent(l0_agent(constant(0.1, 1.0)));
  // Adding an agent takes no step and does not hash the initial state.
  EXPECT_EQ(sim.agent_trajectory_hash(0), kFreshHash);
  // The agent starts at the current clock: its first hashed state is the
  // one after its first step, and its policy sees t = 3 dt.
  std::vector<double> seen;
  // Same setup with a probe policy, to read the time passed on the agent's first call.
  Simulation probe(SimulationConfig{});
  probe.run(3);
  probe.add_agent(l0_agent([&seen](const VehicleState&, double t, Rng&) {
    seen.push_back(t);
    return DriveInput{};
  }));
  probe.advance();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], 3.0 * 0.001);
}

TEST(Simulation, EmptyPolicyStepsWithZeroCommandsAndFillsDiagnostics) {
  Simulation sim(SimulationConfig{});
  sim.set_input_logging(true);
  sim.add_agent(l0_agent({}, moving(3.0)));
  sim.advance();

  // Reference: the same model stepped once with explicit zero commands from the same start state.
  const auto model = VehicleModel::create(Tier::L0_Kinematic, VehicleParams{});
  VehicleState expected = moving(3.0);
  StepDiagnostics diag;
  model->step(expected, DriveInput{0.0, 0.0}, 0.001, &diag);
  EXPECT_TRUE(same_bits(sim.state(0), expected));
  ASSERT_EQ(sim.input_log().size(), 1u);
  EXPECT_EQ(sim.input_log()[0].steer_cmd, 0.0);
  EXPECT_EQ(sim.input_log()[0].accel_cmd, 0.0);
  // Diagnostics are filled on every step: an L0 step writes ax and NaNs.
  EXPECT_EQ(sim.diagnostics(0).ax, 0.0);
  EXPECT_TRUE(std::isnan(sim.diagnostics(0).fz_front));
}

// Two agents steering towards each other's lateral position: each policy
// reads the other agent through the simulation, so a simulation that
// stepped an agent before calling the next policy would leak a mid-step
// state into the second policy.
class StartOfStep : public ::testing::Test {
 protected:
  // Enough steps for a mid-step leak to build up into a visible bit difference.
  static constexpr int kSteps = 50;

  // Steers towards the other car's lateral position and accelerates towards its speed, plus a
  // constant 0.5, so both states change on every step.
  static DriveInput chase(const VehicleState& self, const VehicleState& other) {
    return DriveInput{0.5 * (other.pos.y - self.pos.y), 3.0 * (other.vx() - self.vx()) + 0.5};
  }

  // Runs agents "a" and "b" added in the given order; returns their
  // per-agent hashes as {a, b} and their final states.
  struct Result {
    std::string hash_a, hash_b;
    VehicleState state_a, state_b;
  };

  // Indices are known only after add_agent returns, but the policies must exist before that. They
  // therefore share idx through a shared_ptr and read it at call time. sim outlives every policy
  // call, which makes the raw pointer capture usable.
  static Result run(bool a_first) {
    Simulation sim(SimulationConfig{});
    auto idx = std::make_shared<std::array<std::size_t, 2>>();  // [a, b]
    Simulation* simp = &sim;
    Policy pa = [simp, idx](const VehicleState& s, double, Rng&) {
      return chase(s, simp->state((*idx)[1]));
    };
    Policy pb = [simp, idx](const VehicleState& s, double, Rng&) {
      return chase(s, simp->state((*idx)[0]));
    };
    // The order decides which agent gets index 0; the initial states stay tied to a and b either
    // way.
    if (a_first) {
      (*idx)[0] = sim.add_agent(l0_agent(pa, moving(2.0, 0.0)));
      (*idx)[1] = sim.add_agent(l0_agent(pb, moving(3.0, 1.0)));
    } else {
      (*idx)[1] = sim.add_agent(l0_agent(pb, moving(3.0, 1.0)));
      (*idx)[0] = sim.add_agent(l0_agent(pa, moving(2.0, 0.0)));
    }
    sim.run(kSteps);
    return {sim.agent_trajectory_hash((*idx)[0]), sim.agent_trajectory_hash((*idx)[1]),
            sim.state((*idx)[0]), sim.state((*idx)[1])};
  }
};

// Reference without the simulation: both inputs come from the same start-of-step states before
// either model steps.
TEST_F(StartOfStep, PoliciesSeeOnlyStartOfStepStates) {
  const auto model = VehicleModel::create(Tier::L0_Kinematic, VehicleParams{});
  VehicleState a = moving(2.0, 0.0);
  VehicleState b = moving(3.0, 1.0);
  TrajectoryHash ha, hb;
  for (int k = 0; k < kSteps; ++k) {
    const DriveInput ua = chase(a, b);
    const DriveInput ub = chase(b, a);
    // One scratch diagnostics record is enough, since only the states and hashes are checked.
    StepDiagnostics d;
    model->step(a, ua, 0.001, &d);
    model->step(b, ub, 0.001, &d);
    // Stride 1, so every post-step state is hashed.
    ha.update(a);
    hb.update(b);
  }
  const Result r = run(true);
  EXPECT_TRUE(same_bits(r.state_a, a));
  EXPECT_TRUE(same_bits(r.state_b, b));
  EXPECT_EQ(r.hash_a, hex_of(ha));
  EXPECT_EQ(r.hash_b, hex_of(hb));
}

// Per-agent hashes depend on the agent's own trajectory, not on its index.
TEST_F(StartOfStep, SwappingTheAgentOrderKeepsPerAgentHashes) {
  const Result first = run(true);
  const Result swapped = run(false);
  EXPECT_EQ(first.hash_a, swapped.hash_a);
  EXPECT_EQ(first.hash_b, swapped.hash_b);
  // Guards against a vacuous pass: the two agents must really follow different trajectories.
  EXPECT_NE(first.hash_a, first.hash_b);
}

TEST(Simulation, CombinedHashFoldsAgentHashesInIndexOrder) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent(constant(0.1, 1.0)));
  sim.add_agent(l0_agent(constant(-0.1, 0.5), moving(1.0)));
  sim.run(7);
  TrajectoryHash expected;
  for (std::size_t i = 0; i < 2; ++i) {
    // Rebuild each agent's value from its hex text.
    expected.update_u64(std::stoull(sim.agent_trajectory_hash(i), nullptr, 16));
  }
  // The combined hash is the offset basis folded with agent 0's value and then agent 1's.
  EXPECT_EQ(sim.trajectory_hash(), expected.hex());
}

// Stride 10 over 25 steps hashes only the states after steps 10 and 20. The state after step 25 is
// still the final state but is never hashed.
TEST(Simulation, HashStrideHashesOnlyEveryKthState) {
  SimulationConfig config;
  config.hash_stride = 10;
  Simulation sim(config);
  sim.add_agent(l0_agent(constant(0.2, 1.5)));
  sim.run(25);

  const auto model = VehicleModel::create(Tier::L0_Kinematic, VehicleParams{});
  VehicleState s = moving(2.0);
  TrajectoryHash expected;
  for (int step = 1; step <= 25; ++step) {
    StepDiagnostics d;
    model->step(s, DriveInput{0.2, 1.5}, 0.001, &d);
    // step counts from 1, so the first hashed state is the tenth post-step state, not the initial
    // one.
    if (step % 10 == 0) expected.update(s);
  }
  EXPECT_TRUE(same_bits(sim.state(0), s));
  EXPECT_EQ(sim.agent_trajectory_hash(0), expected.hex());
}

// ---- clock and run_for --------------------------------------------------------

TEST(Simulation, TimeIsStepCountTimesDtNeverASum) {
  std::vector<double> seen;
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent([&seen](const VehicleState&, double t, Rng&) {
    seen.push_back(t);
    return DriveInput{};
  }));
  // 1000 steps of 0.001.
  sim.run(1000);
  double sum = 0.0;
  for (int k = 0; k < 1000; ++k) sum += 0.001;
  // Adding 0.001 a thousand times in double does not land exactly on 1.0, while 1000 × 0.001 does.
  // The equality below can therefore tell the two methods apart.
  ASSERT_NE(sum, 1.0) << "the check below would not tell a product from a sum";
  EXPECT_EQ(sim.time(), 1.0);
  ASSERT_EQ(seen.size(), 1000u);
  for (std::size_t k = 0; k < seen.size(); ++k) {
    // The policy at step k sees the start-of-step time k × dt, so the first call gets 0.
    ASSERT_EQ(seen[k], static_cast<double>(k) * 0.001) << "step " << k;
  }
}

struct RunForCase {
  const char* label;
  double dt;
  double duration;
  // Expected step count after rounding duration / dt half away from zero; for example 0.625 / 0.25
  // = 2.5 gives 3.
  std::uint64_t steps;
};
void PrintTo(const RunForCase& c, std::ostream* os) { *os << c.label; }

class RunForRounding : public ::testing::TestWithParam<RunForCase> {};

// Only the step count is checked, so the agent's policy and state do not matter here.
TEST_P(RunForRounding, TakesTheRoundedStepCount) {
  SimulationConfig config;
  config.dt = GetParam().dt;
  Simulation sim(config);
  sim.add_agent(l0_agent());
  sim.run_for(GetParam().duration);
  EXPECT_EQ(sim.step_count(), GetParam().steps);
}

// dt = 0.25 makes the halves exact, so half-away-from-zero is told apart
// from round-half-to-even and from truncation.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunForRounding,
    ::testing::Values(RunForCase{"TwoAndAHalfStepsRunsThree", 0.25, 0.625, 3},
                      RunForCase{"OneAndAHalfStepsRunsTwo", 0.25, 0.375, 2},
                      RunForCase{"JustBelowHalfRunsNone", 0.25, 0.12499999999999999, 0},
                      RunForCase{"RoundsUpNotDown", 0.25, 0.7, 3},
                      RunForCase{"NegativeRoundingToZeroRunsNone", 0.25, -0.1, 0},
                      RunForCase{"NegativeZero", 0.25, -0.0, 0},
                      RunForCase{"MillisecondHalfStep", 0.001, 0.0025, 3},
                      RunForCase{"MillisecondSmallNegative", 0.001, -0.0004, 0},
                      RunForCase{"FiveSecondsAtOneKilohertz", 0.001, 5.0, 5000}),
    [](const auto& info) { return std::string(info.param.label); });

struct RunForRefusalCase {
  const char* label;
  double duration;
  // An exact text is given only where the duration is negative.
  const char* exact_message;  // null: only the "tarsk_sim: " prefix is fixed
};
void PrintTo(const RunForRefusalCase& c, std::ostream* os) { *os << c.label; }

class RunForRefusal : public ::testing::TestWithParam<RunForRefusalCase> {};

// Two steps are taken first, so "changes nothing" is checked against a non-trivial state and hash.
TEST_P(RunForRefusal, ThrowsAndChangesNothing) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent(constant(0.1, 1.0)));
  sim.run(2);
  const VehicleState before = sim.state(0);
  const std::string hash = sim.trajectory_hash();
  try {
    sim.run_for(GetParam().duration);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    // rfind from position 0 matches only at the start, so this checks the prefix.
    EXPECT_EQ(what.rfind("tarsk_sim: ", 0), 0u) << what;
    if (GetParam().exact_message != nullptr) {
      EXPECT_EQ(what, GetParam().exact_message);
    }
  }
  EXPECT_EQ(sim.step_count(), 2u);
  EXPECT_TRUE(same_bits(sim.state(0), before));
  EXPECT_EQ(sim.trajectory_hash(), hash);
}

// Used where duration / dt rounds to a negative count. For example, -0.0005 / 0.001 = -0.5 rounds
// away from zero to -1 and is refused, while -0.0004 gives -0.4, which rounds to 0 and runs no
// step.
constexpr const char* kNegative = "tarsk_sim: duration must not be negative";

// NaN, +inf, a count of 2^64 and 1e300 are refused with only the prefix fixed, because their
// messages are not pinned here.
INSTANTIATE_TEST_SUITE_P(
    Cases, RunForRefusal,
    ::testing::Values(
        RunForRefusalCase{"HalfStepBackwards", -0.0005, kNegative},
        RunForRefusalCase{"OneSecondBackwards", -1.0, kNegative},
        RunForRefusalCase{"MinusInfinity", -std::numeric_limits<double>::infinity(), kNegative},
        RunForRefusalCase{"NaN", std::numeric_limits<double>::quiet_NaN(), nullptr},
        RunForRefusalCase{"PlusInfinity", std::numeric_limits<double>::infinity(), nullptr},
        // 2^64 steps of 1 ms: one more than a 64-bit count holds.
        RunForRefusalCase{"CountBeyond64Bits", 18446744073709551616.0 * 0.001, nullptr},
        RunForRefusalCase{"HugeFinite", 1e300, nullptr}),
    [](const auto& info) { return std::string(info.param.label); });

// ---- reset, logging, replay ----------------------------------------------------

TEST(Simulation, ResetReproducesARunWithNormalDraws) {
  // A nonzero master seed makes the reseeded stream state checkable against derive_seed below.
  SimulationConfig config;
  config.master_seed = 77;
  Simulation sim(config);
  std::vector<double> draws;
  // One normal per step: after an odd number of steps a spare is cached,
  // which a reset must drop.
  sim.add_agent(l0_agent([&draws](const VehicleState&, double, Rng& rng) {
    // Exactly one normal per step, so the pair cache alternates between drawing and reusing.
    draws.push_back(rng.normal());
    return DriveInput{0.01 * draws.back(), 1.0};
  }));
  sim.set_input_logging(true);
  // Seven steps is odd, so a spare normal is cached when the reset happens.
  sim.run(7);
  const std::string hash = sim.trajectory_hash();
  const VehicleState end = sim.state(0);
  const std::vector<double> first = draws;

  sim.reset();
  EXPECT_EQ(sim.step_count(), 0u);
  EXPECT_EQ(sim.time(), 0.0);
  // The single agent's hash is fresh, and the combined hash folds that fresh value once.
  EXPECT_EQ(sim.trajectory_hash(), combined_of_fresh(1));
  EXPECT_EQ(sim.agent_trajectory_hash(0), kFreshHash);
  EXPECT_TRUE(same_bits(sim.state(0), moving(2.0)));
  EXPECT_EQ(sim.diagnostics(0).tier, 0);
  // Reset restores zeroed diagnostics rather than keeping the last step's NaN-filled record.
  EXPECT_EQ(sim.diagnostics(0).ax, 0.0);  // zero-read, not the NaN-filled last step
  EXPECT_TRUE(sim.input_log().empty());
  // The logging switch survives a reset; only the log's contents are dropped.
  EXPECT_TRUE(sim.input_logging());
  // An Rng's state starts at its seed, so the stream is back at derive_seed(77, 0).
  EXPECT_EQ(sim.rng(0).state(), derive_seed(77, 0));

  draws.clear();
  sim.run(7);
  // If the spare had survived, the first normal after the reset would be the cached value and
  // every draw would shift.
  EXPECT_EQ(draws, first);
  EXPECT_EQ(sim.trajectory_hash(), hash);
  EXPECT_TRUE(same_bits(sim.state(0), end));
}

TEST(Simulation, InputLogIsStepMajorAndRecordsOnlyWhileOn) {
  Simulation sim(SimulationConfig{});
  for (int i = 0; i < 3; ++i) {
    // Steer encodes the agent index and accel the start-of-step time, so each log entry shows
    // which agent and which step produced it.
    sim.add_agent(l0_agent([i](const VehicleState&, double t, Rng&) {
      return DriveInput{0.01 * i, t};
    }));
  }
  // Step 0, at t = 0, with logging off: not recorded.
  sim.advance();  // logging off: not recorded
  sim.set_input_logging(true);
  // Steps at 1 dt and 2 dt are recorded.
  sim.run(2);
  sim.set_input_logging(false);
  // Step at 3 dt is skipped, so the recorded steps are 1, 2 and 4.
  sim.advance();
  sim.set_input_logging(true);  // switching on again does not clear the log
  sim.advance();

  const auto& log = sim.input_log();
  // Three recorded steps times three agents.
  ASSERT_EQ(log.size(), 9u);
  const std::uint64_t recorded_steps[] = {1, 2, 4};
  for (std::size_t k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < 3; ++i) {
      // Step-major layout: entry k × 3 + i is agent i at the k-th recorded step.
      const DriveInput& u = log[k * 3 + i];
      EXPECT_EQ(u.steer_cmd, 0.01 * static_cast<double>(i)) << k << "," << i;
      EXPECT_EQ(u.accel_cmd, static_cast<double>(recorded_steps[k]) * 0.001) << k << "," << i;
    }
  }
}

class Replay : public ::testing::Test {
 protected:
  // Three noisy agents, stride 2 and 41 steps. Because 41 is odd, the last state is not hashed and
  // each stream ends with a cached spare, which are the cases a replay can get wrong.
  void SetUp() override {
    SimulationConfig config;
    config.master_seed = 3;
    config.hash_stride = 2;
    sim_ = std::make_unique<Simulation>(config);
    for (int i = 0; i < 3; ++i) {
      Policy inner = noisy_driver();
      sim_->add_agent(l0_agent(
          [this, inner](const VehicleState& s, double t, Rng& rng) {
            ++policy_calls_;
            return inner(s, t, rng);
          },
          moving(1.0 + i, i)));
    }
    sim_->set_input_logging(true);
    sim_->run(41);
  }

  struct Snapshot {
    std::uint64_t steps;
    std::string hash;
    std::vector<std::string> agent_hashes;
    std::vector<VehicleState> states;
    std::size_t log_size;
  };

  Snapshot snapshot() const {
    Snapshot s{sim_->step_count(), sim_->trajectory_hash(), {}, {}, sim_->input_log().size()};
    for (std::size_t i = 0; i < sim_->agent_count(); ++i) {
      s.agent_hashes.push_back(sim_->agent_trajectory_hash(i));
      s.states.push_back(sim_->state(i));
    }
    return s;
  }

  // log_size is not compared here; callers check it separately where it matters.
  static void expect_same(const Snapshot& a, const Snapshot& b) {
    EXPECT_EQ(a.steps, b.steps);
    EXPECT_EQ(a.hash, b.hash);
    EXPECT_EQ(a.agent_hashes, b.agent_hashes);
    ASSERT_EQ(a.states.size(), b.states.size());
    for (std::size_t i = 0; i < a.states.size(); ++i) {
      EXPECT_TRUE(same_bits(a.states[i], b.states[i])) << "agent " << i;
    }
  }

  // Heap-held so the simulation is built in SetUp with a configured seed and stride.
  std::unique_ptr<Simulation> sim_;
  int policy_calls_ = 0;
};

TEST_F(Replay, LoggedRunReproducesStatesStepCountAndHashes) {
  const Snapshot original = snapshot();
  // Copied because the replay starts with a reset that empties the simulation's own log.
  const std::vector<DriveInput> log = sim_->input_log();
  // 41 steps times 3 agents.
  ASSERT_EQ(log.size(), 41u * 3u);
  const int calls = policy_calls_;

  sim_->replay(log);

  EXPECT_EQ(policy_calls_, calls) << "replay must not call the policies";
  Snapshot replayed = snapshot();
  EXPECT_EQ(replayed.log_size, 0u) << "replay must not log, and starts from a reset";
  replayed.log_size = original.log_size;
  expect_same(replayed, original);
  for (std::size_t i = 0; i < sim_->agent_count(); ++i) {
    // Each stream state still equals its seed, so the replay applied logged inputs without drawing
    // a single word.
    EXPECT_EQ(sim_->rng(i).state(), derive_seed(3, i)) << "replay must not draw";
  }
}

TEST_F(Replay, EmptyLogResetsAndTakesNoStep) {
  // An empty log is a valid multiple of any agent count: it resets and then takes no step.
  sim_->replay({});
  EXPECT_EQ(sim_->step_count(), 0u);
  EXPECT_EQ(sim_->trajectory_hash(), combined_of_fresh(3));
  for (std::size_t i = 0; i < sim_->agent_count(); ++i) {
    EXPECT_EQ(sim_->agent_trajectory_hash(i), kFreshHash);
  }
  EXPECT_TRUE(sim_->input_log().empty());
}

TEST_F(Replay, ItsOwnLogIsReplayedAsItWasBeforeTheReset) {
  const Snapshot original = snapshot();
  // The argument is the simulation's own log, which the reset inside replay clears. Replay must
  // still apply the entries as they were before that reset.
  sim_->replay(sim_->input_log());
  Snapshot replayed = snapshot();
  EXPECT_EQ(replayed.log_size, 0u) << "a replay starts from a reset and does not log";
  replayed.log_size = original.log_size;
  expect_same(replayed, original);
}

// clear() alone would keep the capacity; reset must actually free the log's memory.
TEST_F(Replay, ResetReleasesTheInputLogMemory) {
  ASSERT_GT(sim_->input_log().capacity(), 0u);
  sim_->reset();
  EXPECT_EQ(sim_->input_log().capacity(), 0u);
}

TEST_F(Replay, RefusedLogLeavesTheSimulationAsItWas) {
  const Snapshot before = snapshot();
  std::vector<DriveInput> log = sim_->input_log();
  // 122 entries is not a multiple of 3 agents.
  log.pop_back();
  try {
    sim_->replay(log);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(),
                 "tarsk_sim: input log length is not a multiple of the agent count; it was "
                 "recorded from a different scenario");
  }
  const Snapshot after = snapshot();
  // The length is checked before any reset, so the steps, hashes, states and even the log are
  // untouched.
  expect_same(after, before);
  EXPECT_EQ(after.log_size, before.log_size);
}

// ---- failures -------------------------------------------------------------------

struct IndexCase {
  const char* label;
  // Calls one index-taking accessor with the given index.
  std::function<void(Simulation&, std::size_t)> call;
};
void PrintTo(const IndexCase& c, std::ostream* os) { *os << c.label; }

class IndexCheck : public ::testing::TestWithParam<IndexCase> {};

// Index 1 is valid for two agents; 2 equals the count and must throw. size_t(-1) checks that a
// huge index does not slip through by wrapping.
TEST_P(IndexCheck, IndexEqualToCountIsOutOfRange) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent());
  sim.add_agent(l0_agent());
  EXPECT_NO_THROW(GetParam().call(sim, 1));
  for (std::size_t bad : {std::size_t{2}, std::size_t{1000}, static_cast<std::size_t>(-1)}) {
    try {
      GetParam().call(sim, bad);
      FAIL() << "index " << bad << " accepted";
    } catch (const std::out_of_range& e) {
      EXPECT_STREQ(e.what(), "tarsk_sim: agent index out of range");
    }
  }
}

// Covers both the mutable and the const state() overloads, since they are separate functions.
INSTANTIATE_TEST_SUITE_P(
    Cases, IndexCheck,
    ::testing::Values(
        IndexCase{"MutableState", [](Simulation& s, std::size_t i) { (void)s.state(i); }},
        IndexCase{"ConstState",
                  [](Simulation& s, std::size_t i) { (void)static_cast<const Simulation&>(s).state(i); }},
        IndexCase{"Diagnostics", [](Simulation& s, std::size_t i) { (void)s.diagnostics(i); }},
        IndexCase{"Model", [](Simulation& s, std::size_t i) { (void)s.model(i); }},
        IndexCase{"Rng", [](Simulation& s, std::size_t i) { (void)s.rng(i); }},
        IndexCase{"AgentHash", [](Simulation& s, std::size_t i) { (void)s.agent_trajectory_hash(i); }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Simulation, RefusedAgentLeavesTheSimulationUnchanged) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent(constant(0.1, 1.0)));
  sim.run(3);

  // L3 cannot be built yet, which gives a refusal that comes from the tier rather than from the
  // parameters.
  AgentSpec l3 = l0_agent();
  l3.tier = Tier::L3_Extended;
  try {
    sim.add_agent(l3);
    FAIL() << "L3 accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Tier L3_Extended is not implemented yet (CORE-16, P4).");
  }
  AgentSpec bad = l0_agent();
  bad.params.mass = -1.0;
  // add_agent must report the same reason that validate gives for the parameters.
  const char* reason = tarsk::validate(bad.params);
  ASSERT_NE(reason, nullptr);
  try {
    sim.add_agent(bad);
    FAIL() << "invalid parameters accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), reason);
  }
  // Neither refused agent was counted.
  EXPECT_EQ(sim.agent_count(), 1u);

  // The next agent still gets index 1 and seed 1; the run goes on as if
  // nothing had been tried.
  EXPECT_EQ(sim.add_agent(l0_agent()), 1u);
  EXPECT_EQ(sim.manifest().agents.at(1).seed, derive_seed(0, 1));
  sim.run(2);

  // Reference run built without the refused attempts; equal hashes show the attempts left no
  // trace.
  Simulation clean(SimulationConfig{});
  clean.add_agent(l0_agent(constant(0.1, 1.0)));
  clean.run(3);
  clean.add_agent(l0_agent());
  clean.run(2);
  EXPECT_EQ(sim.trajectory_hash(), clean.trajectory_hash());
}

// Fails every allocation add_agent makes, one at a time (the agent record,
// the model, the growth of the agent index and of the pending inputs):
// each failure must leave the simulation exactly as it was.
TEST(Simulation, AddAgentIsStronglyExceptionSafeUnderAllocationFailure) {
  // Reference: agent 1 is added after 2 steps, then 2 more steps are taken.
  Simulation clean(SimulationConfig{});
  clean.add_agent(l0_agent(constant(0.1, 1.0)));
  clean.run(2);
  clean.add_agent(l0_agent(constant(-0.2, 0.5), moving(1.0)));
  clean.run(2);

  int failures = 0;
  // k = 0, 1, … is stored before the call and -1 after it. The loop ends at the first k for which
  // add_agent does not throw, that is, once it got through every allocation.
  for (long k = 0; k < 64; ++k) {
    Simulation sim(SimulationConfig{});
    sim.add_agent(l0_agent(constant(0.1, 1.0)));
    sim.run(2);
    AgentSpec spec = l0_agent(constant(-0.2, 0.5), moving(1.0));
    bool threw = false;
    test_heap::fail_countdown.store(k);
    try {
      // spec may be moved from even when the call throws, so each iteration builds a fresh one.
      sim.add_agent(std::move(spec));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    test_heap::fail_countdown.store(-1);
    if (!threw) break;
    ++failures;
    // The failed agent must not be left half-added.
    EXPECT_EQ(sim.agent_count(), 1u) << "allocation " << k;
    // The simulation still runs, and a retry gives the agent index 1 and
    // the same run as if nothing had failed.
    sim.add_agent(l0_agent(constant(-0.2, 0.5), moving(1.0)));
    sim.run(2);
    EXPECT_EQ(sim.trajectory_hash(), clean.trajectory_hash()) << "allocation " << k;
  }
  // Four allocations are expected: the record, the model, and the growth of both vectors.
  EXPECT_GE(failures, 4) << "expected the record, the model and both vectors to allocate";
}

TEST(Simulation, PolicyExceptionLeavesTheStepUntaken) {
  SimulationConfig config;
  config.master_seed = 11;
  Simulation sim(config);
  bool fail = false;
  // One uniform per call, that is, exactly one word of agent 0's stream per policy call.
  sim.add_agent(l0_agent([](const VehicleState&, double, Rng& rng) {
    return DriveInput{0.0, rng.uniform()};
  }));
  sim.add_agent(l0_agent([&fail](const VehicleState&, double, Rng&) {
    if (fail) throw std::runtime_error("driver gave up");
    return DriveInput{0.1, 0.5};
  }));
  sim.set_input_logging(true);
  sim.run(4);

  const std::vector<VehicleState> states = {sim.state(0), sim.state(1)};
  const StepDiagnostics diag = sim.diagnostics(0);
  const std::string hash = sim.trajectory_hash();
  const std::vector<std::string> agent_hashes = {sim.agent_trajectory_hash(0),
                                                 sim.agent_trajectory_hash(1)};
  const std::size_t log_size = sim.input_log().size();
  const std::uint64_t rng1 = sim.rng(1).state();
  // Kept by value, to advance by hand later and compare with the simulation's stream.
  Rng rng0 = sim.rng(0);

  fail = true;
  EXPECT_THROW(sim.advance(), std::runtime_error);
  // run(10) fails on its first step, so no step is added here either.
  EXPECT_THROW(sim.run(10), std::runtime_error);

  EXPECT_EQ(sim.step_count(), 4u);
  EXPECT_TRUE(same_bits(sim.state(0), states[0]));
  EXPECT_TRUE(same_bits(sim.state(1), states[1]));
  EXPECT_EQ(std::memcmp(&sim.diagnostics(0), &diag, sizeof diag), 0);
  EXPECT_EQ(sim.trajectory_hash(), hash);
  EXPECT_EQ(sim.agent_trajectory_hash(0), agent_hashes[0]);
  EXPECT_EQ(sim.agent_trajectory_hash(1), agent_hashes[1]);
  EXPECT_EQ(sim.input_log().size(), log_size);
  // Agent 0's policy ran before agent 1's threw, twice: its draws stand.
  rng0.next_u64();
  rng0.next_u64();
  EXPECT_EQ(sim.rng(0).state(), rng0.state());
  // Agent 1 threw before drawing, and its policy draws nothing in any case.
  EXPECT_EQ(sim.rng(1).state(), rng1);

  // Nothing stays locked after a throwing step.
  fail = false;
  // A successful advance afterwards shows that the throwing step did not leave the simulation
  // locked.
  EXPECT_NO_THROW(sim.advance());
  EXPECT_EQ(sim.step_count(), 5u);
}

TEST(Simulation, RunStopsAtTheFirstFailingStep) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent([](const VehicleState&, double t, Rng&) {
    // Steps 0 to 5 see t below 6 dt and succeed; step 6 throws.
    if (t >= 6.0 * 0.001) throw std::domain_error("late");
    return DriveInput{};
  }));
  EXPECT_THROW(sim.run(10), std::domain_error);
  // run keeps the six completed steps and does not roll them back.
  EXPECT_EQ(sim.step_count(), 6u);
}

// ---- stable addresses -------------------------------------------------------

TEST(Simulation, ReferencesSurviveAddingAgents) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent(constant(0.1, 1.0)));
  VehicleState& state = sim.state(0);
  const StepDiagnostics& diag = sim.diagnostics(0);
  const VehicleModel& model = sim.model(0);
  Rng& rng = sim.rng(0);

  // Two hundred additions force the index to regrow, which would move the agents if they were
  // stored inline.
  for (int i = 0; i < 200; ++i) sim.add_agent(l0_agent());  // forces the index to regrow
  sim.advance();

  EXPECT_EQ(&state, &sim.state(0));
  EXPECT_EQ(&diag, &sim.diagnostics(0));
  EXPECT_EQ(&model, &sim.model(0));
  EXPECT_EQ(&rng, &sim.rng(0));
  EXPECT_EQ(model.tier(), Tier::L0_Kinematic);
  EXPECT_EQ(diag.tier, 0);
  // After one step, ax equals the constant 1.0 accel command.
  EXPECT_EQ(diag.ax, 1.0);
  // Writes through the old reference reach the simulation's agent.
  const double x = state.pos.x;
  state.pos.x += 10.0;
  EXPECT_EQ(sim.state(0).pos.x, x + 10.0);
  // The same holds for the stream: a draw through the old reference moves the simulation's Rng.
  rng.next_u64();
  EXPECT_EQ(sim.rng(0).state(), rng.state());
}

TEST(Simulation, StateWrittenBetweenStepsChangesTheTrajectory) {
  Simulation a(SimulationConfig{});
  Simulation b(SimulationConfig{});
  a.add_agent(l0_agent(constant(0.1, 1.0)));
  b.add_agent(l0_agent(constant(0.1, 1.0)));
  a.run(3);
  b.run(3);
  // Direct writes between steps are taken as the start state of the next step.
  b.state(0).yaw = 1.0;
  a.run(3);
  b.run(3);
  EXPECT_NE(a.trajectory_hash(), b.trajectory_hash());
}

TEST(Simulation, MovedSimulationKeepsAgentAddresses) {
  Simulation sim(SimulationConfig{});
  sim.add_agent(l0_agent());
  const VehicleState* before = &sim.state(0);
  // The agents survive the move at the same address, so references taken before it stay valid.
  Simulation moved(std::move(sim));
  EXPECT_EQ(&moved.state(0), before);
}

// ---- re-entrant calls from a policy ----------------------------------------------

struct ReentryCase {
  const char* label;
  // Name of the operation that the refusal message must contain.
  const char* operation;
  std::function<void(Simulation&)> call;
};
void PrintTo(const ReentryCase& c, std::ostream* os) { *os << c.label; }

class Reentry : public ::testing::TestWithParam<ReentryCase> {};

// Agent 1's policy attempts the operation once, on the first step; the refusal is caught inside
// the policy so that the step can go on.
TEST_P(Reentry, IsRefusedAndTheStepCompletes) {
  Simulation sim(SimulationConfig{});
  Simulation* self = &sim;
  std::string message;
  bool logic_error = false;
  bool invalid_argument = false;
  int calls = 0;
  const ReentryCase& c = GetParam();
  sim.add_agent(l0_agent(constant(0.05, 1.0)));
  sim.add_agent(l0_agent([&, self](const VehicleState& s, double, Rng&) {
    // Only the first call re-enters; the later steps run normally.
    if (calls++ == 0) {
      try {
        c.call(*self);
      } catch (const std::exception& e) {
        message = e.what();
        // invalid_argument derives from logic_error, so both casts are needed to require a plain
        // misuse error and not the argument error.
        logic_error = dynamic_cast<const std::logic_error*>(&e) != nullptr;
        invalid_argument = dynamic_cast<const std::invalid_argument*>(&e) != nullptr;
      }
    }
    // Same command as the clean run below, so the trajectories can be compared.
    return DriveInput{0.1, 4.0 - s.vx()};
  }, moving(3.0)));
  sim.set_input_logging(true);
  sim.run(3);

  EXPECT_TRUE(logic_error) << "got: " << message;
  EXPECT_FALSE(invalid_argument) << "a misuse, not a bad argument: " << message;
  // It names the refused operation and not the caller, which may as well be
  // another thread as a policy.
  EXPECT_EQ(message,
            std::string("tarsk_sim: ") + c.operation + " called while a step is in progress");

  // Identical run without re-entry; equal counts, hashes and log sizes show the refused call had
  // no effect.
  Simulation clean(SimulationConfig{});
  clean.add_agent(l0_agent(constant(0.05, 1.0)));
  clean.add_agent(l0_agent([](const VehicleState& s, double, Rng&) {
    return DriveInput{0.1, 4.0 - s.vx()};
  }, moving(3.0)));
  clean.set_input_logging(true);
  clean.run(3);
  EXPECT_EQ(sim.agent_count(), 2u);
  EXPECT_EQ(sim.step_count(), 3u);
  EXPECT_EQ(sim.trajectory_hash(), clean.trajectory_hash());
  EXPECT_EQ(sim.input_log().size(), clean.input_log().size());
}

// RunZero shows that even a zero-step run is refused. Replay gets an empty log, which would
// otherwise only reset.
INSTANTIATE_TEST_SUITE_P(
    Cases, Reentry,
    ::testing::Values(
        ReentryCase{"AddAgent", "add_agent", [](Simulation& s) { s.add_agent(l0_agent()); }},
        ReentryCase{"Advance", "advance", [](Simulation& s) { s.advance(); }},
        ReentryCase{"Run", "run", [](Simulation& s) { s.run(1); }},
        ReentryCase{"RunZero", "run", [](Simulation& s) { s.run(0); }},
        ReentryCase{"RunFor", "run_for", [](Simulation& s) { s.run_for(0.001); }},
        ReentryCase{"Reset", "reset", [](Simulation& s) { s.reset(); }},
        ReentryCase{"Replay", "replay", [](Simulation& s) { s.replay({}); }}),
    [](const auto& info) { return std::string(info.param.label); });

// Read-only calls are allowed from inside a policy; only the mutating calls are refused.
TEST(Simulation, PolicyMayReadTheSimulationDuringAStep) {
  Simulation sim(SimulationConfig{});
  Simulation* self = &sim;
  std::vector<std::string> hashes;
  std::vector<double> times;
  sim.add_agent(l0_agent([self, &hashes, &times](const VehicleState&, double, Rng&) {
    // Read before this step updates anything, so the first call sees the combined hash of one
    // fresh agent.
    hashes.push_back(self->trajectory_hash());
    times.push_back(self->time());
    (void)self->manifest();
    return DriveInput{0.1, 1.0};
  }));
  sim.run(2);
  ASSERT_EQ(times.size(), 2u);
  EXPECT_EQ(times[0], 0.0);
  // The second call sees the start-of-step time of step 1, which is dt.
  EXPECT_EQ(times[1], 0.001);
  EXPECT_EQ(hashes[0], combined_of_fresh(1));
  EXPECT_NE(hashes[1], hashes[0]);
}

TEST(Simulation, ReentryGuardIsReleasedWhenAPolicyLetsTheRefusalEscape) {
  Simulation sim(SimulationConfig{});
  Simulation* self = &sim;
  bool reenter = true;
  sim.add_agent(l0_agent([self, &reenter](const VehicleState&, double, Rng&) {
    // The refusal is not caught here, so it escapes the policy and then the outer advance.
    if (reenter) self->advance();
    return DriveInput{};
  }));
  EXPECT_THROW(sim.advance(), std::logic_error);
  // The escaped refusal leaves that step untaken, as any policy exception does.
  EXPECT_EQ(sim.step_count(), 0u);
  reenter = false;
  // The guard is released, so advance, reset and add_agent all work afterwards.
  EXPECT_NO_THROW(sim.advance());
  EXPECT_NO_THROW(sim.reset());
  EXPECT_NO_THROW(sim.add_agent(l0_agent()));
}

}  // namespace
