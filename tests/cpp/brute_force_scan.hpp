#pragma once
// The reference a range scan must equal bit for bit: every beam against
// every boundary segment (left boundary, then right, each from point 0),
// with the per-beam formula written out plainly, keeping the first least
// hit under max_range.

#include <cstddef>
#include <vector>

#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>

namespace brute_force {

inline double ray(const tarsk::race::Track& t, double x, double y, double dx, double dy,
                  double max_range) {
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

// A scan without noise: beam k turned by the heading with the sensor's own
// sine and cosine of its angle (those of the build's maths, as the sensor
// takes them).
inline std::vector<double> scan(const tarsk::race::Track& t, const tarsk::race::RangeSensor& s,
                                const std::vector<double>& beam_cos,
                                const std::vector<double>& beam_sin, double x, double y,
                                double cos_yaw, double sin_yaw) {
  const auto& spec = s.spec();
  const double sx = x + spec.mount_x * cos_yaw;
  const double sy = y + spec.mount_x * sin_yaw;
  std::vector<double> out(spec.beams);
  for (std::size_t k = 0; k < spec.beams; ++k) {
    const double dx = cos_yaw * beam_cos[k] - sin_yaw * beam_sin[k];
    const double dy = sin_yaw * beam_cos[k] + cos_yaw * beam_sin[k];
    out[k] = ray(t, sx, sy, dx, dy, spec.max);
  }
  return out;
}

}  // namespace brute_force
