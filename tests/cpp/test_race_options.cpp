// The race environments' observation and action options: bounds that never
// depend on the track, the choice of terms, observation noise, the speed
// action mode, actuation delay and the action-rate and slip rewards.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/observation.hpp>

#include "race_fixtures.hpp"

namespace {

using tarsk::race::BatchEnv;
using tarsk::race::RaceConfig;
using tarsk::race::Track;

// Half widths 0.8 and 1.2, which the half-width test reads back as 1.2 and 0.8.
std::shared_ptr<const Track> small_ring() {
  return std::make_shared<const Track>(race_fixtures::circle(6.0, 200, 0.8, 1.2));
}
// A 40 x 20 m rectangle, large next to the small ring, for the checks whose result must not depend
// on the track.
std::shared_ptr<const Track> big_rectangle() {
  return std::make_shared<const Track>(race_fixtures::rectangle(40.0, 20.0, 0.5, 2.5, 2.5));
}

// Two tracks of very different size must produce identical bounds. The expected size adds the term
// widths: 2 + 1 + 1 + 1 + 1 + 1 + 2, then 4 preview entries and 8 beams, 21 in all.
TEST(ObservationBounds, AreTheSameOnEveryTrack) {
  RaceConfig c;
  c.obs_terms = tarsk::race::kAllObsTerms;
  c.ranges.beams = 8;
  const BatchEnv a(small_ring(), c, 1);
  const BatchEnv b(big_rectangle(), c, 1);
  EXPECT_EQ(a.obs_low(), b.obs_low());
  EXPECT_EQ(a.obs_high(), b.obs_high());
  EXPECT_EQ(a.obs_size(), 2u + 1 + 1 + 1 + 1 + 1 + 2 + 4 + 8);
}

struct Terms {
  std::uint32_t terms;
  std::size_t size;  // with 4 preview distances and 3 beams
};

class ObservationTerms : public ::testing::TestWithParam<Terms> {};

// The selected-term environment and a full-layout environment take the same 50 steps, so their
// shared entries must agree exactly.
TEST_P(ObservationTerms, SelectEntriesInLayoutOrder) {
  RaceConfig c;
  c.obs_terms = GetParam().terms;
  c.ranges.beams = 3;
  BatchEnv env(small_ring(), c, 1);
  ASSERT_EQ(env.obs_size(), GetParam().size);
  RaceConfig full = c;
  full.obs_terms = tarsk::race::kAllObsTerms;
  BatchEnv all(small_ring(), full, 1);
  std::vector<float> o(env.obs_size()), f(all.obs_size());
  env.reset(0, nullptr, o.data());
  all.reset(0, nullptr, f.data());
  for (int k = 0; k < 50; ++k) {
    env.step(0, 0.2, 2.0, o.data());
    all.step(0, 0.2, 2.0, f.data());
  }
  // Each selected entry equals the full layout's entry at its position.
  const std::size_t widths[] = {2, 1, 1, 1, 1, 1, 2, 4, 3};
  std::size_t at_full = 0, at = 0;
  // at_full advances past every term, while at advances only past the selected ones.
  for (std::size_t bit = 0; bit < 9; ++bit) {
    if (c.obs_terms & (1u << bit)) {
      for (std::size_t j = 0; j < widths[bit]; ++j) EXPECT_EQ(o[at + j], f[at_full + j]) << bit;
      at += widths[bit];
    }
    at_full += widths[bit];
  }
}

// Dropping kObsProgress shrinks 14 entries to 13, so progress is one entry wide. An empty mask
// gives a zero-length observation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ObservationTerms,
    ::testing::Values(Terms{tarsk::race::kDefaultObsTerms, 14},
                      Terms{tarsk::race::kDefaultObsTerms & ~tarsk::race::kObsProgress, 13},
                      Terms{tarsk::race::kObsHalfWidths | tarsk::race::kObsVelocity, 4},
                      Terms{tarsk::race::kObsRanges, 3}, Terms{0u, 0}));

TEST(ObservationTerms, HalfWidthsAreTheTracksAtTheCar) {
  RaceConfig c;
  c.obs_terms = tarsk::race::kObsHalfWidths;
  BatchEnv env(small_ring(), c, 1);
  std::vector<float> o(2);
  env.reset(0, nullptr, o.data());
  // The two half widths come out in this order, 1.2 then 0.8, for this fixture.
  EXPECT_EQ(o[0], 1.2f);
  EXPECT_EQ(o[1], 0.8f);
}

