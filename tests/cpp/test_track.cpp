// Track geometry against analytic answers: projection on a circle and on a
// straight, the hinted search against the full one, inside/outside, ray
// casting against a brute-force scan, and refused centre lines.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include <tarsk/race/track.hpp>
#include <tarsk/sim/rng.hpp>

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

// Nearest hit over every boundary segment, written out plainly.
double brute_force_ray(const Track& t, double x, double y, double dx, double dy, double max_range) {
  double best = max_range;
  const std::size_t n = t.size();
  for (int side = 0; side < 2; ++side) {
    const auto& xs = side == 0 ? t.left_x() : t.right_x();
    const auto& ys = side == 0 ? t.left_y() : t.right_y();
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t j = (i + 1) % n;
      const double ex = xs[j] - xs[i], ey = ys[j] - ys[i];
      const double denom = dx * ey - dy * ex;
      if (denom == 0.0) continue;
      const double wx = xs[i] - x, wy = ys[i] - y;
      const double tt = (wx * ey - wy * ex) / denom;
      const double u = (wx * dy - wy * dx) / denom;
      if (tt >= 0.0 && u >= 0.0 && u <= 1.0 && tt < best) best = tt;
    }
  }
  return best;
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
  };
  for (const Case& c : cases) {
    const auto problem = tarsk::race::check_track(c.points);
    ASSERT_TRUE(problem.has_value()) << c.message;
    EXPECT_EQ(problem->index, c.index) << c.message;
    EXPECT_NE(problem->message.find(c.message), std::string::npos) << problem->message;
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

TEST(TrackAngles, WrapAngleStaysInHalfOpenRange) {
  for (double x : {0.0, kPi, -kPi, 3.0 * kPi, -7.5, 1e6, -1e6, 2.0 * kPi}) {
    const double w = tarsk::race::wrap_angle(x);
    EXPECT_GE(w, -kPi) << x;
    EXPECT_LT(w, kPi) << x;
    EXPECT_NEAR(std::remainder(w - x, 2.0 * kPi), 0.0, 1e-9 * std::max(1.0, std::fabs(x))) << x;
  }
}

}  // namespace
