// The step observer hook: called once per step of advance and replay with
// the commands of that step, told of resets, free of allocation while
// stepping, and invisible to the trajectory.

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <stdexcept>
#include <utility>
#include <vector>

#include <tarsk/sim/manoeuvres.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/sim/step_observer.hpp>

#include "counting_new.hpp"

namespace tarsk::sim {
namespace {

// Keeps what it saw in storage reserved up front, so it allocates nothing
// in on_step itself.
class Watcher final : public StepObserver {
 public:
  // Inputs and positions are reserved at twice the capacity because the two-agent simulations push
  // one entry per agent per step.
  explicit Watcher(std::size_t capacity) {
    steps.reserve(capacity);
    inputs.reserve(capacity * 2);
    xs.reserve(capacity * 2);
  }
  // For each agent it records the step counter once, then that agent's command and x position. The
  // tests expect the first call to read 1, so the counter and states are already past the step.
  void on_step(const Simulation& sim, std::span<const DriveInput> in) noexcept override {
    steps.push_back(sim.step_count());
    for (std::size_t i = 0; i < in.size(); ++i) {
      inputs.push_back(in[i]);
      xs.push_back(sim.state(i).pos.x);
    }
  }
  // Clearing here means a replay's records start empty, so they can be compared with a fresh run.
  void on_reset(const Simulation& sim) noexcept override {
    ++resets;
    reset_steps = sim.step_count();
    steps.clear();
    inputs.clear();
    xs.clear();
  }
  std::vector<std::uint64_t> steps;
  std::vector<DriveInput> inputs;
  std::vector<double> xs;
  int resets = 0;
  // Starts at a nonzero value, so reading 0 afterwards shows that on_reset ran at step 0.
  std::uint64_t reset_steps = 99;
};

// Agent 0 is L1 and agent 1 is L2, both at 3 m/s on the same step-steer policy. The tests rely on
// that order in inputs and xs.
Simulation two_agents() {
  Simulation sim(SimulationConfig{});
  for (Tier tier : {Tier::L1_Bicycle, Tier::L2_DoubleTrack}) {
    AgentSpec a;
    a.tier = tier;
    a.initial_state.vel_body.x = 3.0;
    a.policy = step_steer(StepSteerSpec{});
    sim.add_agent(std::move(a));
  }
  return sim;
}

TEST(StepObserver, SeesEveryStepWithItsCommandsAndTheStateAfterIt) {
  Simulation sim = two_agents();
  sim.set_input_logging(true);
  Watcher w(1200);
  sim.attach_observer(&w);
  // With 1100 steps, 1100 records rather than 2200 show that a second attach of the same observer
  // adds nothing.
  sim.attach_observer(&w);  // twice is once
  sim.run(1100);

  ASSERT_EQ(w.steps.size(), 1100u);
  EXPECT_EQ(w.steps.front(), 1u);
  EXPECT_EQ(w.steps.back(), 1100u);
  ASSERT_EQ(w.inputs.size(), sim.input_log().size());
  for (std::size_t k = 0; k < w.inputs.size(); ++k) {
    EXPECT_EQ(w.inputs[k].steer_cmd, sim.input_log()[k].steer_cmd) << k;
    EXPECT_EQ(w.inputs[k].accel_cmd, sim.input_log()[k].accel_cmd) << k;
  }
  // The last step pushed agent 0, then agent 1. Equal final states prove the positions seen were
  // taken after the step.
  EXPECT_EQ(w.xs[w.xs.size() - 2], sim.state(0).pos.x);
  EXPECT_EQ(w.xs.back(), sim.state(1).pos.x);
}

TEST(StepObserver, ReplayResetsThenReportsTheSameSteps) {
  Simulation sim = two_agents();
  sim.set_input_logging(true);
  sim.run(500);
  const std::vector<DriveInput> log = sim.input_log();

  Watcher live(600);
  Simulation fresh = two_agents();
  fresh.attach_observer(&live);
  fresh.run(500);

  Watcher replayed(600);
  // Attached only after the first run, so it sees only the replay's reset and steps.
  sim.attach_observer(&replayed);
  sim.replay(log);
  EXPECT_EQ(replayed.resets, 1);
  EXPECT_EQ(replayed.reset_steps, 0u);
  EXPECT_EQ(replayed.steps, live.steps);
  EXPECT_EQ(replayed.xs, live.xs);
  ASSERT_EQ(replayed.inputs.size(), log.size());
  EXPECT_EQ(replayed.inputs.back().accel_cmd, log.back().accel_cmd);
}

TEST(StepObserver, LeavesHashesUnchangedAndAllocatesNothingPerStep) {
  Simulation plain = two_agents();
  plain.run(300);

  Simulation watched = two_agents();
  Watcher w(400);
  watched.attach_observer(&w);
  watched.advance();  // first-step lazy work, if any, outside the count
  // With capacity 400 the watcher's vectors hold 400 and 800 entries, while 300 steps push 300 and
  // 600. Any allocation counted must therefore come from the simulation.
  const long before = test_heap::allocations.load();
  watched.run(299);
  EXPECT_EQ(test_heap::allocations.load() - before, 0);
  // 1 + 299 steps equals the plain run's 300, so equal hashes mean observing left the trajectory
  // untouched.
  EXPECT_EQ(watched.trajectory_hash(), plain.trajectory_hash());
}

TEST(StepObserver, DetachStopsCallsAndNullIsRefused) {
  Simulation sim = two_agents();
  Watcher w(10);
  sim.attach_observer(&w);
  sim.run(3);
  sim.detach_observer(&w);
  sim.detach_observer(&w);  // not attached: no-op
  sim.run(3);
  EXPECT_EQ(w.steps.size(), 3u);
  EXPECT_THROW(sim.attach_observer(nullptr), std::invalid_argument);
}

TEST(StepObserver, APolicyMayDetachAnObserverMidRun) {
  Simulation sim(SimulationConfig{});
  Watcher w(10);
  AgentSpec a;
  // Detaches once t reaches 0.002. Recording steps 1 and 2 only shows that a detach made during a
  // step's policy call stops that step's notification without ending the run.
  a.policy = [&sim, &w](const VehicleState&, double t, Rng&) {
    if (t >= 0.002) sim.detach_observer(&w);
    return DriveInput{};
  };
  sim.add_agent(std::move(a));
  sim.attach_observer(&w);
  sim.run(5);
  EXPECT_EQ(w.steps, (std::vector<std::uint64_t>{1, 2}));
}

}  // namespace
}  // namespace tarsk::sim
