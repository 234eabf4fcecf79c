#pragma once
// A hook told of every step and every start of each car of a Fleet, for
// native code that watches cars whichever front door steps them, with no
// call per step into anything slower.

#include <cstddef>

#include <tarsk/state.hpp>

namespace tarsk::sim {

class Fleet;

// Attach with Fleet::attach_observer (or a front door's attach). Both
// calls are noexcept and must not attach, detach, add, step or restart
// cars. Cars stepped one at a time may be reported on several threads at
// once, each on the thread that stepped it: a call reads car `car` only
// and writes only what the observer keeps for that car. An observer must
// be detached before it is destroyed.
class CarObserver {
 public:
  virtual ~CarObserver() = default;
  // Car `car` took a step with command u: its state, diagnostics, count and
  // hash are those after the step.
  virtual void on_car_step(const Fleet& fleet, std::size_t car, const DriveInput& u) noexcept = 0;
  // Car `car` was put at a new state (Fleet::restart): count 0, blank
  // diagnostics.
  virtual void on_car_start(const Fleet& fleet, std::size_t car) noexcept {
    static_cast<void>(fleet);
    static_cast<void>(car);
  }

 protected:
  CarObserver() = default;
  CarObserver(const CarObserver&) = default;
  CarObserver& operator=(const CarObserver&) = default;
};

}  // namespace tarsk::sim
