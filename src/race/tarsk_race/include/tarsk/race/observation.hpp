#pragma once
// The observation of one car on a track, as the race environments give it,
// for any car: one stepped by the environments, a run's agent, or a car
// driven by a controller process.
//
// Layout (float32): the terms RaceConfig::obs_terms selects, in this order:
//   vx, vy [m/s]                       within +-(2 v_max + 10)
//   yaw rate [rad/s]                   within +-50
//   achieved steer angle [rad]         within +-2 steer_max
//   progress s / length [-]            within [0, 1]
//   lateral offset [m] (left positive) within +-kMaxLateral
//   heading error [rad]                within +-pi
//   half widths left, right [m]        within [0, kMaxHalfWidth]
//   curvature at each preview distance ahead [1/m]  within +-kMaxCurvature
//   the ranges [m] when the sensor has beams        within [0, ranges.max]
//   for each of the `opponents` nearest other live cars (a shared world),
//   nearest first: present (1; an empty slot is all 0), their position in
//   the car's body frame x, y [m] within +-kMaxOpponentRange, their yaw
//   minus the car's [rad] within +-pi, their vx minus the car's [m/s]
// In a shared world with ranges_see_cars, a beam stops at the nearest other
// car's footprint when that is nearer than the boundary it meets (the
// sensor's noise is on the boundary's distance; a car is seen exactly).
// The bounds depend on the car and the options, never on the track, so one
// policy runs on any track. Every entry is clipped to its bounds; a
// non-finite value reads 0. With obs_noise > 0 each entry but the ranges
// gets Gaussian noise from the car's sensor stream before clipping (drawn
// in layout order, before the scan's own noise).

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include <tarsk/race/race_config.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/state.hpp>

namespace tarsk::race {

inline constexpr double kMaxLateral = 10.0;    // [m]
inline constexpr double kMaxHalfWidth = 10.0;  // [m]
inline constexpr double kMaxCurvature = 4.0;   // [1/m]: a 0.25 m radius
inline constexpr double kMaxOpponentRange = 20.0;  // [m]
inline constexpr std::size_t kMaxOpponents = 8;

// Another car as the observation sees it.
struct OtherCar {
  double x = 0.0, y = 0.0, yaw = 0.0, vx = 0.0;
  bool live = false;  // on the track, in its episode
};

// True when every state entry the observation reads is finite.
bool finite_state(const VehicleState& s);

class Observation {
 public:
  // Throws std::invalid_argument for a range sensor the sensor refuses.
  Observation(const Track& track, const RaceConfig& config);

  std::size_t size() const { return low_.size(); }
  const std::vector<float>& low() const { return low_; }
  const std::vector<float>& high() const { return high_; }
  std::size_t beams() const { return ranges_.size(); }

  // Writes the observation of state s, whose projection onto track is p, to
  // obs (size() entries). Scans draw their noise from rng. `others` are the
  // world's cars (the observed car itself at index self, skipped); empty
  // outside a shared world. Allocates nothing.
  void write(const Track& track, const VehicleState& s, const Projection& p, sim::Rng& rng,
             float* obs, std::span<const OtherCar> others = {}, std::size_t self = 0);

 private:
  void write_opponents(const VehicleState& s, float* obs, const float* lo, const float* hi,
                       std::span<const OtherCar> others, std::size_t self);

  std::vector<double> preview_;
  std::uint32_t terms_;
  double noise_;
  RangeSensor sensor_;
  std::vector<float> low_, high_;
  std::vector<double> values_;  // scratch: the entries before the ranges
  std::vector<double> ranges_;  // scratch for one scan
  std::size_t opponents_ = 0;
  bool see_cars_ = false;
  double half_length_ = 0.0, half_width_ = 0.0, mount_x_ = 0.0;
  std::vector<std::pair<double, std::size_t>> nearest_;  // scratch: distance^2, car
};

// The observation of one car that is stepped elsewhere: keeps the car's
// projection (the hint for the next) and its sensor noise stream, as a
// race environment keeps them for its own cars.
class Observer {
 public:
  Observer(std::shared_ptr<const Track> track, const RaceConfig& config);

  const Observation& layout() const { return observation_; }
  const Track& track() const { return *track_; }
  const Projection& projection() const { return proj_; }
  // Sensor noise stream from derive_seed(master, 0), as BatchEnv::seed.
  void seed(std::uint64_t master);
  // Projects s from scratch and writes its observation.
  void reset(const VehicleState& s, float* obs);
  // Projects s from the previous projection (as after an environment step:
  // a non-finite state keeps the previous projection) and writes its
  // observation.
  void observe(const VehicleState& s, float* obs);

 private:
  std::shared_ptr<const Track> track_;
  Observation observation_;
  Projection proj_;
  sim::Rng rng_{0};
};

}  // namespace tarsk::race
