// The stepping core: a car's step is its substeps with one command, its
// count and hash stride hold wherever the car joins, a restart keeps the
// hash going, cars share a model without sharing a state, references stay
// put, a list of cars steps as each car in turn, observers hear of every
// step and start (also through the race
// environment's front door, on several threads), stepping allocates
// nothing, and bad arguments are refused without a change.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tarsk/race/batch_env.hpp>
#include <tarsk/sim/car_observer.hpp>
#include <tarsk/sim/fleet.hpp>
#include <tarsk/sim/fp_env.hpp>

#include "counting_new.hpp"
#include "race_fixtures.hpp"

namespace tarsk::sim {
namespace {

bool same_bits(const VehicleState& a, const VehicleState& b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

VehicleState moving(double vx) {
  VehicleState s;
  s.vel_body.x = vx;
  for (double& w : s.omega_w) w = vx / VehicleParams{}.wheel_radius;
  return s;
}

std::unique_ptr<const VehicleModel> model(Tier tier) {
  return VehicleModel::create(tier, VehicleParams{});
}

// Command k of a car's run: varied, so a step taken with the wrong one shows.
DriveInput command(std::uint64_t k) {
  return DriveInput{0.02 * static_cast<double>(k % 5), 1.0 - (0.1 * static_cast<double>(k % 3))};
}

// ---- one step of one car -----------------------------------------------------

struct StepCase {
  Tier tier;
  std::uint32_t substeps;
  bool diagnostics;
};
void PrintTo(const StepCase& c, std::ostream* os) {
  *os << to_string(c.tier) << ", " << c.substeps << " substeps, diagnostics "
      << (c.diagnostics ? "on" : "off");
}

class CarStep : public ::testing::TestWithParam<StepCase> {};

TEST_P(CarStep, IsItsSubstepsWithOneCommandThenOneCount) {
  const StepCase c = GetParam();
  const CanonicalFpEnv fp_env;
  FleetConfig config;
  config.substeps = c.substeps;
  config.diagnostics = c.diagnostics;
  Fleet fleet(config);
  fleet.add_car(model(c.tier), moving(3.0));

  const auto direct = model(c.tier);
  VehicleState s = moving(3.0);
  StepDiagnostics d;
  for (std::uint64_t k = 0; k < 40; ++k) {
    fleet.step(0, command(k));
    for (std::uint32_t j = 0; j < c.substeps; ++j) direct->step(s, command(k), 0.001, &d);
    ASSERT_TRUE(same_bits(fleet.state(0), s)) << "step " << k;
    EXPECT_EQ(fleet.steps(0), k + 1);
  }
  // The diagnostics of the last model step, or none at all.
  const StepDiagnostics blank;
  const StepDiagnostics& expected = c.diagnostics ? d : blank;
  EXPECT_EQ(std::memcmp(&fleet.diagnostics(0), &expected, sizeof expected), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CarStep,
    ::testing::Values(StepCase{Tier::L1_Bicycle, 1, true}, StepCase{Tier::L1_Bicycle, 3, false},
                      StepCase{Tier::L2_DoubleTrack, 4, true},
                      StepCase{Tier::L0_Kinematic, 2, true}));

// ---- the hash stride --------------------------------------------------------------

struct StrideCase {
  std::uint64_t stride;
  std::uint64_t joins_at;  // the car's count when added
};
void PrintTo(const StrideCase& c, std::ostream* os) {
  *os << "stride " << c.stride << ", joins at " << c.joins_at;
}

class HashStride : public ::testing::TestWithParam<StrideCase> {};

// A car is hashed after each step that brings its count to a multiple of
// the stride, whatever count it joined at (a lockstep run's late agent);
// stride 0 never hashes.
TEST_P(HashStride, HashesTheStatesAtCountsThatAreMultiplesOfTheStride) {
  const StrideCase c = GetParam();
  const CanonicalFpEnv fp_env;
  FleetConfig config;
  config.hash_stride = c.stride;
  Fleet fleet(config);
  fleet.add_car(model(Tier::L1_Bicycle), moving(2.0), c.joins_at);

  const auto direct = model(Tier::L1_Bicycle);
  VehicleState s = moving(2.0);
  TrajectoryHash expected;
  for (std::uint64_t count = c.joins_at + 1; count <= c.joins_at + 20; ++count) {
    fleet.step(0, command(count));
    direct->step(s, command(count), 0.001, nullptr);
    if (c.stride != 0 && count % c.stride == 0) expected.update(s);
  }
  EXPECT_EQ(fleet.steps(0), c.joins_at + 20);
  EXPECT_EQ(fleet.hash(0).value(), expected.value());
}

INSTANTIATE_TEST_SUITE_P(Cases, HashStride,
                         ::testing::Values(StrideCase{1, 0}, StrideCase{3, 0}, StrideCase{3, 5},
                                           StrideCase{4, 8}, StrideCase{7, 13},
                                           StrideCase{0, 0},
                                           StrideCase{~std::uint64_t{0}, 0}));

TEST(FleetRestart, KeepsTheHashGoingAndRestartsCountAndStride) {
  const CanonicalFpEnv fp_env;
  FleetConfig config;
  config.hash_stride = 3;
  Fleet fleet(config);
  fleet.add_car(model(Tier::L2_DoubleTrack), moving(2.0));
  for (std::uint64_t k = 0; k < 4; ++k) fleet.step(0, command(k));  // hashed at 3
  const TrajectoryHash before = fleet.hash(0);

  const VehicleState start = moving(1.0);
  fleet.restart(0, start);
  EXPECT_TRUE(same_bits(fleet.state(0), start));
  EXPECT_EQ(fleet.steps(0), 0u);
  const StepDiagnostics blank;
  EXPECT_EQ(std::memcmp(&fleet.diagnostics(0), &blank, sizeof blank), 0);
  EXPECT_EQ(fleet.hash(0).value(), before.value());

  // The start state fed by hand, then the stride counts from the restart:
  // the state after its third step, not after the second (4 + 2 = 6).
  fleet.hash_state(0);
  TrajectoryHash expected = before;
  expected.update(start);
  const auto direct = model(Tier::L2_DoubleTrack);
  VehicleState s = start;
  for (std::uint64_t k = 0; k < 3; ++k) {
    fleet.step(0, command(k));
    direct->step(s, command(k), 0.001, nullptr);
  }
  expected.update(s);
  EXPECT_EQ(fleet.hash(0).value(), expected.value());

  fleet.reset_hash(0);
  EXPECT_EQ(fleet.hash(0).value(), TrajectoryHash::kOffsetBasis);
}

// ---- cars, models and references -----------------------------------------------

TEST(FleetCars, CarsSharingAModelStepApart) {
  const CanonicalFpEnv fp_env;
  Fleet shared(FleetConfig{});
  shared.add_car(model(Tier::L1_Bicycle), moving(2.0));
  shared.add_car_like(0, moving(4.0));
  EXPECT_EQ(&shared.model(0), &shared.model(1));

  Fleet apart(FleetConfig{});
  apart.add_car(model(Tier::L1_Bicycle), moving(2.0));
  apart.add_car(model(Tier::L1_Bicycle), moving(4.0));
  for (std::uint64_t k = 0; k < 200; ++k) {
    const std::vector<DriveInput> inputs = {command(k), command(k + 1)};
    shared.step_each(inputs);
    apart.step(0, inputs[0]);
    apart.step(1, inputs[1]);
  }
  for (std::size_t i : {0u, 1u}) {
    EXPECT_TRUE(same_bits(shared.state(i), apart.state(i))) << i;
    EXPECT_EQ(shared.hash(i).value(), apart.hash(i).value()) << i;
  }
  EXPECT_FALSE(same_bits(shared.state(0), shared.state(1)));
}

TEST(FleetCars, ReferencesSurviveAddingCarsAndMovingTheFleet) {
  Fleet fleet(FleetConfig{});
  fleet.add_car(model(Tier::L0_Kinematic), moving(1.0));
  const VehicleState* state = &fleet.state(0);
  const StepDiagnostics* diagnostics = &fleet.diagnostics(0);
  const VehicleModel* shared = &fleet.model(0);
  for (int i = 0; i < 300; ++i) fleet.add_car_like(0, moving(1.0));
  Fleet moved(std::move(fleet));
  EXPECT_EQ(&moved.state(0), state);
  EXPECT_EQ(&moved.diagnostics(0), diagnostics);
  EXPECT_EQ(&moved.model(300), shared);
}

// ---- observers --------------------------------------------------------------------

// Keeps, per car, the steps and starts it heard of (one slot per car: it
// may be called on several threads at once) and, when surveying, the
// counts every car of the fleet had when it heard (not with threads).
class Tally final : public CarObserver {
 public:
  explicit Tally(std::size_t cars, bool survey = false)
      : steps(cars), starts(cars), last(cars), counts_seen(cars), survey_(survey) {
    for (auto& seen : counts_seen) seen.reserve(cars);
  }
  void on_car_step(const Fleet& fleet, std::size_t car, const DriveInput& u) noexcept override {
    ++steps[car];
    last[car] = u;
    if (!survey_) return;
    counts_seen[car].clear();
    for (std::size_t i = 0; i < fleet.size(); ++i) counts_seen[car].push_back(fleet.steps(i));
  }
  void on_car_start(const Fleet& fleet, std::size_t car) noexcept override {
    ++starts[car];
    EXPECT_EQ(fleet.steps(car), 0u);
  }
  std::vector<int> steps;
  std::vector<int> starts;
  std::vector<DriveInput> last;
  std::vector<std::vector<std::uint64_t>> counts_seen;

 private:
  bool survey_;
};

TEST(FleetObservers, HearEveryStepAfterTheStepAndEveryRestart) {
  const CanonicalFpEnv fp_env;
  Fleet fleet(FleetConfig{});
  for (int i = 0; i < 3; ++i) fleet.add_car(model(Tier::L1_Bicycle), moving(2.0));
  Tally tally(3, true);
  fleet.attach_observer(&tally);
  fleet.attach_observer(&tally);  // twice is once

  const std::vector<DriveInput> inputs = {command(1), command(2), command(3)};
  fleet.step_each(inputs);
  // Each car hears after every car of step_each stepped.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(tally.counts_seen[i], (std::vector<std::uint64_t>{1, 1, 1})) << i;
    EXPECT_EQ(tally.last[i].steer_cmd, inputs[i].steer_cmd);
  }
  fleet.step(1, command(4));
  EXPECT_EQ(tally.steps, (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(tally.last[1].accel_cmd, command(4).accel_cmd);
  fleet.restart(2, moving(0.0));
  EXPECT_EQ(tally.starts, (std::vector<int>{0, 0, 1}));

  fleet.detach_observer(&tally);
  fleet.detach_observer(&tally);  // not attached: a no-op
  fleet.step_each(inputs);
  EXPECT_EQ(tally.steps, (std::vector<int>{1, 2, 1}));
  EXPECT_THROW(fleet.attach_observer(nullptr), std::invalid_argument);
}

// step_cars is step for each listed car in turn, whichever cars are listed
// in whatever order, hashed or not at this count (a stride of 2).
TEST(FleetObservers, SteppingAListOfCarsIsSteppingEachInTurn) {
  const CanonicalFpEnv fp_env;
  FleetConfig config;
  config.hash_stride = 2;
  Fleet listed(config), each(config);
  for (int i = 0; i < 7; ++i) {
    const VehicleState start = moving(1.0 + (0.5 * i));
    listed.add_car(model(Tier::L1_Bicycle), start, static_cast<std::uint64_t>(i % 2));
    each.add_car(model(Tier::L1_Bicycle), start, static_cast<std::uint64_t>(i % 2));
  }
  Tally tally(7, true);
  listed.attach_observer(&tally);
  const std::vector<std::vector<std::size_t>> lists = {
      {5, 0, 3, 6, 1}, {2}, {}, {6, 5, 4, 3, 2, 1, 0}, {0, 2, 4, 6}, {1, 3}};
  std::uint64_t k = 0;
  for (int round = 0; round < 5; ++round) {
    for (const std::vector<std::size_t>& cars : lists) {
      std::vector<DriveInput> inputs;
      for (std::size_t i : cars) inputs.push_back(command(k++ + i));
      listed.step_cars(cars.data(), inputs.data(), cars.size());
      for (std::size_t j = 0; j < cars.size(); ++j) each.step(cars[j], inputs[j]);
      // Each listed car hears of its step once every listed car has stepped.
      for (std::size_t i : cars) {
        for (std::size_t j : cars) ASSERT_EQ(tally.counts_seen[i][j], listed.steps(j));
      }
    }
  }
  for (std::size_t i = 0; i < 7; ++i) {
    EXPECT_TRUE(same_bits(listed.state(i), each.state(i))) << i;
    EXPECT_EQ(listed.steps(i), each.steps(i)) << i;
    EXPECT_EQ(listed.hash(i).value(), each.hash(i).value()) << i;
    EXPECT_EQ(tally.steps[i], static_cast<int>(listed.steps(i) - (i % 2))) << i;
  }
}

TEST(FleetObservers, StepsAndRestartsAllocateNothingWithAnObserverAttached) {
  const CanonicalFpEnv fp_env;
  FleetConfig config;
  config.substeps = 2;
  Fleet fleet(config);
  fleet.add_car(model(Tier::L2_DoubleTrack), moving(2.0));
  fleet.add_car_like(0, moving(3.0));
  Tally tally(2);
  fleet.attach_observer(&tally);
  const std::vector<DriveInput> inputs = {command(1), command(2)};
  const long before = test_heap::allocations.load();
  for (int k = 0; k < 50; ++k) {
    fleet.step_each(inputs);
    fleet.step(1, inputs[0]);
  }
  fleet.restart(0, moving(1.0));
  fleet.hash_state(0);
  EXPECT_EQ(test_heap::allocations.load() - before, 0);
  EXPECT_EQ(tally.steps, (std::vector<int>{50, 100}));
}

// The race environments are a front door too: an observer attached to one
// hears of every car's steps and resets, whichever thread steps the car.
TEST(FleetObservers, ABatchEnvReportsItsCarsOnAnyThreadCount) {
  for (std::size_t threads : {1u, 3u}) {
    race::RaceConfig config;
    config.time_limit = 0.1;  // 50 steps of 2 ms: every car resets during the run
    config.substeps = 2;
    config.action_delay = 1;
    auto track = std::make_shared<const race::Track>(race_fixtures::circle(8.0, 200, 1.0, 1.0));
    const std::size_t n = 12;
    race::BatchEnv env(track, config, n);
    env.set_threads(threads);
    env.set_recording(true);
    Tally tally(n);
    env.attach_observer(&tally);
    std::vector<float> obs(n * env.obs_size());
    for (std::size_t i = 0; i < n; ++i) env.reset(i, nullptr, obs.data() + (i * env.obs_size()));
    std::vector<double> actions(2 * n, 0.5), rewards(n);
    bool term[n], trunc[n];
    // A car whose episode ended is reset by the next call, others step.
    std::vector<int> steps(n, 0), starts(n, 1);
    for (int k = 0; k < 120; ++k) {
      for (std::size_t i = 0; i < n; ++i) ++(env.done(i) ? starts[i] : steps[i]);
      env.step_all(actions.data(), obs.data(), rewards.data(), term, trunc, true, nullptr);
    }
    for (std::size_t i = 0; i < n; ++i) {
      EXPECT_EQ(tally.starts[i], starts[i]) << threads << " threads, car " << i;
      EXPECT_EQ(tally.steps[i], steps[i]) << threads << " threads, car " << i;
      EXPECT_GE(starts[i], 3) << "car " << i << " ran one long episode";
      EXPECT_EQ(env.fleet().steps(i), env.episode_steps(i));
      // What the car was stepped with: the recorded command, after its delay.
      EXPECT_EQ(tally.last[i].accel_cmd, env.episode(i, false).commands.back().accel_cmd);
    }
    env.detach_observer(&tally);
  }
}

// ---- refusals -----------------------------------------------------------------------

struct ConfigCase {
  const char* label;
  double dt;
  std::uint32_t substeps;
  const char* message;
};
void PrintTo(const ConfigCase& c, std::ostream* os) { *os << c.label; }

class FleetConfigRefusal : public ::testing::TestWithParam<ConfigCase> {};

TEST_P(FleetConfigRefusal, NamesWhatIsWrong) {
  const ConfigCase c = GetParam();
  FleetConfig config;
  config.dt = c.dt;
  config.substeps = c.substeps;
  try {
    Fleet fleet(config);
    FAIL() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), c.message);
  }
}

constexpr const char* kDtMessage = "tarsk_sim: fleet dt must be positive and finite [s]";
INSTANTIATE_TEST_SUITE_P(
    Cases, FleetConfigRefusal,
    ::testing::Values(
        ConfigCase{"zero_dt", 0.0, 1, kDtMessage}, ConfigCase{"negative_dt", -0.001, 1, kDtMessage},
        ConfigCase{"nan_dt", std::numeric_limits<double>::quiet_NaN(), 1, kDtMessage},
        ConfigCase{"infinite_dt", std::numeric_limits<double>::infinity(), 1, kDtMessage},
        ConfigCase{"no_substeps", 0.001, 0, "tarsk_sim: fleet substeps must be at least 1"}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(FleetRefusals, BadCarsAndIndicesChangeNothing) {
  Fleet fleet(FleetConfig{});
  EXPECT_THROW(fleet.add_car(nullptr, VehicleState{}), std::invalid_argument);
  EXPECT_THROW(fleet.add_car_like(0, VehicleState{}), std::out_of_range);
  EXPECT_EQ(fleet.size(), 0u);
  fleet.pop_car();  // none: a no-op
  fleet.add_car(model(Tier::L1_Bicycle), VehicleState{});
  EXPECT_THROW(fleet.add_car_like(1, VehicleState{}), std::out_of_range);
  EXPECT_EQ(fleet.size(), 1u);
  try {
    static_cast<void>(fleet.state(1));
    FAIL() << "index 1 of 1 accepted";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "tarsk_sim: car index out of range");
  }
  EXPECT_THROW(static_cast<void>(fleet.steps(1)), std::out_of_range);
  EXPECT_THROW(static_cast<void>(fleet.hash(1)), std::out_of_range);
}

// Every allocation of add_car failed in turn (the car, the index's growth)
// leaves the fleet as it was; the model handed in is released.
TEST(FleetRefusals, AddCarIsStronglyExceptionSafeUnderAllocationFailure) {
  int failures = 0;
  for (long k = 0; k < 16; ++k) {
    Fleet fleet(FleetConfig{});
    fleet.add_car(model(Tier::L1_Bicycle), moving(1.0));
    auto next = model(Tier::L1_Bicycle);
    test_heap::fail_countdown.store(k);
    bool threw = false;
    try {
      fleet.add_car(std::move(next), moving(2.0));
    } catch (const std::bad_alloc&) {
      threw = true;
    }
    test_heap::fail_countdown.store(-1);
    if (!threw) break;
    ++failures;
    EXPECT_EQ(fleet.size(), 1u) << "allocation " << k;
    EXPECT_EQ(fleet.state(0).vel_body.x, 1.0);
  }
  EXPECT_GE(failures, 2) << "expected the car record and the index to allocate";
}

}  // namespace
}  // namespace tarsk::sim
