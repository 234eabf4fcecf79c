/*
 * Each InterruptScope installs its check as the calling thread's current one and restores the
 * previous on destruction, so scopes nest.
 */
#include <tarsk/sim/interrupt.hpp>

namespace tarsk::sim {

namespace {
thread_local InterruptCheck* current_check = nullptr;
}  // namespace

InterruptScope::InterruptScope(InterruptCheck& check) noexcept : previous_(current_check) {
  current_check = &check;
}

InterruptScope::~InterruptScope() { current_check = previous_; }

InterruptCheck* current_interrupt_check() noexcept { return current_check; }

}  // namespace tarsk::sim