// Both noisy cars share seed 9, so their noisy reset observations must be identical, while the
// plain environment with the same seed shows that the noise changes what is seen.
TEST(ObservationNoise, IsDrawnFromTheCarsStreamAndOffByDefault) {
  RaceConfig c;
  const auto track = small_ring();
  BatchEnv plain(track, c, 1);
  c.obs_noise = 0.05;
  BatchEnv noisy(track, c, 2);
  for (std::size_t i = 0; i < 2; ++i) noisy.seed(i, 9);
  plain.seed(0, 9);
  std::vector<float> p(plain.obs_size()), n0(noisy.obs_size()), n1(noisy.obs_size());
  plain.reset(0, nullptr, p.data());
  noisy.reset(0, nullptr, n0.data());
  noisy.reset(1, nullptr, n1.data());
  EXPECT_EQ(n0, n1) << "the same seed, the same noise";
  EXPECT_NE(n0, p);
  // Noise is added to observations only: the car's position after reset equals the noiseless
  // environment's.
  EXPECT_EQ(plain.state(0).pos.x, noisy.state(0).pos.x) << "noise never reaches the car";
  RaceConfig bad;
  bad.obs_noise = -1.0;
  EXPECT_THROW(BatchEnv(track, bad, 1), std::invalid_argument);
  bad = RaceConfig{};
  // A mask bit outside the known terms is refused, as is negative noise.
  bad.obs_terms = 1u << 12;
  EXPECT_THROW(BatchEnv(track, bad, 1), std::invalid_argument);
}

// In speed mode the second action is a target speed in [0, v_max]. After 300 steps of 10 substeps
// each, the body-frame forward speed must be within 0.05 of 3 m/s.
TEST(SpeedMode, TheNativeControllerHoldsTheTargetSpeed) {
  RaceConfig c;
  c.action_mode = tarsk::race::ActionMode::kSpeed;
  c.substeps = 10;
  c.time_limit = 0.0;
  BatchEnv env(big_rectangle(), c, 1);
  EXPECT_EQ(env.action_low(1), 0.0);
  EXPECT_EQ(env.action_high(1), c.params.v_max);
  std::vector<float> o(env.obs_size());
  env.reset(0, nullptr, o.data());
  for (int k = 0; k < 300; ++k) env.step(0, 0.0, 3.0, o.data());
  EXPECT_NEAR(env.state(0).vel_body.x, 3.0, 0.05);
  // Normalised: [-1, 1] spans [0, v_max].
  c.normalise_actions = true;
  BatchEnv norm(big_rectangle(), c, 1);
  norm.reset(0, nullptr, o.data());
  // The normalised value maps linearly onto [0, v_max], so a 3 m/s target is sent as 2 * 3 / v_max
  // - 1.
  for (int k = 0; k < 300; ++k) norm.step(0, 0.0, (2.0 * 3.0 / c.params.v_max) - 1.0, o.data());
  EXPECT_NEAR(norm.state(0).vel_body.x, 3.0, 0.05);
}

// The steer command 0.01 k changes every step, so a shift of three steps is visible in the
// recorded commands.
TEST(ActionDelay, ACommandTakesEffectThatManyStepsLater) {
  RaceConfig c;
  c.time_limit = 0.0;
  RaceConfig d = c;
  d.action_delay = 3;
  const auto track = big_rectangle();
  BatchEnv now(track, c, 1), later(track, d, 1);
  now.set_recording(true);
  later.set_recording(true);
  std::vector<float> o(now.obs_size());
  now.reset(0, nullptr, o.data());
  later.reset(0, nullptr, o.data());
  for (int k = 0; k < 10; ++k) {
    now.step(0, 0.01 * k, 1.0, o.data());
    later.step(0, 0.01 * k, 1.0, o.data());
  }
  const auto& a = now.episode(0, false).commands;
  const auto& b = later.episode(0, false).commands;
  // The delay pipe starts filled with neutral commands, so the first three recorded commands carry
  // accel 0.
  for (int k = 0; k < 3; ++k) EXPECT_EQ(b[k].accel_cmd, 0.0) << "neutral until the first arrives";
  for (int k = 3; k < 10; ++k) EXPECT_EQ(b[k].steer_cmd, a[k - 3].steer_cmd);
  // A reset empties the pipe.
  later.reset(0, nullptr, o.data());
  later.step(0, 0.3, 1.0, o.data());
  EXPECT_EQ(later.episode(0, false).commands[0].steer_cmd, 0.0);
}

