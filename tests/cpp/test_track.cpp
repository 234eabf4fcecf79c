// Track geometry against analytic answers: projection on a circle and on a
// straight, the hinted search against the full one, inside/outside, ray
// casting against a brute-force scan, the segment holding a progress,
// angle remainders, and refused centre lines.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <tarsk/race/polyline_crossing.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/interrupt.hpp>
#include <tarsk/sim/rng.hpp>

#include "brute_force_scan.hpp"
#include "race_fixtures.hpp"

using race_fixtures::kPi;
using tarsk::race::Projection;
using tarsk::race::Track;
using tarsk::race::TrackPoint;

namespace {

TEST(TrackProjection, CircleMatchesAnalyticProgressOffsetHeadingAndCurvature) {
  const double r = 10.0;
  const Track track(race_fixtures::circle(r, 1000, 1.0, 1.0));
  // A 1000-gon: the chord sag is r (1 - cos(pi / 1000)) = 4.9e-5 m and the
  // perimeter is short of 2 pi r by a relative 1.6e-6.
  EXPECT_NEAR(track.length(), 2.0 * kPi * r, 2e-4);
  // Off the centre line, the normal onto a chord misplaces progress by up
  // to the offset times half a segment's turning angle (pi / 1000), and the
  // heading interpolated along the chord by up to that angle.
  const double half_turn = kPi / 1000.0;
  for (double phi : {0.3, 1.0, 2.5, 3.9, 6.0}) {
    for (double radius : {9.2, 10.0, 10.7}) {
      const double yaw = phi + kPi / 2.0 + 0.2;
      const Projection p =
          track.project(radius * std::cos(phi), radius * std::sin(phi), yaw, -1);
      const double offset = std::fabs(radius - r);
      EXPECT_NEAR(p.s, r * phi, 2e-4 + offset * half_turn * 1.01) << phi << " " << radius;
      EXPECT_NEAR(p.lateral, r - radius, 1e-4) << phi << " " << radius;  // inside is left
      EXPECT_NEAR(p.heading_error, 0.2, 1e-8 + offset / r * half_turn) << phi << " " << radius;
      EXPECT_NEAR(p.curvature, 1.0 / r, 1e-6);
      EXPECT_TRUE(p.inside);
    }
  }
}

TEST(TrackProjection, StraightIsExact) {
  // Bottom straight of a 40 x 10 rectangle: point 0 at (20, 0), heading +x.
  const Track track(race_fixtures::rectangle(40.0, 10.0, 0.5, 1.0, 2.0));
  EXPECT_DOUBLE_EQ(track.length(), 100.0);
  struct Case {
    double x, y, yaw, s, lateral, heading_error;
    bool inside;
  };
  const Case cases[] = {
      {20.0, 0.0, 0.0, 0.0, 0.0, 0.0, true},
      {25.25, 0.75, 0.1, 5.25, 0.75, 0.1, true},
      {30.0, -0.5, -0.3, 10.0, -0.5, -0.3, true},
      {33.0, 2.0, 0.0, 13.0, 2.0, 0.0, true},     // on the left boundary
      {33.0, 2.01, 0.0, 13.0, 2.01, 0.0, false},  // just beyond it
      {12.0, -1.0, 0.0, 92.0, -1.0, 0.0, true},   // on the right boundary, before the line
      {12.0, -1.01, 0.0, 92.0, -1.01, 0.0, false},
      {19.0, 0.3, 2.0 * kPi + 0.25, 99.0, 0.3, 0.25, true},
  };
  for (const Case& c : cases) {
    const Projection p = track.project(c.x, c.y, c.yaw, -1);
    EXPECT_NEAR(p.s, c.s, 1e-12) << c.x;
    EXPECT_NEAR(p.lateral, c.lateral, 1e-12) << c.x;
    EXPECT_NEAR(p.heading_error, c.heading_error, 1e-12) << c.x;
    EXPECT_EQ(p.curvature, 0.0) << c.x;
    EXPECT_EQ(p.inside, c.inside) << c.x << " " << c.y;
  }
}

TEST(TrackProjection, HintedSearchAgreesWithFullSearchAlongAPath) {
  // A wobbly closed line; a car-like path around it with small steps, each
  // projection hinted by the previous one.
  std::vector<TrackPoint> pts;
  const std::size_t n = 1000;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
    const double rad = 30.0 * (1.0 + 0.3 * std::cos(3.0 * a) + 0.1 * std::sin(5.0 * a));
    pts.push_back({rad * std::cos(a), rad * std::sin(a), 1.2, 1.2});
  }
  const Track track(pts);
  tarsk::sim::Rng rng(7);
  std::int64_t hint = -1;
  for (int k = 0; k < 4000; ++k) {
    const double s = track.length() * static_cast<double>(k) / 2000.0;  // two laps
    const auto pose = track.pose_at(s);
    const double off = rng.uniform(-1.0, 1.0);
    const double x = pose.x - std::sin(pose.heading) * off;
    const double y = pose.y + std::cos(pose.heading) * off;
    const Projection hinted = track.project(x, y, 0.0, hint);
    const Projection full = track.project(x, y, 0.0, -1);
    EXPECT_EQ(hinted.segment, full.segment) << k;
    EXPECT_EQ(hinted.s, full.s) << k;
    EXPECT_EQ(hinted.lateral, full.lateral) << k;
    EXPECT_NEAR(hinted.lateral, off, 1e-3) << k;
    hint = hinted.segment;
  }
  // A wrong hint far away still finds the nearest segment.
  const Projection far_hint = track.project(pts[10].x, pts[10].y, 0.0, 600);
  EXPECT_EQ(far_hint.segment, track.project(pts[10].x, pts[10].y, 0.0, -1).segment);
}

