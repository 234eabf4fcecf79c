// Cars in a range scan: cutting the ranges by a footprint, trying only the
// beams near it, against trying every beam, bit for bit.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <tarsk/race/footprint_beams.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/sim/rng.hpp>

namespace tarsk::race {
namespace {

constexpr double kPi = 3.141592653589793;

// A sensor's beams as the observation spreads them.
struct Fan {
  RangeSensor sensor;
  BeamFan fan;
  explicit Fan(std::size_t beams, double fov, double max = 10.0)
      : sensor([&] {
          RangeSensorSpec s;
          s.beams = beams;
          s.fov = fov;
          s.max = max;
          return s;
        }()) {
    for (std::size_t k = 0; k < beams; ++k) {
      cos_.push_back(std::cos(sensor.beam_angle(k)));
      sin_.push_back(std::sin(sensor.beam_angle(k)));
    }
    fan.beams = beams;
    fan.cos = cos_.data();
    fan.sin = sin_.data();
    fan.first_angle = sensor.beam_angle(0);
    fan.step = beams < 2 ? 0.0 : fov / static_cast<double>(beams - 1);
    fan.max_range = max;
  }
  std::vector<double> cos_, sin_;
};

// Every beam tried, as the cut must equal.
void cut_every_beam(const BeamFan& fan, double ox, double oy, double c, double s,
                    const Footprint& f, double* ranges) {
  for (std::size_t k = 0; k < fan.beams; ++k) {
    const double dx = (c * fan.cos[k]) - (s * fan.sin[k]);
    const double dy = (s * fan.cos[k]) + (c * fan.sin[k]);
    const double d = ray_to_footprint(ox, oy, dx, dy, f);
    if (d < ranges[k]) ranges[k] = d;
  }
}

// The cut against every beam from ranges (a copy each); the number of
// beams the footprint cut.
std::size_t expect_same(const Fan& fan, double ox, double oy, double yaw, const Footprint& f,
                        const std::vector<double>& ranges, const char* what) {
  std::vector<double> want = ranges, got = ranges;
  const double c = std::cos(yaw), s = std::sin(yaw);
  cut_every_beam(fan.fan, ox, oy, c, s, f, want.data());
  cut_by_footprint(fan.fan, ox, oy, c, s, f, got.data());
  std::size_t cut = 0;
  for (std::size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(got[k]), std::bit_cast<std::uint64_t>(want[k]))
        << what << ": beam " << k << " of " << want.size() << ", " << got[k] << " against "
        << want[k];
    cut += static_cast<std::size_t>(want[k] != ranges[k]);
  }
  return cut;
}

Footprint car_at(double x, double y, double yaw) {
  return {x, y, std::cos(yaw), std::sin(yaw), 0.25, 0.1};
}

// Hand-placed cars: where the arc meets the ends of the fan, wraps round a
// full circle, holds the sensor, or lies out of reach; each row says
// whether the car must cut some beams or none.
TEST(FootprintBeams, PlacedCarsCutWhatEveryBeamCuts) {
  struct Case {
    const char* what;
    std::size_t beams;
    double fov, x, y, car_yaw;
    int cut;  // 0: none, -1: some
  };
  const Case cases[] = {
      {"ahead", 1080, 1.5 * kPi, 2.0, 0.0, 0.3, -1},
      {"beside, left", 1080, 1.5 * kPi, 0.0, 1.5, 1.0, -1},
      {"behind, in the blind wedge", 1080, 1.5 * kPi, -2.0, 0.0, 0.0, 0},
      {"at the fan's left edge", 1080, 1.5 * kPi, -1.5, 1.5, 0.7, -1},
      {"at the fan's right edge", 1080, 1.5 * kPi, -1.5, -1.5, -0.7, -1},
      {"straight behind, full circle (the seam)", 1080, 2.0 * kPi, -1.0, 0.0, 0.2, -1},
      {"just off the seam, full circle", 720, 2.0 * kPi, -1.0, 0.05, 1.2, -1},
      {"over the sensor", 1080, 1.5 * kPi, 0.1, 0.05, 0.4, -1},
      {"touching the sensor", 1080, 1.5 * kPi, 0.3, 0.0, 0.0, -1},
      {"just within max range", 1080, 1.5 * kPi, 10.2, 0.0, 0.0, -1},
      {"beyond max range", 1080, 1.5 * kPi, 10.5, 0.0, 0.0, 0},
      {"far beyond max range", 64, 1.5 * kPi, 1e6, -3e5, 0.0, 0},
      {"one beam", 1, 0.0, 2.0, 0.0, 0.0, -1},
      {"two beams", 2, kPi, 0.0, -3.0, 0.0, -1},
      {"no spread", 16, 0.0, 3.0, 0.0, 0.0, -1},
      {"4096 beams, close", 4096, 2.0 * kPi, 0.6, -0.4, 2.0, -1},
  };
  // A footprint heading off the unit circle stretches the rectangle past
  // the circle about its centre: every beam is tried.
  {
    const Fan fan(1080, 1.5 * kPi);
    Footprint f = car_at(0.0, 1.2, 0.0);
    f.cos_yaw = 0.2;
    f.sin_yaw = 0.1;
    EXPECT_GT(expect_same(fan, 0.0, 0.0, 0.0, f, std::vector<double>(1080, 10.0), "stretched"),
              0u);
  }
  for (const Case& c : cases) {
    const Fan fan(c.beams, c.fov);
    const std::vector<double> ranges(c.beams, 10.0);
    const std::size_t cut = expect_same(fan, 0.0, 0.0, 0.0, car_at(c.x, c.y, c.car_yaw), ranges,
                                        c.what);
    if (c.cut == 0) {
      EXPECT_EQ(cut, 0u) << c.what;
    } else {
      EXPECT_GT(cut, 0u) << c.what;
    }
  }
}

// Seeded random sensors and cars, near and far, on fans of every shape; the
// ranges start as a scan leaves them (walls nearer than max on some beams,
// NaN on one).
TEST(FootprintBeams, RandomCarsCutWhatEveryBeamCuts) {
  sim::Rng rng(20261216);
  std::size_t cut = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const std::size_t beams = 1 + static_cast<std::size_t>(rng.uniform() * 1200.0);
    const double fov = rng.uniform() < 0.2 ? 2.0 * kPi : rng.uniform() * 2.0 * kPi;
    const Fan fan(beams, fov, 8.0);
    const double ox = rng.uniform(-50.0, 50.0), oy = rng.uniform(-50.0, 50.0);
    const double yaw = rng.uniform(-kPi, kPi);
    const double reach = rng.uniform() < 0.5 ? 3.0 : 12.0;
    const double car_yaw = rng.uniform(-kPi, kPi);
    const Footprint f{ox + rng.uniform(-reach, reach), oy + rng.uniform(-reach, reach),
                      std::cos(car_yaw), std::sin(car_yaw), rng.uniform(0.05, 0.4),
                      rng.uniform(0.05, 0.2)};
    std::vector<double> ranges(beams);
    for (double& r : ranges) r = rng.uniform() < 0.5 ? 8.0 : rng.uniform(0.0, 8.0);
    ranges[beams / 2] = std::numeric_limits<double>::quiet_NaN();
    cut += expect_same(fan, ox, oy, yaw, f, ranges, "random");
  }
  EXPECT_GT(cut, 1000u) << "the cars must be seen often enough for the comparison to count";
}

}  // namespace
}  // namespace tarsk::race
