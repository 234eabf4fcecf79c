#pragma once
// Stopping a long run between two steps. Simulation::run, run_for and
// replay poll the calling thread's interrupt check, when one is installed,
// after about kInterruptStride agent-steps of work (a few milliseconds at
// most for the double-track tier) and never after the last step. A check
// stops the run by throwing: the exception leaves run, run_for or replay at
// a step boundary, so the step count, the states and the hashes are those
// of the steps completed. With no check installed nothing is polled.

#include <cstdint>

namespace tarsk::sim {

class InterruptCheck {
 public:
  // Returns to let the run go on; throws to stop it.
  virtual void poll() = 0;

 protected:
  InterruptCheck() = default;
  InterruptCheck(const InterruptCheck&) = default;
  InterruptCheck& operator=(const InterruptCheck&) = default;
  ~InterruptCheck() = default;
};

// Agent-steps between two polls (a step of an empty simulation counts one).
inline constexpr std::uint64_t kInterruptStride = 1024;

// Installs `check` for the calling thread while the scope lives, and puts
// back the check installed before it on the way out.
class InterruptScope {
 public:
  explicit InterruptScope(InterruptCheck& check) noexcept;
  ~InterruptScope();
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  InterruptCheck* previous_;
};

// The calling thread's check, or nullptr.
InterruptCheck* current_interrupt_check() noexcept;

}  // namespace tarsk::sim
