#include <tarsk/race/range_sensor.hpp>

#include <cmath>

#include <tarsk/libm.hpp>
#include <tarsk/sim/fp_env.hpp>
#include <stdexcept>

namespace tarsk::race {

const char* validate(const RangeSensorSpec& spec) {
  if (spec.beams > 1024) return "range sensor: at most 1024 beams";
  if (!(spec.fov >= 0.0) || !(spec.fov <= 6.283185307179586)) {
    return "range sensor: fov must be in [0, 2 pi]";
  }
  if (!(spec.max_range > 0.0) || !std::isfinite(spec.max_range)) {
    return "range sensor: max_range must be positive and finite";
  }
  if (!(spec.noise_std >= 0.0) || !std::isfinite(spec.noise_std)) {
    return "range sensor: noise_std must be non-negative and finite";
  }
  if (!std::isfinite(spec.mount_x)) return "range sensor: mount_x must be finite";
  return nullptr;
}

RangeSensor::RangeSensor(const RangeSensorSpec& spec) : spec_(spec), cos_{}, sin_{} {
  const sim::CanonicalFpEnv fp_env;
  if (const char* problem = validate(spec)) throw std::invalid_argument(problem);
  for (std::size_t k = 0; k < spec_.beams; ++k) {
    const double a = beam_angle(k);
    const maths::SinCos beam = libm::sincos(a);
    cos_[k] = beam.cos;
    sin_[k] = beam.sin;
  }
}

double RangeSensor::beam_angle(std::size_t k) const {
  if (spec_.beams < 2) return 0.0;
  const double step = spec_.fov / static_cast<double>(spec_.beams - 1);
  return (spec_.fov * -0.5) + (static_cast<double>(k) * step);
}

void RangeSensor::scan(const Track& track, double x, double y, double cos_yaw, double sin_yaw,
                       sim::Rng& rng, double* out) const {
  const double sx = x + (spec_.mount_x * cos_yaw);
  const double sy = y + (spec_.mount_x * sin_yaw);
  for (std::size_t k = 0; k < spec_.beams; ++k) {
    const double dx = (cos_yaw * cos_[k]) - (sin_yaw * sin_[k]);
    const double dy = (sin_yaw * cos_[k]) + (cos_yaw * sin_[k]);
    double r = track.cast_ray(sx, sy, dx, dy, spec_.max_range);
    if (spec_.noise_std > 0.0) {
      r = r + (spec_.noise_std * rng.normal());
      r = r < 0.0 ? 0.0 : (r > spec_.max_range ? spec_.max_range : r);
    }
    out[k] = r;
  }
}

}  // namespace tarsk::race
