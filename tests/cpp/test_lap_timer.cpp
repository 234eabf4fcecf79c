// Lap timing: interpolated crossing times against the analytic ones, and
// the ways of not driving a lap that must never count.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/track.hpp>

#include "race_fixtures.hpp"

using tarsk::race::LapTimer;
using tarsk::race::Projection;
using tarsk::race::Track;

namespace {

TEST(LapTimer, CrossingOnAStraightAtKnownSpeedIsTheAnalyticTime) {
  // 40 x 10 rectangle, start line at (20, 0) on the bottom straight. The car
  // starts 5.3 m behind the line at 3.7 m/s; steps of 0.01 s never land on
  // the line, so both crossings are interpolated.
  const Track track(race_fixtures::rectangle(40.0, 10.0, 0.5, 1.0, 1.0));
  const double v = 3.7, dt = 0.01, x0 = 20.0 - 5.3;
  LapTimer timer(track.length(), 1);
  std::int64_t hint = -1;
  auto progress_at = [&](double t) {
    // Along the centre line at speed v from s = length - 5.3.
    const double s = track.length() - 5.3 + v * t;
    const auto pose = track.pose_at(s);
    const Projection p = track.project(pose.x, pose.y, pose.heading, hint);
    hint = p.segment;
    return p;
  };
  Projection p = track.project(x0, 0.0, 0.0, -1);
  timer.reset(p.s, 0.0, p.inside);
  EXPECT_FALSE(timer.timing());
  int k = 1;
  for (; timer.lap_count() == 0 && k < 100000; ++k) {
    const double t = k * dt;
    p = progress_at(t);
    timer.update(p.s, t, p.inside);
    if (k * dt < 5.3 / v) {
      EXPECT_FALSE(timer.timing()) << k;
    }
  }
  ASSERT_EQ(timer.lap_count(), 1u);
  EXPECT_NEAR(timer.lap_end_times()[0], (5.3 + track.length()) / v, 1e-9);
  EXPECT_NEAR(timer.lap_times()[0], track.length() / v, 1e-9);
}

// Drives the timer through a sequence of progress values, one per 0.1 s.
LapTimer drive(double length, std::size_t sectors, const std::vector<double>& s_values,
               const std::vector<bool>& on_track = {}) {
  LapTimer timer(length, sectors);
  timer.reset(s_values[0], 0.0, on_track.empty() ? true : on_track[0]);
  for (std::size_t k = 1; k < s_values.size(); ++k) {
    double s = std::fmod(s_values[k], length);
    if (s < 0.0) s += length;
    timer.update(s, 0.1 * static_cast<double>(k), on_track.empty() ? true : on_track[k]);
  }
  return timer;
}

TEST(LapTimer, BackAndForthAcrossTheLineNeverCounts) {
  std::vector<double> s;
  for (int k = 0; k < 400; ++k) s.push_back(k % 2 == 0 ? 99.5 : 0.5);  // across and back
  EXPECT_EQ(drive(100.0, 3, s).lap_count(), 0u);
  // Half a lap forward, half back, forever: never a lap either.
  s.clear();
  for (int k = 0; k < 2000; ++k) {
    const int phase = k % 200;
    s.push_back(phase < 100 ? phase * 0.5 : (200 - phase) * 0.5);
  }
  EXPECT_EQ(drive(100.0, 3, s).lap_count(), 0u);
}

TEST(LapTimer, ProgressGivenBackMustBeDrivenAgain) {
  // Standing start on the line, 90 m forward, 30 m back, then forward: the
  // lap ends when the total forward progress reaches the length again.
  std::vector<double> s;
  double u = 0.0;
  for (int k = 0; k < 90; ++k) s.push_back(u += 1.0);
  for (int k = 0; k < 30; ++k) s.push_back(u -= 1.0);
  for (int k = 0; k < 45; ++k) s.push_back(u += 1.0);
  s.insert(s.begin(), 0.0);
  const LapTimer timer = drive(100.0, 1, s);
  ASSERT_EQ(timer.lap_count(), 1u);
  // u reaches 100 at update 90 + 30 + 40 = 160, time 16.0 s.
  EXPECT_NEAR(timer.lap_times()[0], 16.0, 1e-12);
}

TEST(LapTimer, StartsAndValidity) {
  std::vector<double> two_laps;
  for (int k = 0; k <= 200; ++k) two_laps.push_back(k * 1.0);
  // Standing start on the line: both laps count, sectors add up.
  LapTimer standing = drive(100.0, 4, two_laps);
  ASSERT_EQ(standing.lap_count(), 2u);
  EXPECT_NEAR(standing.lap_times()[0], 10.0, 1e-12);
  double sum = 0.0;
  for (std::size_t k = 0; k < 4; ++k) {
    EXPECT_NEAR(standing.sector_times()[k], 2.5, 1e-12);
    sum += standing.sector_times()[k];
  }
  EXPECT_NEAR(sum, standing.lap_times()[0], 1e-12);

  // Starting 10 m past the line: the first line crossing only starts timing.
  std::vector<double> late;
  for (int k = 0; k <= 190; ++k) late.push_back(10.0 + k);
  LapTimer flying = drive(100.0, 1, late);
  ASSERT_EQ(flying.lap_count(), 1u);
  EXPECT_NEAR(flying.lap_end_times()[0], 19.0, 1e-12);

  // Off the track for one update in the first lap: only the second counts.
  std::vector<bool> on(two_laps.size(), true);
  on[50] = false;
  LapTimer cut = drive(100.0, 1, two_laps, on);
  ASSERT_EQ(cut.lap_count(), 1u);
  EXPECT_NEAR(cut.lap_end_times()[0], 20.0, 1e-12);
}

TEST(LapTimer, SeveralMarksInOneUpdate) {
  // 10 m track, 5 sectors, 7 m per update: marks every 2 m.
  std::vector<double> s;
  for (int k = 0; k <= 10; ++k) s.push_back(7.0 * k);
  const LapTimer timer = drive(10.0, 5, s);
  // Wrapped steps of 7 m are taken the short way round (-3 m): the car
  // never progresses, so nothing counts. Steps of 4 m go forward.
  EXPECT_EQ(timer.lap_count(), 0u);
  s.clear();
  for (int k = 0; k <= 10; ++k) s.push_back(4.0 * k);
  const LapTimer fast = drive(10.0, 5, s);
  ASSERT_EQ(fast.lap_count(), 4u);
  EXPECT_NEAR(fast.lap_times()[0], 0.25, 1e-12);
  EXPECT_NEAR(fast.sector_times()[0], 0.05, 1e-12);
}

TEST(LapTimer, DrivingAlongABoundaryNeverScoresButJustInsideDoes) {
  // A circle track; a car driven along a path at a fixed offset from the
  // centre line, just outside the left boundary and just inside it.
  const Track track(race_fixtures::circle(10.0, 500, 1.0, 1.0));
  for (auto [offset, laps] : {std::pair{1.001, 0u}, {-1.001, 0u}, {0.999, 3u}, {-0.999, 3u}}) {
    LapTimer timer(track.length(), 3);
    const double v = 4.0, dt = 0.005;
    std::int64_t hint = -1;
    const double r = 10.0 - offset;
    const double omega = v / r;
    // From half a radian behind the line, three and a half turns: the first
    // crossing starts timing, the next three end laps.
    for (int k = 0; k * dt * omega < 2.0 * race_fixtures::kPi * 3.5; ++k) {
      const double a = k * dt * omega - 0.5;
      const Projection p = track.project(r * std::cos(a), r * std::sin(a), 0.0, hint);
      hint = p.segment;
      if (k == 0) {
        timer.reset(p.s, 0.0, p.inside);
      } else {
        timer.update(p.s, k * dt, p.inside);
      }
    }
    EXPECT_EQ(timer.lap_count(), laps) << offset;
    // Lap times follow the car's own angular speed, whatever its offset (to
    // within the polygon's misplacement of progress over one step).
    for (double lap : timer.lap_times()) {
      EXPECT_NEAR(lap, 2.0 * race_fixtures::kPi / omega, dt * 0.5) << offset;
    }
  }
}

}  // namespace