TEST(TrackProjection, AsymmetricWidthsAndPoseAt) {
  const Track track(race_fixtures::circle(10.0, 400, 0.5, 1.5));
  const double phi = 1.0;
  for (auto [radius, inside] : {std::pair{8.6, true}, {8.4, false}, {10.45, true}, {10.55, false}}) {
    EXPECT_EQ(track.project(radius * std::cos(phi), radius * std::sin(phi), 0.0, -1).inside,
              inside)
        << radius;
  }
  for (double s : {0.0, 3.3, 17.0, track.length() - 0.01, track.length() + 2.0, -1.0}) {
    const auto pose = track.pose_at(s);
    const Projection p = track.project(pose.x, pose.y, pose.heading, -1);
    const double expected = s - track.length() * std::floor(s / track.length());
    EXPECT_NEAR(p.s, expected, 1e-9) << s;
    EXPECT_NEAR(p.lateral, 0.0, 1e-12) << s;
    EXPECT_NEAR(p.heading_error, 0.0, 1e-12) << s;
  }
}

// Nearest hit over every boundary segment, written out plainly (brute_force_scan.hpp).
double brute_force_ray(const Track& t, double x, double y, double dx, double dy, double max_range) {
  return brute_force::ray(t, x, y, dx, dy, max_range);
}

TEST(TrackRays, CircleDistancesAndGridAgreesWithBruteForce) {
  const double r = 10.0, w = 1.0;
  const Track track(race_fixtures::circle(r, 1000, w, w));
  // From the centre line: outward and inward hit the boundaries at w, a
  // tangent ray hits the outer boundary at sqrt((r + w)^2 - r^2).
  const double a = 0.7;
  const double x = r * std::cos(a), y = r * std::sin(a);
  EXPECT_NEAR(track.cast_ray(x, y, std::cos(a), std::sin(a), 30.0), w, 1e-4);
  EXPECT_NEAR(track.cast_ray(x, y, -std::cos(a), -std::sin(a), 30.0), w, 1e-4);
  EXPECT_NEAR(track.cast_ray(x, y, -std::sin(a), std::cos(a), 30.0),
              std::sqrt((r + w) * (r + w) - r * r), 2e-3);
  // Nothing within range, and nothing at all outward from outside.
  EXPECT_EQ(track.cast_ray(x, y, std::cos(a), std::sin(a), 0.5), 0.5);
  EXPECT_EQ(track.cast_ray(3.0 * x, 3.0 * y, std::cos(a), std::sin(a), 100.0), 100.0);

  std::vector<TrackPoint> wobbly;
  for (std::size_t i = 0; i < 700; ++i) {
    const double b = 2.0 * kPi * static_cast<double>(i) / 700.0;
    const double rad = 25.0 * (1.0 + 0.35 * std::cos(2.0 * b + 0.4));
    wobbly.push_back({rad * std::cos(b), rad * std::sin(b), 0.9, 1.3});
  }
  const Track t2(wobbly);
  tarsk::sim::Rng rng(11);
  for (int k = 0; k < 3000; ++k) {
    const double px = rng.uniform(-40.0, 40.0), py = rng.uniform(-40.0, 40.0);
    const double ang = rng.uniform(-kPi, kPi);
    const double dx = std::cos(ang), dy = std::sin(ang);
    const double range = k % 3 == 0 ? 5.0 : 60.0;
    EXPECT_EQ(t2.cast_ray(px, py, dx, dy, range), brute_force_ray(t2, px, py, dx, dy, range))
        << k;
  }
  // From nowhere or in no direction nothing is hit (and nothing undefined
  // is computed on the way: NaN never reaches a cell index).
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (auto [px, py, dx, dy] : {std::array{nan, 0.0, 1.0, 0.0}, {0.0, inf, 1.0, 0.0},
                                {0.0, 0.0, nan, 0.0}, {-inf, 0.0, 1.0, 0.0}}) {
    EXPECT_EQ(t2.cast_ray(px, py, dx, dy, 7.0), 7.0);
    EXPECT_EQ(brute_force_ray(t2, px, py, dx, dy, 7.0), 7.0);
  }
  // Axis-aligned rays take the grid's degenerate branches.
  for (auto [dx, dy] : {std::pair{1.0, 0.0}, {-1.0, 0.0}, {0.0, 1.0}, {0.0, -1.0}}) {
    EXPECT_EQ(t2.cast_ray(1.0, 2.0, dx, dy, 80.0), brute_force_ray(t2, 1.0, 2.0, dx, dy, 80.0));
  }
}

