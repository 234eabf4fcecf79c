#pragma once
// One place that steps cars.
//
// A Fleet owns the cars and everything that moves with a step: each car's
// model (its own, or the model of an earlier car it shares), its state, the
// diagnostics of its last step, its step count and its trajectory hash, and
// the car observers told of every step and start (car_observer.hpp). One
// step of a car is `substeps` model steps of dt with one command; then its
// count rises by one and, when the count is a multiple of hash_stride, its
// state is fed into its hash.
//
// Two front doors drive a Fleet; what is not listed above is theirs:
//   sim::Simulation (simulation.hpp), lockstep: the policies, the agents'
//     names, initial states, seeds and streams, the input log, the lockstep
//     clock (a car added later starts counting at the clock's count, so
//     every count equals the clock), reset, replay, the combined hash, the
//     manifest, interrupt polling, the floating-point guard and its
//     StepObservers (the recorder, lap timing), which are told of a whole
//     lockstep step and get the Simulation itself, so they stay with it.
//   race::BatchEnv (tarsk/race/batch_env.hpp), independent episodes: the
//     track, each car's projection, lap timer, streams, action delay,
//     rewards and episode records, and the threads. A car restarts at its
//     own reset (its count back to 0, its hash going on) and steps alone,
//     on whichever thread its part of the cars runs.
//
// Cars are independent: stepping a car reads its model and writes that car
// only, so distinct cars may be stepped on distinct threads at once (the
// observers permitting). step, step_cars, step_each and restart allocate
// nothing and throw nothing; the caller holds the canonical floating-point
// environment (fp_env.hpp) around them. Every car lives in its own allocation, so a
// reference to its state or diagnostics stays valid for the car's lifetime,
// across add_car and a move of the Fleet.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include <tarsk/sim/car_observer.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::sim {

struct FleetConfig {
  double dt = 0.001;              // model step [s]
  std::uint32_t substeps = 1;     // model steps per step of a car
  std::uint64_t hash_stride = 1;  // hash after every k-th step of a car; 0: never
  bool diagnostics = true;        // fill each car's diagnostics (of its last model step)
};

class Fleet {
 public:
  // Throws std::invalid_argument for a dt that is not positive and finite
  // or a substeps of 0.
  explicit Fleet(FleetConfig config);
  Fleet(Fleet&&) noexcept = default;
  Fleet& operator=(Fleet&&) noexcept = default;
  Fleet(const Fleet&) = delete;
  Fleet& operator=(const Fleet&) = delete;
  ~Fleet();

  // Adds a car driven by `model`, at `state`, with a step count of `steps`,
  // and returns its index. Like every car it is hashed after each step that
  // brings its count to a multiple of hash_stride.
  // Strongly exception safe. Throws std::invalid_argument for a null model.
  std::size_t add_car(std::unique_ptr<const VehicleModel> model, const VehicleState& state,
                      std::uint64_t steps = 0);
  // As add_car, driven by the model of car `like` (shared: models are
  // const). Throws std::out_of_range for a car that does not exist.
  std::size_t add_car_like(std::size_t like, const VehicleState& state, std::uint64_t steps = 0);
  // Removes the last car, if any (a front door undoing its own add_car).
  void pop_car() noexcept;

  // Steps car i with command u. i must be below size().
  void step(std::size_t i, const DriveInput& u) noexcept;
  // Steps car cars[k] with inputs[k] for every k < count (distinct cars,
  // each below size()): the same as step(cars[k], inputs[k]) for each k in
  // turn, but the states due a hash are fed into their hashes side by side
  // (TrajectoryHash::update_each), and the observers hear of the cars
  // after all of them stepped.
  void step_cars(const std::size_t* cars, const DriveInput* inputs, std::size_t count) noexcept;
  // Steps car i with inputs[i] for every car; inputs holds size() commands.
  // As step_cars: hashes side by side, observers after all cars stepped.
  void step_each(std::span<const DriveInput> inputs) noexcept;
  // Puts car i at state s with a step count of 0 and blank diagnostics; its
  // hash goes on (reset_hash starts a fresh one). i must be below size().
  void restart(std::size_t i, const VehicleState& s) noexcept;
  void reset_hash(std::size_t i) noexcept;
  // Feeds car i's current state into its hash (a start state, say).
  void hash_state(std::size_t i) noexcept;

  std::size_t size() const { return cars_.size(); }
  const FleetConfig& config() const { return config_; }

  // Per car; each throws std::out_of_range for an index not below size().
  const VehicleState& state(std::size_t i) const { return car(i).state; }
  VehicleState& state(std::size_t i) { return car(i).state; }
  const StepDiagnostics& diagnostics(std::size_t i) const { return car(i).diagnostics; }
  const VehicleModel& model(std::size_t i) const { return *car(i).model; }
  std::uint64_t steps(std::size_t i) const { return car(i).steps; }
  const TrajectoryHash& hash(std::size_t i) const { return car(i).hash; }

  // Attaching may allocate; twice is once; null is refused with
  // std::invalid_argument. Detaching one not attached is a no-op. Neither
  // while a car steps, nor from an observer's own calls.
  void attach_observer(CarObserver* observer);
  void detach_observer(CarObserver* observer);

 private:
  struct Car {
    VehicleState state;
    StepDiagnostics diagnostics;
    const VehicleModel* model = nullptr;
    std::unique_ptr<const VehicleModel> own_model;  // null when shared
    std::uint64_t steps = 0;
    std::uint64_t until_hash = 0;  // steps until the next hashed one
    TrajectoryHash hash;
  };

  const Car& car(std::size_t i) const {
    if (i >= cars_.size()) [[unlikely]] refuse_index();
    return *cars_[i];
  }
  Car& car(std::size_t i) {
    if (i >= cars_.size()) [[unlikely]] refuse_index();
    return *cars_[i];
  }
  [[noreturn]] static void refuse_index();
  std::size_t add(std::unique_ptr<Car> car, const VehicleState& state, std::uint64_t steps);
  bool advance(Car& c, const DriveInput& u, double dt, std::uint32_t substeps,
               bool diagnostics) const noexcept;
  [[gnu::noinline]] bool hash_due(Car& c) const noexcept;
  void step_block(const std::size_t* cars, const DriveInput* inputs, std::size_t count) noexcept;
  std::uint64_t first_countdown(std::uint64_t steps) const noexcept;

  FleetConfig config_;
  std::vector<std::unique_ptr<Car>> cars_;
  std::vector<CarObserver*> observers_;
};

}  // namespace tarsk::sim
