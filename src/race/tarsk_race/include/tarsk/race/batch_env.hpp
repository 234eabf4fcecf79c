#pragma once
// N cars on one track, stepped together: the native core of the Python
// package's race environments (single, vector and multi-agent).
//
// Each car is its own episode: its state, its projection onto the track (the
// previous one is the hint for the next), its lap timer, two seeded streams
// (sensor noise, random starts) and its trajectory hash. In a shared world
// the cars race each other and overlapping footprints end both episodes;
// otherwise they are independent copies of one environment.
//
// Observation of a car (float32), in this order:
//   vx, vy [m/s], yaw rate [rad/s], achieved steer angle [rad],
//   progress s / length [-], lateral offset [m] (left positive),
//   heading error [rad], curvature at each preview distance ahead [1/m],
//   then the ranges [m] when the sensor has beams.
// Every entry is clipped to the bounds obs_low() / obs_high(); a non-finite
// value reads 0 (and ends the episode).
//
// Reward of one step:
//   reward.progress * (progress along the centre line this step) [per m]
//   - reward.time * (step duration) [per s]
//   - reward.off_track when the step ends outside the track
//   - reward.collision when the step ends in contact with another car.
// terminated: outside the track, a non-finite state, or contact;
// truncated: the episode reached time_limit and was not terminated.
//
// step, step_all and the automatic reset allocate nothing (the lap timer
// aside, past its reserved laps) and throw nothing. The
// constructor, check_pose, reset, step and step_all hold the canonical
// floating-point environment (tarsk/sim/fp_env.hpp), as the simulation's
// runs do, and so do the constructors of Track and RangeSensor: a caller's
// rounding mode reaches no observation, reward or hash.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::race {

struct RewardSpec {
  double progress = 1.0;    // per metre of progress
  double time = 0.0;        // per second of the episode
  double off_track = 10.0;  // once, on leaving the track
  double collision = 10.0;  // once, on contact with another car
};

struct RaceConfig {
  Tier tier = Tier::L1_Bicycle;
  VehicleParams params;
  Integrator integrator = Integrator::kRK4;
  double dt = 0.001;             // model step [s]
  std::uint32_t substeps = 1;    // model steps per environment step
  double time_limit = 60.0;      // episode length before truncation [s]; 0: none
  bool normalised_actions = false;
  std::vector<double> preview{0.5, 1.0, 2.0, 4.0};  // curvature preview distances [m]
  RangeSensorSpec ranges;
  RewardSpec reward;
  bool random_start = false;     // start at a random progress and offset
  double start_speed = 0.0;      // [m/s] along the body x axis at reset
  std::size_t sectors = 3;
  bool hash_states = true;       // feed every car state into the car's hash
  bool shared_world = false;     // cars race each other (contact ends episodes)
  double footprint_length = 0.58;  // [m], centred on the CoG
  double footprint_width = 0.31;   // [m]
};

struct StartPose {
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double speed = 0.0;
};

// One step of one car.
struct StepOutcome {
  double reward = 0.0;
  bool terminated = false;
  bool truncated = false;
};

class BatchEnv {
 public:
  // Throws std::invalid_argument naming what config gets wrong.
  BatchEnv(std::shared_ptr<const Track> track, const RaceConfig& config, std::size_t cars);

  std::size_t size() const { return cars_.size(); }
  std::size_t obs_size() const { return obs_size_; }
  const RaceConfig& config() const { return config_; }
  const Track& track() const { return *track_; }
  const std::vector<float>& obs_low() const { return obs_low_; }
  const std::vector<float>& obs_high() const { return obs_high_; }
  // Bounds of the action: physical (steer [rad], accel [m/s^2]) or [-1, 1].
  double action_low(std::size_t k) const;
  double action_high(std::size_t k) const;
  std::uint64_t max_steps() const { return max_steps_; }
  double step_duration() const { return step_duration_; }

  // Seeds car i's streams: sensor noise from derive_seed(master, 0),
  // random starts from derive_seed(master, 1).
  void seed(std::size_t i, std::uint64_t master);
  // Empty when pose is a usable start for this track (finite, inside the
  // track), otherwise what is wrong with it.
  std::string check_pose(const StartPose& pose) const;
  // Starts car i's episode at pose (or the configured start when null) and
  // writes its observation. The pose must have passed check_pose.
  void reset(std::size_t i, const StartPose* pose, float* obs);

  // Steps car i alone (a shared world checks contact only in step_all).
  StepOutcome step(std::size_t i, double a0, double a1, float* obs);

  // Steps every car: actions holds size() pairs. A car whose episode ended
  // at its previous step is reset instead (its action unused, reward 0, not
  // terminated, not truncated) when autoreset is true; when false it is
  // left alone and its outputs are left unwritten. A car with active[i] ==
  // false (active may be null) is left alone likewise.
  void step_all(const double* actions, float* obs, double* rewards, bool* terminated,
                bool* truncated, bool autoreset, const bool* active);

  // Per-car readouts.
  const VehicleState& state(std::size_t i) const { return cars_[i].state; }
  const Projection& projection(std::size_t i) const { return cars_[i].proj; }
  const LapTimer& laps(std::size_t i) const { return cars_[i].lap; }
  std::uint64_t episode_steps(std::size_t i) const { return cars_[i].steps; }
  double episode_time(std::size_t i) const {
    return static_cast<double>(cars_[i].steps) * step_duration_;
  }
  bool done(std::size_t i) const { return cars_[i].done; }
  bool in_contact(std::size_t i) const { return cars_[i].contact; }
  std::uint64_t hash(std::size_t i) const { return cars_[i].hash.value(); }
  std::string hash_hex(std::size_t i) const { return cars_[i].hash.hex(); }

 private:
  struct Car {
    VehicleState state;
    Projection proj;
    LapTimer lap;
    sim::Rng sensor_rng{0};
    sim::Rng start_rng{0};
    sim::TrajectoryHash hash;
    std::uint64_t steps = 0;
    bool done = false;
    bool contact = false;
    explicit Car(const LapTimer& timer) : lap(timer) {}
  };

  DriveInput command(double a0, double a1) const;
  StepOutcome advance(Car& car, double a0, double a1, float* obs);
  void observe(Car& car, float* obs);
  bool footprints_overlap(const Car& a, const Car& b) const;

  std::shared_ptr<const Track> track_;
  RaceConfig config_;
  std::unique_ptr<VehicleModel> model_;
  RangeSensor sensor_;
  std::vector<Car> cars_;
  std::vector<float> obs_low_, obs_high_;
  std::vector<double> ranges_;  // scratch for one scan
  std::vector<char> stepped_;   // scratch: cars advanced by the current step_all
  std::size_t obs_size_ = 0;
  std::uint64_t max_steps_ = 0;
  double step_duration_ = 0.0;
};

}  // namespace tarsk::race
