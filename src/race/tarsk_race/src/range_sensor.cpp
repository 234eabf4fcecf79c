#include <tarsk/race/range_sensor.hpp>

#include <cmath>

#include <stdexcept>

#include <tarsk/libm.hpp>
#include <tarsk/race/beam_fill.hpp>
#include <tarsk/sim/fp_env.hpp>

namespace tarsk::race {

const char* validate(const RangeSensorSpec& spec) {
  static_assert(kMaxBeams == 4096, "the message names the limit");
  if (spec.beams > kMaxBeams) return "range sensor: at most 4096 beams";
  if (!(spec.fov >= 0.0) || !(spec.fov <= 6.283185307179586)) {
    return "range sensor: fov must be in [0, 2 pi]";
  }
  if (!(spec.max > 0.0) || !std::isfinite(spec.max)) {
    return "range sensor: max must be positive and finite";
  }
  if (!(spec.noise >= 0.0) || !std::isfinite(spec.noise)) {
    return "range sensor: noise must be non-negative and finite";
  }
  if (!std::isfinite(spec.mount_x)) return "range sensor: mount_x must be finite";
  return nullptr;
}

RangeSensor::RangeSensor(const RangeSensorSpec& spec) : spec_(spec) {
  const sim::CanonicalFpEnv fp_env;
  if (const char* problem = validate(spec)) throw std::invalid_argument(problem);
  cos_.resize(spec_.beams);
  sin_.resize(spec_.beams);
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

BeamFan RangeSensor::fan() const {
  BeamFan fan;
  fan.beams = spec_.beams;
  fan.cos = cos_.data();
  fan.sin = sin_.data();
  fan.first_angle = beam_angle(0);
  fan.step = spec_.beams < 2 ? 0.0 : spec_.fov / static_cast<double>(spec_.beams - 1);
  fan.max_range = spec_.max;
  return fan;
}

void RangeSensor::scan(const Track& track, double x, double y, double cos_yaw, double sin_yaw,
                       sim::Rng& rng, double* out) const {
  const double sx = x + (spec_.mount_x * cos_yaw);
  const double sy = y + (spec_.mount_x * sin_yaw);
  fill_beams(track, fan(), sx, sy, cos_yaw, sin_yaw, out);
  if (spec_.noise > 0.0) {
    for (std::size_t k = 0; k < spec_.beams; ++k) {
      double r = out[k] + (spec_.noise * rng.normal());
      r = r < 0.0 ? 0.0 : (r > spec_.max ? spec_.max : r);
      out[k] = r;
    }
  }
}

}  // namespace tarsk::race
