#pragma once
// A planar range sensor: N beams spread evenly over a field of view,
// centred on the car's heading and mounted mount_x ahead of the centre of
// gravity, each returning the distance to the nearest track boundary (or
// max), plus seeded Gaussian noise drawn from the car's own stream,
// clipped to [0, max]. The race options set these fields as range_<field>
// (range_fov, range_max, range_noise, range_mount_x) and beams as ranges.

#include <cstddef>
#include <vector>

#include <tarsk/race/beam_fill.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/rng.hpp>

namespace tarsk::race {

// Most beams a sensor may have.
inline constexpr std::size_t kMaxBeams = 4096;

struct RangeSensorSpec {
  std::size_t beams = 0;       // 0: no sensor
  double fov = 4.71238898038469;  // field of view [rad] (270 degrees)
  double max = 10.0;           // longest range a beam reads [m]
  double noise = 0.0;          // standard deviation of the added noise [m]
  double mount_x = 0.0;        // sensor ahead of the CoG along the body x axis [m]
};

// Null when spec is usable, otherwise a static message.
const char* validate(const RangeSensorSpec& spec);

// Beam k points at yaw + angle(k): angle(k) = -fov / 2 + k fov / (beams - 1),
// or 0 for a single beam. Angles are the car's precomputed sines and cosines
// of these offsets, so a scan makes no trigonometric call per beam.
class RangeSensor {
 public:
  explicit RangeSensor(const RangeSensorSpec& spec);  // throws std::invalid_argument

  const RangeSensorSpec& spec() const { return spec_; }
  double beam_angle(std::size_t k) const;
  // The beams as the scan spreads them (pointing into this sensor's tables).
  BeamFan fan() const;

  // Writes spec().beams ranges to out. cos_yaw and sin_yaw are those of the
  // car's heading. Each beam's range is what Track::cast_ray's formula gives
  // against every boundary segment, found by filling the beams segment by
  // segment (tarsk/race/beam_fill.hpp). Draws beams normal variates from
  // rng when noise > 0, none otherwise, beam 0 first. Allocates nothing.
  void scan(const Track& track, double x, double y, double cos_yaw, double sin_yaw,
            sim::Rng& rng, double* out) const;

 private:
  RangeSensorSpec spec_;
  std::vector<double> cos_;
  std::vector<double> sin_;
};

}  // namespace tarsk::race