// The expected difference is 2 times the squared change in steer plus the squared change in accel,
// plus 3 times the absolute sideslip. At k = 1, steer goes from 0.3 to -0.3: 2 * 0.36 = 0.72, plus
// 3 beta.
TEST(RewardTerms, ActionRateAndSlipAreChargedOnlyWhenWeighted) {
  RaceConfig c;
  c.time_limit = 0.0;
  c.start_speed = 4.0;
  RaceConfig w = c;
  w.reward.action_rate = 2.0;
  w.reward.slip = 3.0;
  const auto track = small_ring();
  BatchEnv plain(track, c, 1), weighted(track, w, 1);
  std::vector<float> o(plain.obs_size());
  plain.reset(0, nullptr, o.data());
  weighted.reset(0, nullptr, o.data());
  double a0 = 0.0;
  for (int k = 0; k < 40; ++k) {
    const double steer = (k % 2 == 0) ? 0.3 : -0.3;
    const auto p = plain.step(0, steer, 0.5, o.data());
    const auto q = weighted.step(0, steer, 0.5, o.data());
    // Accel stays at 0.5, so it changes only at k = 0, from the neutral 0.
    const double d0 = steer - a0, d1 = k == 0 ? 0.5 : 0.0;
    const auto& s = weighted.state(0);
    // Taking the absolute value of vel_body.x keeps beta in [0, pi/2] even if the car rolls
    // backwards.
    const double beta = std::fabs(std::atan2(s.vel_body.y, std::fabs(s.vel_body.x)));
    EXPECT_NEAR(p.reward - q.reward, (2.0 * ((d0 * d0) + (d1 * d1))) + (3.0 * beta), 1e-12) << k;
    a0 = steer;
  }
}

}  // namespace

namespace {

// Two cars on the bottom straight of a 40 x 20 m rectangle, car 1 2 m ahead.
struct TwoCars {
  RaceConfig config;
  std::unique_ptr<BatchEnv> env;
  std::vector<float> obs;
  // shared_world is forced on whatever the caller passes. Car 0 starts at rest at x = 20, and car
  // 1 starts at x = 22 moving at 1 m/s, both heading along +x.
  explicit TwoCars(RaceConfig c) : config(std::move(c)) {
    config.shared_world = true;
    env = std::make_unique<BatchEnv>(big_rectangle(), config, 2);
    tarsk::race::StartPose a{20.0, 0.0, 0.0, 0.0};
    tarsk::race::StartPose b{22.0, 0.0, 0.0, 1.0};
    const tarsk::race::StartPose* poses[] = {&a, &b};
    obs.assign(2 * env->obs_size(), 0.0f);
    env->reset_cars(poses, obs.data());
  }
  // Returns the start of the given car's slice of the packed observation buffer.
  const float* of(std::size_t car) const { return obs.data() + (car * env->obs_size()); }
};

}  // namespace

// Two slots of five entries each give 10. A filled slot starts with 1, followed by the relative
// position and speed. Asking for nine opponents is refused.
TEST(Opponents, TheNearestOtherCarsInTheBodyFrameNearestFirst) {
  RaceConfig c;
  c.obs_terms = tarsk::race::kObsOpponents;
  c.opponents = 2;  // one slot stays empty with two cars
  TwoCars two(c);
  ASSERT_EQ(two.env->obs_size(), 10u);
  const float* first = two.of(0);
  EXPECT_EQ(first[0], 1.0f);
  EXPECT_EQ(first[1], 2.0f);  // 2 m ahead
  EXPECT_EQ(first[2], 0.0f);
  EXPECT_EQ(first[4], 1.0f);  // 1 m/s faster
  for (int k = 5; k < 10; ++k) EXPECT_EQ(first[k], 0.0f) << "an empty slot is all zero";
  EXPECT_EQ(two.of(1)[1], -2.0f);  // the other sees it 2 m behind
  c.opponents = 9;
  EXPECT_THROW(BatchEnv(big_rectangle(), c, 2), std::invalid_argument);
}

TEST(Opponents, BeamsStopAtAnotherCarsFootprint) {
  RaceConfig c;
  c.obs_terms = tarsk::race::kObsRanges;
  c.ranges.beams = 3;
  c.ranges.fov = 1.0;  // beams at -0.5, 0, +0.5 rad
  c.ranges.max = 10.0;
  TwoCars seen(c);
  // The middle beam stops at car 1's rear edge: the 2 m gap less half the footprint length.
  EXPECT_NEAR(seen.of(0)[1], 2.0 - (c.footprint_length * 0.5), 1e-6) << "the middle beam";
  c.ranges_see_cars = false;
  TwoCars unseen(c);
  EXPECT_GT(unseen.of(0)[1], 9.0f) << "the beam reaches the far wall instead";
}

TEST(Opponents, AStepObservesEveryCarAfterAllHaveMoved) {
  // Observations must not depend on the order the cars are stepped in: car 0
  // sees car 1 where car 1 is after the step, on any thread count.
  RaceConfig c;
  c.obs_terms = tarsk::race::kObsOpponents;
  c.opponents = 1;
  c.time_limit = 0.0;
  TwoCars two(c);
  double actions[] = {0.0, 0.0, 0.0, 3.0};
  std::vector<double> rewards(2);
  bool term[2], trunc[2];
  for (int k = 0; k < 100; ++k) {
    two.env->step_all(actions, two.obs.data(), rewards.data(), term, trunc, true, nullptr);
  }
  // The gap is read from both cars' states after the last step, so the observed value must equal
  // it exactly once converted to float.
  const double gap = two.env->state(1).pos.x - two.env->state(0).pos.x;
  EXPECT_EQ(two.of(0)[1], static_cast<float>(gap));
}
