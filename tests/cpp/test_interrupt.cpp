// Stopping run, run_for and replay between steps through the calling
// thread's interrupt check: where a run stops, what it leaves behind, and
// when the check is (not) asked.

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tarsk/sim/interrupt.hpp>
#include <tarsk/sim/simulation.hpp>

namespace {

using tarsk::DriveInput;
using tarsk::Tier;
using tarsk::VehicleState;
using tarsk::sim::AgentSpec;
using tarsk::sim::InterruptCheck;
using tarsk::sim::InterruptScope;
using tarsk::sim::Rng;
using tarsk::sim::Simulation;
using tarsk::sim::SimulationConfig;

struct Interrupted : std::runtime_error {
  Interrupted() : std::runtime_error("interrupted") {}
};

// Throws on the poll numbered `stop_at` (1-based); counts every poll.
class CountingCheck : public InterruptCheck {
 public:
  explicit CountingCheck(int stop_at) : stop_at_(stop_at) {}
  void poll() override {
    if (++polls_ == stop_at_) throw Interrupted();
  }
  int polls() const { return polls_; }

 private:
  int stop_at_;
  int polls_ = 0;
};

constexpr int kAgents = 3;

Simulation make_sim() {
  SimulationConfig config;
  config.master_seed = 11;
  Simulation sim(config);
  for (int i = 0; i < kAgents; ++i) {
    AgentSpec spec;
    spec.tier = Tier::L0_Kinematic;
    spec.initial_state.vel_body.x = 2.0 + i;
    spec.policy = [](const VehicleState& s, double t, Rng& rng) {
      return DriveInput{0.05 * t + 0.01 * rng.uniform(), 3.0 - s.vx()};
    };
    sim.add_agent(spec);
  }
  return sim;
}

// What a run of `steps` steps from the start leaves.
struct Outcome {
  std::uint64_t steps;
  std::string hash;
  std::vector<std::string> agent_hashes;
};

Outcome outcome(const Simulation& sim) {
  Outcome o{sim.step_count(), sim.trajectory_hash(), {}};
  for (std::size_t i = 0; i < sim.agent_count(); ++i) {
    o.agent_hashes.push_back(sim.agent_trajectory_hash(i));
  }
  return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
  EXPECT_EQ(a.steps, b.steps);
  EXPECT_EQ(a.hash, b.hash);
  EXPECT_EQ(a.agent_hashes, b.agent_hashes);
}

// A log of 5000 steps, recorded.
std::vector<DriveInput> recorded_log() {
  Simulation sim = make_sim();
  sim.set_input_logging(true);
  sim.run(5000);
  return sim.input_log();
}

struct LongCall {
  const char* label;
  std::function<void(Simulation&)> prepare;  // before the interrupt check is installed
  std::function<void(Simulation&, const std::vector<DriveInput>&)> call;
  // The same steps taken from the start with nothing to stop them.
  std::function<void(Simulation&, const std::vector<DriveInput>&, std::uint64_t)> reference;
};
void PrintTo(const LongCall& c, std::ostream* os) { *os << c.label; }

class InterruptedRun : public ::testing::TestWithParam<LongCall> {};

TEST_P(InterruptedRun, StopsAtAStepBoundaryWithTheStepsDone) {
  const std::vector<DriveInput> log = recorded_log();
  Simulation sim = make_sim();
  GetParam().prepare(sim);
  CountingCheck check(3);
  {
    const InterruptScope scope(check);
    EXPECT_THROW(GetParam().call(sim, log), Interrupted);
  }
  EXPECT_EQ(check.polls(), 3);
  const Outcome stopped = outcome(sim);
  // Three polls, every kInterruptStride agent-steps of work: a bounded
  // amount of work, far short of the whole call.
  EXPECT_GT(stopped.steps, 2 * tarsk::sim::kInterruptStride / kAgents);
  EXPECT_LE(stopped.steps, 3 * (tarsk::sim::kInterruptStride / kAgents + 1));

  Simulation reference = make_sim();
  GetParam().reference(reference, log, stopped.steps);
  expect_same(stopped, outcome(reference));

  // The simulation goes on from where it stopped as if never interrupted.
  sim.run(10);
  reference.run(10);
  expect_same(outcome(sim), outcome(reference));
}

std::vector<DriveInput> first_steps(const std::vector<DriveInput>& log, std::uint64_t steps) {
  return {log.begin(), log.begin() + static_cast<std::ptrdiff_t>(steps * kAgents)};
}

void nothing(Simulation&) {}

INSTANTIATE_TEST_SUITE_P(
    Calls, InterruptedRun,
    ::testing::Values(
        LongCall{"Run", nothing, [](Simulation& s, const auto&) { s.run(1'000'000'000'000); },
                 [](Simulation& s, const auto&, std::uint64_t n) { s.run(n); }},
        LongCall{"RunFor", nothing, [](Simulation& s, const auto&) { s.run_for(1e9); },
                 [](Simulation& s, const auto&, std::uint64_t n) { s.run(n); }},
        LongCall{"Replay", nothing, [](Simulation& s, const auto& log) { s.replay(log); },
                 [](Simulation& s, const auto& log, std::uint64_t n) {
                   s.replay(first_steps(log, n));
                 }},
        // Replaying its own log: what is left is the log's first steps.
        LongCall{"ReplayOwnLog",
                 [](Simulation& s) {
                   s.set_input_logging(true);
                   s.run(5000);
                   s.set_input_logging(false);
                 },
                 [](Simulation& s, const auto&) { s.replay(s.input_log()); },
                 [](Simulation& s, const auto& log, std::uint64_t n) {
                   s.replay(first_steps(log, n));
                 }}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(Interrupt, NeverAskedAfterTheLastStepNorWithoutAScope) {
  CountingCheck always(1);
  Simulation sim = make_sim();
  const std::uint64_t per_poll = tarsk::sim::kInterruptStride / kAgents + 1;
  {
    const InterruptScope scope(always);
    // Exactly enough work for a poll, but it would come after the last step.
    EXPECT_NO_THROW(sim.run(per_poll));
    EXPECT_NO_THROW(sim.advance());
  }
  EXPECT_EQ(always.polls(), 0);
  EXPECT_NO_THROW(sim.run(10 * per_poll));
  EXPECT_EQ(always.polls(), 0);
}

TEST(Interrupt, AnEmptySimulationCanBeStopped) {
  Simulation sim{SimulationConfig{}};
  CountingCheck check(1);
  const InterruptScope scope(check);
  EXPECT_THROW(sim.run(1'000'000'000'000), Interrupted);
  EXPECT_EQ(sim.step_count(), tarsk::sim::kInterruptStride);
}

TEST(Interrupt, ScopesNestAndRestoreThePreviousCheck) {
  CountingCheck outer(1000);
  CountingCheck inner(1000);
  EXPECT_EQ(tarsk::sim::current_interrupt_check(), nullptr);
  {
    const InterruptScope a(outer);
    {
      const InterruptScope b(inner);
      EXPECT_EQ(tarsk::sim::current_interrupt_check(), &inner);
    }
    EXPECT_EQ(tarsk::sim::current_interrupt_check(), &outer);
  }
  EXPECT_EQ(tarsk::sim::current_interrupt_check(), nullptr);
}

}  // namespace
