#pragma once
// A hook called after every lockstep step of a Simulation, for native code
// that watches a run (a recorder) without a Python call per step.

#include <span>

#include <tarsk/state.hpp>

namespace tarsk::sim {

class Simulation;

// Attach with Simulation::attach_observer. The simulation calls on_step
// once after every step of advance, run, run_for and replay, after the
// models have stepped and the hashes have been updated, and on_reset at the
// end of reset (replay resets first). `inputs` holds the command each agent
// was stepped with, in agent order; it is valid only during the call.
//
// Both calls are noexcept and must not reenter the simulation's mutating
// calls. An observer must be detached before it is destroyed; a Simulation
// that is moved carries its observers along.
class StepObserver {
 public:
  virtual ~StepObserver() = default;
  virtual void on_step(const Simulation& sim, std::span<const DriveInput> inputs) noexcept = 0;
  virtual void on_reset(const Simulation& sim) noexcept { static_cast<void>(sim); }

 protected:
  StepObserver() = default;
  StepObserver(const StepObserver&) = default;
  StepObserver& operator=(const StepObserver&) = default;
};

}  // namespace tarsk::sim
