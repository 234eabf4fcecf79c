// The range scan against the brute-force reference, bit for bit: the
// shipped tracks, star-shaped tracks, tracks with folded boundaries and
// hand-made corner cases (a beam through a vertex, along a wall, grazing a
// corner, a wall at exactly max_range, the sensor on a boundary or at a
// vertex, outside the track, nowhere), for every beam count up to 4096.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <tarsk/libm.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/rng.hpp>

#include "brute_force_scan.hpp"
#include "race_fixtures.hpp"

namespace {

using race_fixtures::kPi;
using tarsk::race::RangeSensor;
using tarsk::race::RangeSensorSpec;
using tarsk::race::Track;
using tarsk::race::TrackPoint;

std::vector<TrackPoint> read_csv(const std::string& name) {
  const std::string dir = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
  std::ifstream in(dir + "/../../python/tarsk/tracks/" + name + ".csv");
  std::vector<TrackPoint> pts;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    TrackPoint p;
    char comma;
    row >> p.x >> comma >> p.y >> comma >> p.w_right >> comma >> p.w_left;
    pts.push_back(p);
  }
  return pts;
}

// A closed line whose radius is a few harmonics of the polar angle.
std::vector<TrackPoint> star(std::uint64_t seed, std::size_t n, double radius, double width) {
  tarsk::sim::Rng rng(seed);
  double amp[4], phase[4];
  for (int h = 0; h < 4; ++h) {
    amp[h] = rng.uniform(0.0, 0.08);
    phase[h] = rng.uniform(0.0, 2.0 * kPi);
  }
  std::vector<TrackPoint> pts;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(n);
    double r = 1.0;
    for (int h = 0; h < 4; ++h) r += amp[h] * std::cos((h + 2) * a + phase[h]);
    pts.push_back({radius * r * std::cos(a), radius * r * std::sin(a), width, width * 1.3});
  }
  return pts;
}

std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

struct Sensor {
  RangeSensor sensor;
  std::vector<double> cos, sin;
  explicit Sensor(const RangeSensorSpec& spec) : sensor(spec) {
    for (std::size_t k = 0; k < spec.beams; ++k) {
      const auto sc = tarsk::libm::sincos(sensor.beam_angle(k));
      cos.push_back(sc.cos);
      sin.push_back(sc.sin);
    }
  }
};

RangeSensorSpec spec_of(std::size_t beams, double fov, double max_range, double mount_x = 0.0) {
  RangeSensorSpec s;
  s.beams = beams;
  s.fov = fov;
  s.max = max_range;
  s.mount_x = mount_x;
  return s;
}

// Every beam of the scan from (x, y, heading (c, s)) equals the reference's
// bits; returns the number of beams that hit something.
int expect_same(const Track& track, const Sensor& s, double x, double y, double c, double sn,
                const std::string& where) {
  std::vector<double> got(s.sensor.spec().beams);
  tarsk::sim::Rng rng(0);
  s.sensor.scan(track, x, y, c, sn, rng, got.data());
  const auto want = brute_force::scan(track, s.sensor, s.cos, s.sin, x, y, c, sn);
  int hits = 0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    if (bits(got[k]) != bits(want[k])) {
      ADD_FAILURE() << where << " beam " << k << ": " << got[k] << " vs " << want[k];
      return hits;
    }
    hits += want[k] < s.sensor.spec().max;
  }
  return hits;
}

struct RandomCase {
  const char* name;
  std::vector<TrackPoint> (*points)();
};

class ScanEqualsBruteForce : public ::testing::TestWithParam<RandomCase> {};

TEST_P(ScanEqualsBruteForce, FromRandomPosesInsideOnAndOutsideTheTrack) {
  const Track track(GetParam().points());
  const Sensor sensors[] = {
      Sensor(spec_of(1080, 4.71238898038469, 10.0)),
      // Out to 30 m, where walls beyond the nearer ones are left out.
      Sensor(spec_of(1080, 4.71238898038469, 30.0)),
      Sensor(spec_of(64, 2.0 * kPi, 30.0, 0.3)),
      Sensor(spec_of(4096, 2.0 * kPi, 5.0)),
      Sensor(spec_of(7, 0.5, 100.0)),
      Sensor(spec_of(1, 0.0, 8.0)),
      // Half a turn, the least field of view with a wedge behind it that
      // the search leaves out, and a little more.
      Sensor(spec_of(181, kPi, 20.0)),
      Sensor(spec_of(333, 3.5, 15.0, -0.2)),
  };
  constexpr int kSensors = static_cast<int>(std::size(sensors));
  tarsk::sim::Rng rng(17);
  int hits = 0;
  for (int k = 0; k < 30 * kSensors; ++k) {
    // Around the centre line, mostly on the track, some beyond it.
    const auto pose = track.pose_at(rng.uniform(0.0, track.length()));
    const double off = rng.uniform(-1.6, 1.6) * track.max_half_width();
    const double x = pose.x - std::sin(pose.heading) * off;
    const double y = pose.y + std::cos(pose.heading) * off;
    const double yaw = pose.heading + rng.uniform(-0.6, 0.6) + (k % 7 == 0 ? kPi : 0.0);
    const auto sc = tarsk::libm::sincos(yaw);
    const Sensor& s = sensors[k % kSensors];
    hits += expect_same(track, s, x, y, sc.cos, sc.sin, std::to_string(k));
  }
  EXPECT_GT(hits, 10000);  // the scans saw walls
}

