#pragma once
// Lets Ctrl-C stop a long run: while an Interruptible lives, the calling
// thread's simulations poll the interpreter's signal handlers between steps
// (tarsk/sim/interrupt.hpp), and an exception one of them raises
// (KeyboardInterrupt for SIGINT) ends the call at a step boundary. Polled
// every kInterruptStride agent-steps, which is cheap: with no signal pending
// the poll reads one flag. Construct it with the interpreter lock held, on
// the stack of the call that runs the steps.

#include <pybind11/pybind11.h>

#include <tarsk/sim/interrupt.hpp>

namespace tarsk::bindings {

class SignalCheck final : public sim::InterruptCheck {
 public:
  void poll() override {
    if (PyErr_CheckSignals() != 0) throw pybind11::error_already_set();
  }
};

// Installs a SignalCheck for the calling thread while it lives.
class Interruptible {
 public:
  Interruptible() : scope_(check_) {}
  Interruptible(const Interruptible&) = delete;
  Interruptible& operator=(const Interruptible&) = delete;

 private:
  SignalCheck check_;
  sim::InterruptScope scope_;
};

}  // namespace tarsk::bindings