TEST(TrackChecks, RefusedCentreLinesNameThePoint) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<TrackPoint> square = {{0, 0, 1, 1}, {10, 0, 1, 1}, {10, 10, 1, 1}, {0, 10, 1, 1}};
  auto with = [&](std::size_t i, TrackPoint p) {
    auto v = square;
    v[i] = p;
    return v;
  };
  struct Case {
    std::vector<TrackPoint> points;
    std::int64_t index;
    std::string message;
  };
  const Case cases[] = {
      {{{0, 0, 1, 1}, {1, 0, 1, 1}}, -1, "at least three points, got 2"},
      {with(2, {10, nan, 1, 1}), 2, "y_m is not finite (nan)"},
      {with(1, {inf, 0, 1, 1}), 1, "x_m is not finite (inf)"},
      {with(3, {0, 10, 0.0, 1}), 3, "w_tr_right_m must be positive, got 0"},
      {with(0, {0, 0, 1, -0.5}), 0, "w_tr_left_m must be positive, got -0.5"},
      {with(2, {10, 0, 1, 1}), 2, "repeats the previous point"},
      // A bow tie: segments 1-2 and 3-0 cross.
      {{{0, 0, 1, 1}, {10, 0, 1, 1}, {0, 10, 1, 1}, {10, 10, 1, 1}}, 1,
       "crosses itself: the segment from point 1 to point 2 meets the segment from point 3 to point 0"},
      {{{0, 0, 1, 1}, {10, 0, 1, 1}, {5, 0, 1, 1}, {5, 5, 1, 1}}, 1, "turns back on itself"},
      {with(1, {1e7 + 1, 0, 1, 1}), 1, "x_m is 1e+07, beyond +-1e+07 m"},
      {with(3, {0, -2e7, 1, 1}), 3, "y_m is -2e+07, beyond"},
      {with(2, {10, 10, 1, 1001}), 2, "w_tr_left_m is 1001, more than 1000 m"},
      {with(1, {1e-7, 0, 1, 1}), 1, "is 1e-07 m from the previous point, less than 1e-06 m"},
      // A spike: out along x and almost straight back (about 174 degrees).
      {{{0, 0, 1, 1}, {10, 0, 1, 1}, {0, 1, 1, 1}, {-5, 5, 1, 1}}, 1,
       "turns by 174.289 degrees here, more than 150 (a spike)"},
      // Point 4 lies on the segment from point 0 to point 1: touching counts
      // (both segments at point 4 touch it; the sweep meets 4-5 first).
      {{{0, 0, 1, 1}, {10, 0, 1, 1}, {10, 5, 1, 1}, {5, 5, 1, 1}, {5, 0, 1, 1}, {2, 3, 1, 1}}, 0,
       "the segment from point 0 to point 1 meets the segment from point 4 to point 5"},
      // Point 3 is point 0 again, later in the loop.
      {{{0, 0, 1, 1}, {10, 0, 1, 1}, {10, 5, 1, 1}, {0, 0, 1, 1}, {-5, 5, 1, 1}, {-5, -5, 1, 1}},
       0, "the segment from point 0 to point 1 meets the segment from point 3 to point 4"},
  };
  for (const Case& c : cases) {
    const auto problem = tarsk::race::check_track(c.points);
    ASSERT_TRUE(problem.has_value()) << c.message;
    EXPECT_EQ(problem->index, c.index) << c.message;
    EXPECT_NE(problem->message.find(c.message), std::string::npos)
        << problem->message << " | " << c.message;
    try {
      const Track t(c.points);
      ADD_FAILURE() << "accepted: " << c.message;
    } catch (const std::invalid_argument& e) {
      const std::string what = e.what();
      if (c.index >= 0) {
        EXPECT_EQ(what.rfind("point " + std::to_string(c.index) + ": ", 0), 0u) << what;
      }
    }
  }
  EXPECT_FALSE(tarsk::race::check_track(square).has_value());
}