INSTANTIATE_TEST_SUITE_P(
    Tracks, ScanEqualsBruteForce,
    ::testing::Values(RandomCase{"aurora", [] { return read_csv("aurora"); }},
                      RandomCase{"basalt", [] { return read_csv("basalt"); }},
                      RandomCase{"cinder", [] { return read_csv("cinder"); }},
                      RandomCase{"star", [] { return star(5, 900, 25.0, 1.0); }},
                      RandomCase{"coarse_star", [] { return star(9, 60, 12.0, 1.4); }},
                      // Square corners with folded inner boundaries.
                      RandomCase{"folded_rectangle",
                                 [] { return race_fixtures::rectangle(40.0, 10.0, 0.5, 1.0, 1.0); }}),
    [](const ::testing::TestParamInfo<RandomCase>& info) { return std::string(info.param.name); });

TEST(ScanCornerCases, AxisAlignedWallsVerticesAndTheSensorOnABoundary) {
  // Rectangle 40 x 10, a point every metre, half widths 1: walls on the
  // lines y = -1, 1, 9, 11 and x = -1, 1, 39, 41, corners on whole numbers
  // and on the bisectors.
  const Track track(race_fixtures::rectangle(40.0, 10.0, 1.0, 1.0, 1.0));
  const Sensor odd(spec_of(3, 2.0, 10.0));        // beam 1 straight ahead, exactly
  const Sensor fan(spec_of(1081, 2.0 * kPi, 1.0));  // walls at exactly max_range
  const Sensor wide(spec_of(1080, 4.71238898038469, 50.0));
  struct Pose {
    const char* what;
    double x, y, yaw;
  };
  const Pose poses[] = {
      {"along the straight, beams parallel to the walls", 20.0, 0.0, 0.0},
      {"walls at exactly max_range", 10.0, 0.0, kPi / 2.0},
      {"on the right wall", 12.0, -1.0, 0.0},
      {"on a right-wall vertex", 12.0, -1.0, kPi / 4.0},
      {"on the extended line of a far wall", 0.0, 1.0, 0.0},
      {"beam through a corner's vertex", 20.0, 0.0, std::atan2(-1.0, 20.0)},
      {"grazing the outer corner", 20.0, 0.0, std::atan2(-1.0, 21.0)},
      {"outside the track", 20.0, -5.0, kPi / 2.0},
      {"far away: nothing in range", 500.0, 500.0, 0.3},
      {"inside the infield", 20.0, 5.0, 1.0},
  };
  for (const Pose& p : poses) {
    for (const Sensor* s : {&odd, &fan, &wide}) {
      const auto sc = tarsk::libm::sincos(p.yaw);
      expect_same(track, *s, p.x, p.y, sc.cos, sc.sin, p.what);
      // Headings given exactly, as a caller may: (1, 0), (0, 1), (-1, 0).
      expect_same(track, *s, p.x, p.y, 1.0, 0.0, p.what);
      expect_same(track, *s, p.x, p.y, 0.0, 1.0, p.what);
      expect_same(track, *s, p.x, p.y, -1.0, 0.0, p.what);
    }
  }
  // Sideways from the centre line the walls are 1 m away, exactly
  // max_range for `fan`; ahead, the outer wall beyond the corner is out of
  // reach for `odd`.
  std::vector<double> out(1081);
  tarsk::sim::Rng rng(0);
  odd.sensor.scan(track, 20.0, 0.0, 1.0, 0.0, rng, out.data());
  EXPECT_NEAR(out[0], 1.0 / std::sin(1.0), 1e-12);  // the right wall, 1 rad to the right
  EXPECT_EQ(out[1], 10.0);
  fan.sensor.scan(track, 20.0, 0.0, 1.0, 0.0, rng, out.data());
  EXPECT_EQ(out[270], 1.0);
}

