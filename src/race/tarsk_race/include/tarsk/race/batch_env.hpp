#pragma once
// N cars on one track, stepped together: the native core of the Python
// package's race environments (single, vector and multi-agent).
//
// The independent-episodes front door onto a sim::Fleet (tarsk/sim/fleet.hpp),
// which owns the cars' shared model, states, step counts (the episode's
// steps) and trajectory hashes, and steps them: substeps model steps of dt
// per environment step, no diagnostics. Each car is its own episode: besides
// what the fleet keeps, its projection onto the track (the previous one is
// the hint for the next), its lap timer and two seeded streams (sensor noise,
// random starts). A car's hash takes its start state at every reset and its
// state after every environment step, across episodes. In a shared world
// the cars race each other and overlapping footprints end both episodes;
// otherwise they are independent copies of one environment.
//
// Observation of a car: see observation.hpp. Every entry is clipped to its
// bounds; a non-finite state ends the episode.
//
// Reward of one step:
//   reward.progress * (progress along the centre line this step) [per m]
//   - reward.time * (step duration) [per s]
//   - reward.off_track when the step ends outside the track
//   - reward.collision when the step ends in contact with another car.
// terminated: outside the track, a non-finite state, or contact;
// truncated: the episode reached time_limit and was not terminated.
//
// Recording (off by default; set_recording): each car keeps the state its
// episode started from and the command it received at every step of the
// episode, and the previous episode's record when a new one starts; enough
// to replay the episode through a Simulation.
//
// step, step_all and the automatic reset allocate nothing (the lap timer
// aside, past its reserved laps) and throw nothing. The
// constructor, check_pose, reset, step and step_all hold the canonical
// floating-point environment (tarsk/sim/fp_env.hpp), as the simulation's
// runs do, and so do the constructors of Track and RangeSensor: a caller's
// rounding mode reaches no observation, reward or hash.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/observation.hpp>
#include <tarsk/race/race_config.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/worker_pool.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/car_observer.hpp>
#include <tarsk/sim/fleet.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::race {

struct StartPose {
  double x = 0.0;
  double y = 0.0;
  double yaw = 0.0;
  double speed = 0.0;
  // Progress [m] at which the car's lap timing starts (a start-grid slot's
  // own progress: 0 on the line, negative behind it); NaN: the projected
  // progress of (x, y).
  double progress = std::numeric_limits<double>::quiet_NaN();
};

// What a car's episode was driven with, for replaying it elsewhere.
struct EpisodeRecord {
  VehicleState start;      // the state the episode started from
  double start_progress = 0.0;  // the lap timer's starting progress [m]
  std::uint64_t seed = 0;  // the car's master seed when the episode started
  std::vector<DriveInput> commands;  // one per environment step, as received
  bool ended = false;      // terminated or truncated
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
  const std::vector<float>& obs_low() const { return observation_.low(); }
  const std::vector<float>& obs_high() const { return observation_.high(); }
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
  // Starts every car's episode (poses[i], or the configured start when
  // poses or poses[i] is null), then writes every observation (size() rows):
  // in a shared world each sees the others at their start.
  void reset_cars(const StartPose* const* poses, float* obs);

  // Steps car i alone (a shared world checks contact only in step_all).
  StepOutcome step(std::size_t i, double a0, double a1, float* obs);

  // Steps every car: actions holds size() pairs. A car whose episode ended
  // at its previous step is reset instead (its action unused, reward 0, not
  // terminated, not truncated) when autoreset is true; when false it is
  // left alone and its outputs are left unwritten. A car with active[i] ==
  // false (active may be null) is left alone likewise.
  void step_all(const double* actions, float* obs, double* rewards, bool* terminated,
                bool* truncated, bool autoreset, const bool* active);

  // Threads step_all spreads the cars over (1: the calling thread alone);
  // the results are the same on any number. Starts or stops worker threads.
  void set_threads(std::size_t threads);
  std::size_t threads() const { return pool_ ? pool_->size() : 1; }