TEST(TrackChecks, TooManyPointsIsRefusedBeforeAnyWork) {
  std::vector<TrackPoint> pts(tarsk::race::kMaxTrackPoints + 1, TrackPoint{0, 0, 1, 1});
  const auto problem = tarsk::race::check_track(pts);
  ASSERT_TRUE(problem.has_value());
  EXPECT_EQ(problem->index, -1);
  EXPECT_EQ(problem->message, "a track has at most 1000000 points, got 1000001");
}

// Every pair of non-adjacent segments, with orientation signs that are
// exact for the small whole-number coordinates used below.
bool crosses_by_all_pairs(const std::vector<double>& xs, const std::vector<double>& ys) {
  const std::size_t n = xs.size();
  auto orient = [&](std::size_t a, std::size_t b, std::size_t c) {
    const double v = (xs[b] - xs[a]) * (ys[c] - ys[a]) - (ys[b] - ys[a]) * (xs[c] - xs[a]);
    return v > 0 ? 1 : (v < 0 ? -1 : 0);
  };
  auto within = [&](std::size_t a, std::size_t b, std::size_t c) {
    return std::min(xs[a], xs[b]) <= xs[c] && xs[c] <= std::max(xs[a], xs[b]) &&
           std::min(ys[a], ys[b]) <= ys[c] && ys[c] <= std::max(ys[a], ys[b]);
  };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = i + 1; j < n; ++j) {
      const std::size_t a = i, b = (i + 1) % n, c = j, d = (j + 1) % n;
      if (b == c || d == a) continue;
      const int o1 = orient(a, b, c), o2 = orient(a, b, d), o3 = orient(c, d, a),
                o4 = orient(c, d, b);
      if ((o1 * o2 < 0 && o3 * o4 < 0) || (o1 == 0 && within(a, b, c)) ||
          (o2 == 0 && within(a, b, d)) || (o3 == 0 && within(c, d, a)) ||
          (o4 == 0 && within(c, d, b))) {
        return true;
      }
    }
  }
  return false;
}

TEST(PolylineCrossing, AgreesWithAllPairsOnDegeneratePolylines) {
  // Points on a 5 x 5 lattice: collinear runs, vertical segments, points on
  // other segments, overlaps and repeated points everywhere.
  tarsk::sim::Rng rng(3);
  int simple = 0, crossing = 0;
  for (int trial = 0; trial < 20000; ++trial) {
    const std::size_t n = 3 + static_cast<std::size_t>(rng.uniform() * 8.0);
    std::vector<double> xs(n), ys(n);
    for (std::size_t i = 0; i < n; ++i) {
      xs[i] = std::floor(rng.uniform() * 5.0);
      ys[i] = std::floor(rng.uniform() * 5.0);
    }
    bool usable = true;  // find_crossing's preconditions
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n, k = (i + 2) % n;
      const double ux = xs[j] - xs[i], uy = ys[j] - ys[i], vx = xs[k] - xs[j], vy = ys[k] - ys[j];
      if ((ux == 0 && uy == 0) || (ux * vy - uy * vx == 0 && ux * vx + uy * vy < 0)) usable = false;
    }
    if (!usable) continue;
    const bool expected = crosses_by_all_pairs(xs, ys);
    const auto found = tarsk::race::find_crossing(xs.data(), ys.data(), n);
    ASSERT_EQ(found.has_value(), expected) << "trial " << trial;
    if (found) {
      // The pair reported does meet: the polyline of just those two
      // segments' points, checked by all pairs, crosses.
      EXPECT_LT(found->first, found->second);
      const std::size_t a = found->first, c = found->second;
      EXPECT_NE((a + 1) % n, c);
      EXPECT_NE((c + 1) % n, a);
      std::vector<double> px = {xs[a], xs[(a + 1) % n], xs[c], xs[(c + 1) % n]};
      std::vector<double> py = {ys[a], ys[(a + 1) % n], ys[c], ys[(c + 1) % n]};
      EXPECT_TRUE(crosses_by_all_pairs(px, py) || (px[1] == px[2] && py[1] == py[2]) ||
                  (px[3] == px[0] && py[3] == py[0]))
          << "trial " << trial;
      ++crossing;
    } else {
      ++simple;
    }
  }
  // Both answers were exercised many times.
  EXPECT_GT(simple, 500);
  EXPECT_GT(crossing, 500);
}