TEST(ScanCornerCases, SensorNextToVerticesAndOnTheLinesOfSegments) {
  // Where the search's shortcuts give way to trying every beam: the sensor
  // at a boundary vertex or a hair from it, and on (or a hair off) the line
  // through a boundary segment, inside the segment and beyond its ends.
  const Track track(star(21, 300, 15.0, 1.2));
  const Sensor sensors[] = {Sensor(spec_of(1080, 4.71238898038469, 10.0)),
                            Sensor(spec_of(4096, 2.0 * kPi, 6.0))};
  tarsk::sim::Rng rng(5);
  const auto& lx = track.left_x();
  const auto& ly = track.left_y();
  const std::size_t n = track.size();
  int k = 0;
  for (double offset : {0.0, 1e-15, 1e-12, 1e-9, 1e-6, 1e-3}) {
    for (int trial = 0; trial < 12; ++trial, ++k) {
      const auto i = static_cast<std::size_t>(rng.uniform() * static_cast<double>(n));
      const std::size_t j = (i + 1) % n;
      const double a = rng.uniform(-kPi, kPi);
      const double ex = lx[j] - lx[i], ey = ly[j] - ly[i];
      const double along = trial % 3 == 0 ? 0.0 : (trial % 3 == 1 ? 0.37 : -1.6);
      const double x = lx[i] + along * ex + offset * std::cos(a);
      const double y = ly[i] + along * ey + offset * std::sin(a);
      // Headings along the segment, across it, and anywhere.
      const double yaw = trial % 4 == 0 ? std::atan2(ey, ex) : rng.uniform(-kPi, kPi);
      const auto sc = tarsk::libm::sincos(yaw);
      expect_same(track, sensors[k % 2], x, y, sc.cos, sc.sin,
                  "offset " + std::to_string(offset) + " trial " + std::to_string(trial));
    }
  }
}

TEST(ScanCornerCases, NonFiniteOrOddInputsGiveMaxRangeOrTheReference) {
  const Track track(race_fixtures::circle(10.0, 300, 1.0, 1.0));
  const Sensor s(spec_of(360, 2.0 * kPi, 5.0));
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Odd {
    const char* what;
    double x, y, c, sn;
  };
  const Odd cases[] = {
      {"nan x", nan, 0.0, 1.0, 0.0},          {"infinite y", 10.0, inf, 1.0, 0.0},
      {"nan heading", 10.0, 0.0, nan, 0.0},   {"zero heading", 10.0, 0.0, 0.0, 0.0},
      {"heading of length 2", 10.0, 0.0, 2.0, 0.0},
      {"heading of length 0.5", 10.0, 0.0, 0.3, 0.4},
  };
  for (const Odd& c : cases) expect_same(track, s, c.x, c.y, c.c, c.sn, c.what);
  // A field of view of zero: every beam straight ahead.
  const Sensor narrow(spec_of(5, 0.0, 5.0));
  expect_same(track, narrow, 10.0, 0.0, 0.0, 1.0, "fov 0");
}

TEST(ScanNoise, DrawsFromTheGivenStreamAfterTheExactRanges) {
  const Track track(race_fixtures::circle(10.0, 300, 1.0, 1.0));
  RangeSensorSpec spec = spec_of(200, 4.0, 3.0);
  spec.noise = 0.4;
  const Sensor s(spec);
  std::vector<double> got(200);
  tarsk::sim::Rng rng(99);
  s.sensor.scan(track, 10.0, 0.2, 0.0, 1.0, rng, got.data());
  const auto exact = brute_force::scan(track, s.sensor, s.cos, s.sin, 10.0, 0.2, 0.0, 1.0);
  tarsk::sim::Rng same(99);
  for (std::size_t k = 0; k < 200; ++k) {
    double r = exact[k] + 0.4 * same.normal();
    r = r < 0.0 ? 0.0 : (r > 3.0 ? 3.0 : r);
    EXPECT_EQ(bits(got[k]), bits(r)) << k;
  }
  EXPECT_EQ(rng.state(), same.state());
}

TEST(ScanLimits, UpTo4096Beams) {
  EXPECT_EQ(tarsk::race::validate(spec_of(4096, 1.0, 1.0)), nullptr);
  EXPECT_STREQ(tarsk::race::validate(spec_of(4097, 1.0, 1.0)), "range sensor: at most 4096 beams");
  EXPECT_THROW(RangeSensor(spec_of(4097, 1.0, 1.0)), std::invalid_argument);
}

}  // namespace
