// The batched race stepper and the range sensor: no allocation per step,
// batch stepping equal to stepping car by car, next-step autoreset, contact,
// sensor noise drawn from the car's own stream, and a caller's rounding
// mode changing nothing.

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <tarsk/libm.hpp>
#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/rng.hpp>

#include "counting_new.hpp"
#include "race_fixtures.hpp"

using tarsk::race::BatchEnv;
using tarsk::race::RaceConfig;
using tarsk::race::RangeSensor;
using tarsk::race::RangeSensorSpec;
using tarsk::race::StartPose;
using tarsk::race::Track;

namespace {

// Each call builds a new Track and shared pointer, so every environment made from its own call
// holds a separate track built from the same 20 m circle fixture.
std::shared_ptr<const Track> ring() {
  return std::make_shared<const Track>(race_fixtures::circle(20.0, 600, 1.5, 1.5));
}

// With a 0.2 s time limit, every episode ends by truncation at the latest, so the long loops below
// run through many episode ends and restarts. The random start at 3 m/s keeps cars moving from
// their first step.
RaceConfig config_with_ranges(std::size_t beams, double noise) {
  RaceConfig c;
  c.ranges.beams = beams;
  c.ranges.noise = noise;
  c.random_start = true;
  c.start_speed = 3.0;
  c.time_limit = 0.2;
  return c;
}

// Four cars with 64 noisy beams each give the allocation check a wide observation and per-car
// noise draws to cover.
TEST(RaceEnvSteps, StepAndAutoresetAllocateNothing) {
  BatchEnv env(ring(), config_with_ranges(64, 0.01), 4);
  std::vector<float> obs(4 * env.obs_size());
  std::vector<double> actions(8, 0.0), rewards(4);
  bool term[4], trunc[4];
  for (std::size_t i = 0; i < 4; ++i) {
    env.seed(i, i);
    env.reset(i, nullptr, obs.data() + i * env.obs_size());
  }
  // The 50 warm-up steps run before the counter is read, so any buffer that grows on first use is
  // not charged to the measured steps.
  for (int k = 0; k < 50; ++k) env.step_all(actions.data(), obs.data(), rewards.data(), term, trunc, true, nullptr);
  const long before = test_heap::allocations.load();
  // 0.2 s episodes of 1 ms steps: 1000 steps include several autoresets.
  for (int k = 0; k < 1000; ++k) {
    env.step_all(actions.data(), obs.data(), rewards.data(), term, trunc, true, nullptr);
  }
  // An unchanged count means that no counted allocation happened in any of the 1000 steps, the
  // autoreset steps included.
  EXPECT_EQ(test_heap::allocations.load(), before);
}

// Batch car i and single environment i get the same seed, 100 + i, so their random starts, noise
// and hashes can be compared bit for bit.
TEST(RaceEnvSteps, BatchEqualsCarByCarAndAutoresetsOnTheNextStep) {
  const RaceConfig config = config_with_ranges(8, 0.05);
  BatchEnv batch(ring(), config, 3);
  std::vector<std::unique_ptr<BatchEnv>> single;
  const std::size_t d = batch.obs_size();
  std::vector<float> obs(3 * d), one(d);
  for (std::size_t i = 0; i < 3; ++i) {
    single.push_back(std::make_unique<BatchEnv>(ring(), config, 1));
    batch.seed(i, 100 + i);
    single[i]->seed(0, 100 + i);
    batch.reset(i, nullptr, obs.data() + i * d);
    single[i]->reset(0, nullptr, one.data());
    for (std::size_t k = 0; k < d; ++k) ASSERT_EQ(obs[i * d + k], one[k]);
  }
  tarsk::sim::Rng rng(3);
  std::vector<double> actions(6), rewards(3);
  bool term[3], trunc[3];
  bool was_done[3] = {false, false, false};
  int resets = 0;
  // Random actions in [-0.4, 0.4] come from a separate Rng, so both sides receive identical
  // commands without touching either environment's streams.
  for (int step = 0; step < 700; ++step) {
    for (double& a : actions) a = rng.uniform(-0.4, 0.4);
    batch.step_all(actions.data(), obs.data(), rewards.data(), term, trunc, true, nullptr);
    for (std::size_t i = 0; i < 3; ++i) {
      // The step after an episode ends is the batch's autoreset. It must report reward 0, clear
      // both flags and return what a fresh reset of the single environment returns.
      if (was_done[i]) {
        single[i]->reset(0, nullptr, one.data());
        EXPECT_EQ(rewards[i], 0.0);
        EXPECT_FALSE(term[i] || trunc[i]);
        ++resets;
        was_done[i] = false;
      } else {
        // Cars are stored as consecutive steer and accel pairs, so car i reads actions 2i and 2i +
        // 1.
        const auto out = single[i]->step(0, actions[2 * i], actions[2 * i + 1], one.data());
        EXPECT_EQ(out.reward, rewards[i]);
        EXPECT_EQ(out.terminated, term[i]);
        EXPECT_EQ(out.truncated, trunc[i]);
        was_done[i] = term[i] || trunc[i];
      }
      // Comparing every observation entry and the hash after each step catches a divergence in
      // state or random stream at the step where it first appears.
      for (std::size_t k = 0; k < d; ++k) ASSERT_EQ(obs[i * d + k], one[k]) << step << " " << i;
      ASSERT_EQ(batch.hash(i), single[i]->hash(0));
    }
  }
  // Each reset step counts once. An episode lasts at most 200 steps plus its reset step, so each
  // of the three cars restarts at least three times in 700 steps.
  EXPECT_GE(resets, 6);  // 0.2 s episodes over 0.7 s: every car restarted
}

// Heavy noise (0.5) and saturated commands drive the observations toward their extremes, and every
// entry must still lie within obs_low and obs_high.
TEST(RaceEnvSteps, ObservationsStayWithinTheirBounds) {
  RaceConfig c = config_with_ranges(16, 0.5);
  c.time_limit = 0.0;
  BatchEnv env(ring(), c, 1);
  env.seed(0, 1);
  std::vector<float> obs(env.obs_size());
  env.reset(0, nullptr, obs.data());
  for (int k = 0; k < 3000; ++k) {
    env.step(0, 0.4, 8.0, obs.data());  // full lock and throttle, off the track and beyond
    for (std::size_t j = 0; j < obs.size(); ++j) {
      ASSERT_GE(obs[j], env.obs_low()[j]) << j;
      ASSERT_LE(obs[j], env.obs_high()[j]) << j;
    }
  }
}

// The batch steps the model itself, so it holds the canonical
// floating-point environment as the simulation does: a caller's rounding
// mode, in effect from building the track on, changes no observation,
// reward or hash, and is put back.
TEST(RaceEnvSteps, TheCallersRoundingModeChangesNothing) {
  // The points are made once, outside the lambda, but each episode builds its Track inside it, so
  // the track is built under whichever rounding mode is active.
  const auto points = race_fixtures::circle(20.0, 600, 1.5, 1.5);
  const auto episode = [&points] {
    RaceConfig c = config_with_ranges(8, 0.05);
    c.tier = tarsk::Tier::L2_DoubleTrack;
    BatchEnv env(std::make_shared<const Track>(points), c, 2);
    std::vector<float> obs(2 * env.obs_size());
    std::vector<double> actions{0.2, 1.0, -0.1, 2.0}, rewards(2);
    bool term[2], trunc[2];
    for (std::size_t i = 0; i < 2; ++i) {
      env.seed(i, 7 + i);
      env.reset(i, nullptr, obs.data() + i * env.obs_size());
    }
    for (int k = 0; k < 300; ++k) {
      env.step_all(actions.data(), obs.data(), rewards.data(), term, trunc, true, nullptr);
    }
    // A single-car step after the batch loop checks the per-car path under the same rounding mode
    // as well.
    static_cast<void>(env.step(1, 0.3, 1.0, obs.data() + env.obs_size()));
    std::vector<double> values(obs.begin(), obs.end());
    values.insert(values.end(), rewards.begin(), rewards.end());
    return std::make_pair(values, std::vector<std::uint64_t>{env.hash(0), env.hash(1)});
  };
  // The reference run happens before any mode is changed, under the process's default mode.
  const auto canonical = episode();
  for (int mode : {FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    std::fesetround(mode);
    const auto under_caller = episode();
    const int after = std::fegetround();
    // Round-to-nearest is restored before the expectations, so a failed check cannot leave later
    // tests running under another mode.
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(after, mode) << "the caller's rounding mode was not put back";
    EXPECT_EQ(under_caller, canonical) << "rounding mode " << mode;
  }
}

// Car 1 starts 1 m behind a stationary car 0 at 5 m/s, and car 2 waits far ahead at s = 40 as a
// control that must stay untouched.
TEST(RaceEnvContact, OverlappingFootprintsEndBothEpisodes) {
  RaceConfig c;
  c.shared_world = true;
  BatchEnv env(ring(), c, 3);
  std::vector<float> obs(3 * env.obs_size());
  const auto at = [&](double s, double speed) {
    const auto p = env.track().pose_at(s);
    return StartPose{p.x, p.y, p.heading, speed};
  };
  const StartPose poses[3] = {at(5.0, 0.0), at(4.0, 5.0), at(40.0, 0.0)};
  for (std::size_t i = 0; i < 3; ++i) env.reset(i, &poses[i], obs.data() + i * env.obs_size());
  std::vector<double> actions(6, 0.0), rewards(3);
  bool term[3], trunc[3];
  int steps = 0;
  do {
    // Unlike the other step_all calls, this one passes false, so the terminated flags are still
    // there when the loop condition reads them.
    env.step_all(actions.data(), obs.data(), rewards.data(), term, trunc, false, nullptr);
    ++steps;
  } while (!term[0] && steps < 1000);
  // 1.0 m apart, 0.58 m long: contact after about 0.42 m / 5 m/s.
  EXPECT_NEAR(steps, 84, 3);
  EXPECT_TRUE(term[0] && term[1] && env.in_contact(0) && env.in_contact(1));
  EXPECT_FALSE(term[2] || env.in_contact(2));
  // Car 1's reward on the contact step is at most 0.01 above minus the collision weight.
  EXPECT_LT(rewards[1], -c.reward.collision + 0.01);
}

TEST(RangeSensorScan, NoiseComesFromTheCarStreamAndStaysInRange) {
  const auto track = ring();
  RangeSensorSpec spec;
  spec.beams = 32;
  spec.max = 6.0;
  // The exact sensor is built before noise is set, so it keeps the default noise, which must draw
  // nothing.
  const RangeSensor exact(spec);
  spec.noise = 0.3;
  const RangeSensor noisy(spec);
  const auto pose = track->pose_at(12.0);
  const double c = tarsk::libm::cos(pose.heading), s = tarsk::libm::sin(pose.heading);
  std::vector<double> a(32), b(32), clean(32);
  tarsk::sim::Rng unused(0);
  exact.scan(*track, pose.x, pose.y, c, s, unused, clean.data());
  // A noiseless scan leaves the stream exactly where a fresh Rng(0) starts.
  EXPECT_EQ(unused.state(), tarsk::sim::Rng(0).state());  // no noise, no draws
  tarsk::sim::Rng r1(42), r2(42);
  noisy.scan(*track, pose.x, pose.y, c, s, r1, a.data());
  noisy.scan(*track, pose.x, pose.y, c, s, r2, b.data());
  // Two streams with equal seeds give identical noisy scans, so the noise depends only on the
  // stream passed in.
  EXPECT_EQ(a, b);
  EXPECT_NE(a, clean);
  for (std::size_t k = 0; k < 32; ++k) {
    const double beam = pose.heading + exact.beam_angle(k);
    // The sensor rotates each beam by the heading with the beam's own sine
    // and cosine, the build's maths.
    const double ca = tarsk::libm::cos(exact.beam_angle(k)), sa = tarsk::libm::sin(exact.beam_angle(k));
    // Exact equality holds only when the direction is composed the way the sensor does it, from
    // the heading's and the beam's libm sine and cosine. Using std::cos of the summed angle is
    // only checked to 1e-9.
    EXPECT_EQ(clean[k], track->cast_ray(pose.x, pose.y, c * ca - s * sa, s * ca + c * sa, 6.0));
    EXPECT_NEAR(clean[k], track->cast_ray(pose.x, pose.y, std::cos(beam), std::sin(beam), 6.0), 1e-9);
    EXPECT_GE(a[k], 0.0);
    EXPECT_LE(a[k], 6.0);
  }
  // With 32 beams, beam 0 and beam 31 sit at the two edges of the field of view.
  EXPECT_DOUBLE_EQ(exact.beam_angle(0), -spec.fov / 2.0);
  EXPECT_DOUBLE_EQ(exact.beam_angle(31), spec.fov / 2.0);
  RangeSensorSpec bad;
  bad.max = 0.0;
  // A zero maximum range is refused when the sensor is built.
  EXPECT_THROW(RangeSensor{bad}, std::invalid_argument);
}

}  // namespace