TEST(PolylineCrossing, LongZigZagsAndNearMisses) {
  // A zig-zag whose every segment spans the whole width, rising a little
  // each time (every segment overlaps every other in x): nothing crosses.
  const std::size_t n = 20000;
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < n; ++i) {
    xs.push_back(i % 2 == 0 ? 0.0 : 100.0);
    ys.push_back(0.001 * static_cast<double>(i));
  }
  // Close the loop round the right of the zig-zag and under it.
  const double top = ys.back();
  for (auto [x, y] : {std::pair{200.0, top}, {200.0, -1.0}, {0.0, -1.0}}) {
    xs.push_back(x);
    ys.push_back(y);
  }
  EXPECT_FALSE(tarsk::race::find_crossing(xs.data(), ys.data(), xs.size()).has_value());
  // Point 5000 (x = 0) raised to point 5002: the line touches itself there.
  auto touched_y = ys;
  touched_y[5000] = ys[5002];
  const auto c = tarsk::race::find_crossing(xs.data(), touched_y.data(), xs.size());
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->first, 5000u);
  EXPECT_EQ(c->second, 5002u);
  // One step of the last bit lower, it passes under point 5002 untouched.
  auto near_y = ys;
  near_y[5000] = std::nextafter(ys[5002], -1.0);
  EXPECT_FALSE(tarsk::race::find_crossing(xs.data(), near_y.data(), xs.size()).has_value());
}

struct StopAtFirstPoll final : tarsk::sim::InterruptCheck {
  int polls = 0;
  void poll() override {
    ++polls;
    throw std::runtime_error("stopped");
  }
};

TEST(TrackChecks, CheckingPollsForInterruptsAndAStopLeavesNoTrack) {
  std::vector<TrackPoint> pts;
  for (int i = 0; i < 4000; ++i) {
    const double a = 2.0 * kPi * i / 4000.0;
    pts.push_back({100.0 * std::cos(a), 100.0 * std::sin(a), 1.0, 1.0});
  }
  StopAtFirstPoll stop;
  {
    const tarsk::sim::InterruptScope scope(stop);
    EXPECT_THROW(tarsk::race::check_track(pts), std::runtime_error);
    EXPECT_THROW({ const Track t(pts); }, std::runtime_error);
  }
  EXPECT_EQ(stop.polls, 2);
  // Without a check installed nothing polls.
  EXPECT_FALSE(tarsk::race::check_track(pts).has_value());
}

TEST(TrackBoundaries, FoldsAreFoundWhereTheHalfWidthExceedsTheBend) {
  struct Case {
    std::vector<TrackPoint> points;
    std::size_t folds;
    bool left;
  };
  const Case cases[] = {
      // Square corners with a point every 0.5 m: an inner (left) half width
      // of 1 m folds the inner boundary at each corner.
      {race_fixtures::rectangle(40.0, 10.0, 0.5, 1.0, 1.0), 1, true},
      // The same on the outside (clockwise: the inside is on the right).
      {[] {
         auto p = race_fixtures::rectangle(40.0, 10.0, 0.5, 1.0, 1.0);
         std::reverse(p.begin(), p.end());
         return p;
       }(),
       1, false},
      {race_fixtures::rectangle(40.0, 10.0, 0.5, 0.2, 0.2), 0, true},
      {race_fixtures::circle(10.0, 500, 1.0, 1.0), 0, true},
  };
  for (const Case& c : cases) {
    const Track track(c.points);
    ASSERT_EQ(track.boundary_folds().size(), c.folds);
    if (c.folds == 0) continue;
    const auto& fold = track.boundary_folds()[0];
    EXPECT_EQ(fold.left, c.left);
    EXPECT_LE(fold.first, fold.last);
    // The fold is at a corner: within a metre of one of the four.
    const auto& p = track.points()[static_cast<std::size_t>(fold.first)];
    const bool near_corner = (p.x <= 1.0 || p.x >= 39.0) && (p.y <= 1.0 || p.y >= 9.0);
    EXPECT_TRUE(near_corner) << p.x << " " << p.y;
  }
}