  // Per-car readouts.
  const VehicleState& state(std::size_t i) const { return fleet_.state(i); }
  const Projection& projection(std::size_t i) const { return cars_[i].proj; }
  const LapTimer& laps(std::size_t i) const { return cars_[i].lap; }
  std::uint64_t episode_steps(std::size_t i) const { return fleet_.steps(i); }
  double episode_time(std::size_t i) const {
    return static_cast<double>(fleet_.steps(i)) * step_duration_;
  }
  bool done(std::size_t i) const { return cars_[i].done; }
  bool in_contact(std::size_t i) const { return cars_[i].contact; }
  std::uint64_t hash(std::size_t i) const { return fleet_.hash(i).value(); }
  // Recording: switching it on starts recording at each car's next reset;
  // switching it off drops every record.
  void set_recording(bool on);
  bool recording() const { return recording_; }
  // Car i's episode in progress (previous == false) or the one before it.
  const EpisodeRecord& episode(std::size_t i, bool previous) const {
    return previous ? cars_[i].previous : cars_[i].current;
  }
  std::string hash_hex(std::size_t i) const { return fleet_.hash(i).hex(); }

  // The cars as the fleet keeps them, and observers of their steps and
  // starts (a reset starts a car). With threads, step_all reports each car
  // on the thread that stepped it (see tarsk/sim/car_observer.hpp). Not
  // during step_all.
  const sim::Fleet& fleet() const { return fleet_; }
  void attach_observer(sim::CarObserver* observer) { fleet_.attach_observer(observer); }
  void detach_observer(sim::CarObserver* observer) { fleet_.detach_observer(observer); }

 private:
  // What an episode adds to car i of the fleet.
  struct Car {
    Projection proj;
    LapTimer lap;
    sim::Rng sensor_rng{0};
    sim::Rng start_rng{0};
    std::uint64_t master_seed = 0;
    EpisodeRecord current;
    EpisodeRecord previous;
    double last_a0 = 0.0, last_a1 = 0.0;  // the previous action (action-rate reward)
    std::vector<DriveInput> delayed;      // commands on their way (action_delay of them)
    std::size_t delay_head = 0;
    bool done = false;
    bool contact = false;
    explicit Car(const LapTimer& timer) : lap(timer) {}
  };

  // The chunks of cars a part owns, [next, end), the next taken first by
  // the part itself and, once it has none left, by any other part. On a
  // cache line of its own.
  struct alignas(64) Chunks {
    std::atomic<std::size_t> next{0};
    std::size_t end = 0;
  };

  // One step_all call's arguments, shared by the parts that run it.
  struct StepJob {
    BatchEnv* env;
    const double* actions;
    float* obs;
    double* rewards;
    bool* terminated;
    bool* truncated;
    const bool* active;
    bool autoreset;
    bool observing;  // the second pass of a shared world: observe the cars touched
  };

  DriveInput command(std::size_t i, double a0, double a1) const;
  // Car i's command for this step through its delay line, recorded.
  DriveInput take_command(std::size_t i, double a0, double a1);
  // The rest of car i's step once the fleet has stepped it.
  StepOutcome settle(std::size_t i, double a0, double a1);
  void reset_car(std::size_t i, const StartPose* pose);
  void refresh_others();
  void observe(std::size_t i, float* obs, Observation& view);
  void step_range(const StepJob& job, std::size_t begin, std::size_t end, Observation& view);
  static void run_part(void* context, std::size_t part);
  void record_start(std::size_t i, double progress);
  bool footprints_overlap(std::size_t i, std::size_t j) const;

  std::shared_ptr<const Track> track_;
  RaceConfig config_;
  Observation observation_;
  sim::Fleet fleet_;  // built once config_ has passed its checks
  std::vector<Car> cars_;
  std::vector<char> stepped_;   // scratch: cars advanced by the current step_all
  std::unique_ptr<WorkerPool> pool_;  // null: one thread
  bool sees_others_ = false;       // observations read other cars (a shared world)
  std::vector<OtherCar> others_;   // the cars as observations see them
  std::vector<char> touched_;      // scratch: cars stepped or reset by the current step_all
  std::vector<Observation> views_;    // each worker's observation scratch (part k uses k - 1)
  std::unique_ptr<Chunks[]> chunks_;  // per part
  std::size_t obs_size_ = 0;
  bool recording_ = false;
  std::uint64_t max_steps_ = 0;
  double step_duration_ = 0.0;
};

}  // namespace tarsk::race
