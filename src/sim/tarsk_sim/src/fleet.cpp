#include <tarsk/sim/fleet.hpp>

#include <cmath>
#include <stdexcept>
#include <utility>

#include <tarsk/sim/observer_list.hpp>

namespace tarsk::sim {

Fleet::Fleet(FleetConfig config) : config_(config) {
  if (!(config_.dt > 0.0) || std::isinf(config_.dt)) {
    throw std::invalid_argument("tarsk_sim: fleet dt must be positive and finite [s]");
  }
  if (config_.substeps < 1) throw std::invalid_argument("tarsk_sim: fleet substeps must be at least 1");
}

Fleet::~Fleet() = default;

std::size_t Fleet::add_car(std::unique_ptr<const VehicleModel> model, const VehicleState& state,
                           std::uint64_t steps) {
  if (!model) throw std::invalid_argument("tarsk_sim: a car needs a model");
  auto c = std::make_unique<Car>();
  c->model = model.get();
  c->own_model = std::move(model);
  return add(std::move(c), state, steps);
}

std::size_t Fleet::add_car_like(std::size_t like, const VehicleState& state, std::uint64_t steps) {
  const VehicleModel* model = car(like).model;
  auto c = std::make_unique<Car>();
  c->model = model;
  return add(std::move(c), state, steps);
}

std::size_t Fleet::add(std::unique_ptr<Car> c, const VehicleState& state, std::uint64_t steps) {
  c->state = state;
  c->steps = steps;
  c->until_hash = first_countdown(steps);
  // Only the push may throw; the car is dropped with it then.
  cars_.push_back(std::move(c));
  return cars_.size() - 1;
}

void Fleet::pop_car() noexcept {
  if (!cars_.empty()) cars_.pop_back();
}

// The countdown to a car's next hashed step. With no hashing it starts at
// 0 and wraps: hash_due then comes every 2^64 steps and hashes nothing, so
// a step needs one test either way.
std::uint64_t Fleet::first_countdown(std::uint64_t steps) const noexcept {
  const std::uint64_t stride = config_.hash_stride;
  return stride == 0 ? 0 : stride - (steps % stride);
}

// Whether the step that brought the car's count here is one to hash.
bool Fleet::hash_due(Car& c) const noexcept {
  c.until_hash = config_.hash_stride;
  return config_.hash_stride != 0;
}

// One step of one car, its hash left to the caller: true when its state is
// due one. The configuration comes in as arguments, read once by the
// caller: a model's step is a call the compiler cannot see through, after
// which it would read every member again.
inline bool Fleet::advance(Car& c, const DriveInput& u, double dt, std::uint32_t substeps,
                           bool diagnostics) const noexcept {
  StepDiagnostics* out = diagnostics ? &c.diagnostics : nullptr;
  const VehicleModel& model = *c.model;
  for (std::uint32_t k = 0; k < substeps; ++k) model.step(c.state, u, dt, out);
  ++c.steps;
  return --c.until_hash == 0 && hash_due(c);
}

void Fleet::step(std::size_t i, const DriveInput& u) noexcept {
  Car& c = *cars_[i];
  if (advance(c, u, config_.dt, config_.substeps, config_.diagnostics)) c.hash.update(c.state);
  for (CarObserver* o : observers_) o->on_car_step(*this, i, u);
}

// Steps car cars[k] (car k when cars is null) with inputs[k], k < count.
void Fleet::step_block(const std::size_t* cars, const DriveInput* inputs,
                       std::size_t count) noexcept {
  const double dt = config_.dt;
  const std::uint32_t substeps = config_.substeps;
  const bool diagnostics = config_.diagnostics;
  // A few cars at a time: step them, then hash those due side by side.
  constexpr std::size_t kBlock = 4;
  for (std::size_t k0 = 0; k0 < count; k0 += kBlock) {
    const std::size_t k1 = k0 + kBlock < count ? k0 + kBlock : count;
    TrajectoryHash* hashes[kBlock];
    const VehicleState* states[kBlock];
    std::size_t due = 0;
    for (std::size_t k = k0; k < k1; ++k) {
      Car& c = *cars_[cars == nullptr ? k : cars[k]];
      if (!advance(c, inputs[k], dt, substeps, diagnostics)) continue;
      hashes[due] = &c.hash;
      states[due] = &c.state;
      ++due;
    }
    TrajectoryHash::update_each(hashes, states, due);
  }
  for (CarObserver* o : observers_) {
    for (std::size_t k = 0; k < count; ++k) {
      o->on_car_step(*this, cars == nullptr ? k : cars[k], inputs[k]);
    }
  }
}

void Fleet::step_cars(const std::size_t* cars, const DriveInput* inputs,
                      std::size_t count) noexcept {
  step_block(cars, inputs, count);
}

void Fleet::step_each(std::span<const DriveInput> inputs) noexcept {
  step_block(nullptr, inputs.data(), cars_.size());
}

void Fleet::restart(std::size_t i, const VehicleState& s) noexcept {
  Car& c = *cars_[i];
  c.state = s;
  c.diagnostics = StepDiagnostics{};
  c.steps = 0;
  c.until_hash = first_countdown(0);
  for (CarObserver* o : observers_) o->on_car_start(*this, i);
}

void Fleet::reset_hash(std::size_t i) noexcept { cars_[i]->hash = TrajectoryHash{}; }

void Fleet::hash_state(std::size_t i) noexcept {
  Car& c = *cars_[i];
  c.hash.update(c.state);
}

void Fleet::refuse_index() { throw std::out_of_range("tarsk_sim: car index out of range"); }

void Fleet::attach_observer(CarObserver* observer) { attach_once(observers_, observer); }

void Fleet::detach_observer(CarObserver* observer) { detach(observers_, observer); }

}  // namespace tarsk::sim
