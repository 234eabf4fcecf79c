// What ties the race environments to runs: an environment's recorded episode
// replayed through a Simulation gives the environment's states and laps to
// the bit; the Observer gives the environment's observations; the start grid
// and the lap timer's refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/lap_observer.hpp>
#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/observation.hpp>
#include <tarsk/race/start_grid.hpp>
#include <tarsk/sim/simulation.hpp>

#include "race_fixtures.hpp"

namespace {

using tarsk::DriveInput;
using tarsk::VehicleState;
using tarsk::race::BatchEnv;
using tarsk::race::LapObserver;
using tarsk::race::LapTimer;
using tarsk::race::Observer;
using tarsk::race::RaceConfig;
using tarsk::race::Track;

std::shared_ptr<const Track> rectangle_track() {
  return std::make_shared<const Track>(race_fixtures::rectangle(12.0, 6.0, 0.25, 1.0, 1.0));
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Follows the centre line from the car's projection at about 3 m/s.
DriveInput follow(const VehicleState& s, const tarsk::race::Projection& p) {
  const double steer = (-0.8 * p.lateral) - (1.2 * p.heading_error);
  return DriveInput{steer < -0.4 ? -0.4 : (steer > 0.4 ? 0.4 : steer), 2.0 * (3.0 - s.vel_body.x)};
}

struct Case {
  std::uint32_t substeps;
  bool ranges;
};

class EpisodeReplay : public ::testing::TestWithParam<Case> {};

TEST_P(EpisodeReplay, ASimulationReplayingTheRecordGivesTheEnvironmentsStatesLapsAndObservations) {
  const Case c = GetParam();
  RaceConfig config;
  config.substeps = c.substeps;
  config.time_limit = 0.0;
  if (c.ranges) {
    config.ranges.beams = 16;
    config.ranges.noise = 0.02;
  }
  const auto track = rectangle_track();
  BatchEnv env(track, config, 1);
  env.set_recording(true);
  env.seed(0, 42);
  std::vector<float> obs(env.obs_size()), seen(env.obs_size());
  env.reset(0, nullptr, obs.data());

  // The observer of a car stepped elsewhere, fed the environment's states.
  Observer observer(track, config);
  observer.seed(42);
  observer.reset(env.state(0), seen.data());
  ASSERT_EQ(0, std::memcmp(obs.data(), seen.data(), obs.size() * sizeof(float)));

  const std::size_t env_steps = 30000 / c.substeps;  // 30 s: several laps
  for (std::size_t k = 0; k < env_steps; ++k) {
    const DriveInput u = follow(env.state(0), env.projection(0));
    env.step(0, u.steer_cmd, u.accel_cmd, obs.data());
    observer.observe(env.state(0), seen.data());
    ASSERT_EQ(0, std::memcmp(obs.data(), seen.data(), obs.size() * sizeof(float))) << "step " << k;
  }
  ASSERT_GE(env.laps(0).lap_count(), 2u);

  const tarsk::race::EpisodeRecord& record = env.episode(0, false);
  ASSERT_EQ(record.commands.size(), env_steps);
  tarsk::sim::Simulation sim(tarsk::sim::SimulationConfig{});
  tarsk::sim::AgentSpec agent;
  agent.params = config.params;
  agent.initial_state = record.start;
  sim.add_agent(agent);
  LapObserver laps(sim, track, config.sectors, c.substeps, {record.start_progress});
  std::vector<DriveInput> log;
  for (const DriveInput& u : record.commands) log.insert(log.end(), c.substeps, u);
  sim.replay(log);

  const VehicleState& a = env.state(0);
  const VehicleState& b = sim.state(0);
  EXPECT_TRUE(same_bits(a.pos.x, b.pos.x) && same_bits(a.pos.y, b.pos.y) && same_bits(a.yaw, b.yaw));
  const LapTimer& mine = env.laps(0);
  const LapTimer& theirs = laps.timer(0);
  ASSERT_EQ(mine.lap_count(), theirs.lap_count());
  for (std::size_t n = 0; n < mine.lap_count(); ++n) {
    EXPECT_TRUE(same_bits(mine.lap_times()[n], theirs.lap_times()[n])) << "lap " << n;
    EXPECT_TRUE(same_bits(mine.lap_end_times()[n], theirs.lap_end_times()[n])) << "lap " << n;
  }
  ASSERT_EQ(mine.sector_times().size(), theirs.sector_times().size());
  for (std::size_t n = 0; n < mine.sector_times().size(); ++n) {
    EXPECT_TRUE(same_bits(mine.sector_times()[n], theirs.sector_times()[n])) << "sector " << n;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, EpisodeReplay,
                         ::testing::Values(Case{1, false}, Case{10, false}, Case{7, true}));

TEST(EpisodeRecord, AResetKeepsTheFinishedEpisodeAsThePreviousOne) {
  RaceConfig config;
  config.time_limit = 0.01;  // ten steps
  BatchEnv env(rectangle_track(), config, 1);
  std::vector<float> obs(env.obs_size());
  env.reset(0, nullptr, obs.data());
  env.step(0, 0.0, 1.0, obs.data());
  EXPECT_TRUE(env.episode(0, false).commands.empty()) << "recording was off";
  env.set_recording(true);
  env.reset(0, nullptr, obs.data());
  for (int k = 0; k < 10; ++k) env.step(0, 0.1 * k, 1.0, obs.data());
  EXPECT_TRUE(env.episode(0, false).ended);
  env.reset(0, nullptr, obs.data());
  const auto& previous = env.episode(0, true);
  ASSERT_EQ(previous.commands.size(), 10u);
  EXPECT_EQ(previous.commands[3].steer_cmd, 0.1 * 3);
  EXPECT_TRUE(env.episode(0, false).commands.empty());
  env.set_recording(false);
  EXPECT_TRUE(env.episode(0, true).commands.empty());
}

TEST(StartGrid, SlotsStandBehindTheLineAlternatelyLeftAndRight) {
  const auto track = rectangle_track();
  const auto slots = tarsk::race::start_grid(*track, 3, 1.5);
  ASSERT_EQ(slots.size(), 3u);
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_EQ(slots[k].progress, -1.5 * static_cast<double>(k));
    const auto p = track->project(slots[k].x, slots[k].y, slots[k].yaw, -1);
    EXPECT_TRUE(p.inside);
    EXPECT_NEAR(p.lateral, k % 2 == 0 ? 0.25 : -0.25, 1e-12);  // a quarter of the 1 m half width
  }
  // A single car stands on the centre line, exactly at the start point.
  const auto one = tarsk::race::start_grid(*track, 1, 1.0);
  EXPECT_EQ(one[0].x, track->points()[0].x);
  EXPECT_EQ(one[0].y, track->points()[0].y);
  EXPECT_THROW(tarsk::race::start_grid(*track, 0, 1.0), std::invalid_argument);
  EXPECT_THROW(tarsk::race::start_grid(*track, 2, 0.0), std::invalid_argument);
  EXPECT_THROW(tarsk::race::start_grid(*track, 2, std::nan("")), std::invalid_argument);
}

TEST(StartGrid, ThePoleSlotTimesItsStandingStartLapEvenBesideTheLine) {
  // The pole slot stands a quarter width to the left of point 0: its
  // projected progress may lie a hair past the line, but its timing starts
  // from the slot's own progress, 0, so its first lap counts.
  const auto track = rectangle_track();
  RaceConfig config;
  config.shared_world = true;
  BatchEnv env(track, config, 2);
  const auto slots = tarsk::race::start_grid(*track, 2, 1.0);
  std::vector<float> obs(2 * env.obs_size());
  for (std::size_t k = 0; k < 2; ++k) {
    tarsk::race::StartPose pose{slots[k].x, slots[k].y, slots[k].yaw, 0.0, slots[k].progress};
    ASSERT_EQ(env.check_pose(pose), "");
    env.reset(k, &pose, obs.data() + (k * env.obs_size()));
  }
  EXPECT_TRUE(env.laps(0).timing());
  EXPECT_FALSE(env.laps(1).timing());
  tarsk::race::StartPose far{slots[0].x, slots[0].y, slots[0].yaw, 0.0, 1e9};
  EXPECT_NE(env.check_pose(far), "");
}

TEST(LapTimerInput, OutOfRangeProgressAndTimeAreRefusedOrIgnored) {
  LapTimer timer(10.0, 2);
  EXPECT_TRUE(timer.reset(0.0, 0.0, true));
  const double bad_reset[] = {10.0, -10.0, 1e300, std::nan(""),
                              std::numeric_limits<double>::infinity()};
  for (double s : bad_reset) {
    EXPECT_FALSE(timer.reset(s, 0.0, true)) << s;
    EXPECT_TRUE(timer.timing()) << "a refused reset changes nothing";
  }
  EXPECT_FALSE(timer.reset(1.0, std::nan(""), true));
  // An update far out of range used to loop over every mark on the way.
  const double bad_update[] = {1e300, -1.0, 10.0, std::nan("")};
  for (double s : bad_update) {
    EXPECT_EQ(timer.update(s, 1.0, true), 0.0) << s;
    EXPECT_EQ(timer.unwrapped_progress(), 0.0) << s;
  }
  EXPECT_EQ(timer.update(1.0, std::numeric_limits<double>::infinity(), true), 0.0);
  EXPECT_TRUE(timer.reset(-2.0, 0.0, true)) << "a grid slot behind the line";
  EXPECT_FALSE(timer.timing());
  EXPECT_EQ(timer.update(9.0, 1.0, true), 1.0);  // from 8 (= -2) to 9, forward
}

TEST(LapTimerInput, ALapDrivenPartlyOffTheTrackIsCountedAsVoided) {
  LapTimer timer(10.0, 1);
  timer.reset(0.0, 0.0, true);
  double t = 0.0;
  for (int lap = 0; lap < 3; ++lap) {
    for (int k = 1; k <= 10; ++k) {
      t += 1.0;
      timer.update(static_cast<double>(k % 10), t, !(lap == 1 && k == 5));
    }
  }
  EXPECT_EQ(timer.lap_count(), 2u);
  EXPECT_EQ(timer.voided_laps(), 1u);
}

TEST(BatchEnvLimits, AHugeTimeLimitSaturatesInsteadOfWrapping) {
  const double limits[] = {1e20, 1e300};
  for (double limit : limits) {
    RaceConfig config;
    config.time_limit = limit;
    BatchEnv env(rectangle_track(), config, 1);
    EXPECT_EQ(env.max_steps(), std::numeric_limits<std::uint64_t>::max()) << limit;
    std::vector<float> obs(env.obs_size());
    env.reset(0, nullptr, obs.data());
    const auto out = env.step(0, 0.0, 1.0, obs.data());
    EXPECT_FALSE(out.truncated) << limit;
  }
}

TEST(LapObserverArguments, BadArgumentsAreRefusedBeforeAttaching) {
  tarsk::sim::Simulation sim(tarsk::sim::SimulationConfig{});
  sim.add_agent(tarsk::sim::AgentSpec{});
  const auto track = rectangle_track();
  EXPECT_THROW(LapObserver(sim, nullptr, 3, 1, {}), std::invalid_argument);
  EXPECT_THROW(LapObserver(sim, track, 3, 0, {}), std::invalid_argument);
  EXPECT_THROW(LapObserver(sim, track, 3, 1, {0.0, 0.0}), std::invalid_argument);
  EXPECT_THROW(LapObserver(sim, track, 3, 1, {1e9}), std::invalid_argument);
  EXPECT_THROW(LapObserver(sim, track, 3, 1, {}, {1, 2}), std::invalid_argument);
  LapObserver ok(sim, track, 3, 1, {std::nan("")}, {5});
  sim.run(10);
  EXPECT_EQ(ok.finish(0).t, 0.005) << "not timed after its end step";
}

}  // namespace
