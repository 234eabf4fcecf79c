#pragma once
// How much of its grip a tyre used in a recorded step: the delivered force
// over the friction ellipse's bound at the recorded load, with the tyre the
// double-track tier builds from the car's parameters and its
// nominal_load_power. 0 with no force; NaN with a force but no bound, and
// for every row of a car of another tier (which has no such tyre).

#include <cstddef>

#include <tarsk/sim/record_columns.hpp>
#include <tarsk/sim/row_store.hpp>
#include <tarsk/tyre.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::sim {

class FrictionUse {
 public:
  // No tyre: every value NaN.
  FrictionUse() = default;
  // The tyres of a car driven by `model`.
  explicit FrictionUse(const VehicleModel& model);

  // Wheel `wheel` (FL, FR, RL, RR) of every row of `rows`, into out.
  void fill(const RowStore& rows, std::size_t wheel, double* out) const;

 private:
  double of(std::size_t wheel, const Row& row) const;

  bool double_track_ = false;
  MfLite front_;
  MfLite rear_;
  double power_front_ = 0.0;
  double power_rear_ = 0.0;
};

}  // namespace tarsk::sim