// The segment holding a progress is the one j with s_j <= r < s_j+1 (r the
// progress modulo the length), whatever the hint: on a track whose segments
// run from a millimetre to metres (many in one stretch of progress, none in
// another), at the points' own progress and either side of it, beyond the
// length, negative and not finite.
TEST(TrackSegments, SegmentAtIsTheSegmentHoldingTheProgressWhateverTheHint) {
  std::vector<TrackPoint> pts;
  for (int i = 0; i < 240; ++i) {
    // Crowded near a = 0: steps of about a millimetre there, metres elsewhere.
    const double u = static_cast<double>(i) / 240.0;
    const double a = 2.0 * kPi * (u * u * u);
    pts.push_back({20.0 * std::cos(a), 12.0 * std::sin(a), 0.5, 0.5});
  }
  const Track track(pts);
  const std::vector<double>& at = track.point_s();
  const double length = track.length();
  const auto holding = [&](double r) {
    for (std::size_t j = 0; j + 1 < at.size(); ++j) {
      if (at[j] <= r && r < at[j + 1]) return static_cast<std::int64_t>(j);
    }
    return std::int64_t{-1};
  };
  std::vector<double> progress = {-0.0, -length, 2.0 * length, 1e300, -1e-300,
                                  std::nextafter(length, 0.0), length,
                                  std::numeric_limits<double>::quiet_NaN(),
                                  std::numeric_limits<double>::infinity()};
  for (double p : at) {
    for (double q : {p, std::nextafter(p, -1.0), std::nextafter(p, 2.0 * length), p + length,
                     p - length}) {
      progress.push_back(q);
    }
  }
  for (int k = 0; k < 500; ++k) progress.push_back(length * (-1.0 + (0.0061 * k)));
  for (double p : progress) {
    double r = p - (length * std::floor(p / length));
    if (!(r < length) || !(r >= 0.0)) r = 0.0;
    const std::int64_t expected = holding(r);
    ASSERT_GE(expected, 0) << p;
    for (std::int64_t hint : {std::int64_t{-1}, expected, std::int64_t{0}, std::int64_t{239},
                              (expected + 1) % 240, std::int64_t{240}}) {
      ASSERT_EQ(track.segment_at(p, hint), expected) << p << " hint " << hint;
      ASSERT_EQ(std::bit_cast<std::uint64_t>(track.curvature_at(p, hint)),
                std::bit_cast<std::uint64_t>(track.curvature_at(p, -1)))
          << p << " hint " << hint;
    }
  }
}

// Within [-pi, pi) the remainder is the angle itself, to the bit (the
// formula's own answer there, taken without it); beyond, the formula's.
TEST(TrackAngles, RemainderOfAnAngleInRangeIsTheAngle) {
  std::vector<double> inside = {-kPi, -0.0, 0.0, std::numeric_limits<double>::denorm_min(),
                                -std::numeric_limits<double>::denorm_min(), 1.0, -3.0};
  double x = kPi;
  double y = -kPi;
  for (int k = 0; k < 64; ++k) {
    x = std::nextafter(x, 0.0);
    y = std::nextafter(y, 0.0);
    inside.push_back(x);
    inside.push_back(y);
  }
  for (double a : inside) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(tarsk::race::angle_remainder(a)),
              std::bit_cast<std::uint64_t>(a))
        << a;
  }
  EXPECT_EQ(tarsk::race::angle_remainder(kPi), -kPi);
  EXPECT_EQ(tarsk::race::angle_remainder(std::nextafter(-kPi, -4.0)), std::nextafter(kPi, 0.0));
  EXPECT_TRUE(std::isnan(tarsk::race::angle_remainder(std::numeric_limits<double>::quiet_NaN())));
}

TEST(TrackAngles, WrapAngleStaysInHalfOpenRange) {
  for (double x : {0.0, kPi, -kPi, 3.0 * kPi, -7.5, 1e6, -1e6, 2.0 * kPi}) {
    const double w = tarsk::race::angle_remainder(x);
    EXPECT_GE(w, -kPi) << x;
    EXPECT_LT(w, kPi) << x;
    EXPECT_NEAR(std::remainder(w - x, 2.0 * kPi), 0.0, 1e-9 * std::max(1.0, std::fabs(x))) << x;
  }
}

}  // namespace
