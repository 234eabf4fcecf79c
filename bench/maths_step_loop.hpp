#pragma once
// A loop of model steps behind an interface free of the core's types, so
// that bench_maths can drive two copies of the core, one per maths mode,
// in one process. maths_step_loop.cpp is compiled once against each copy.

#include <memory>

namespace bench_maths {

class StepLoop {
 public:
  virtual ~StepLoop() = default;
  // n steps of 1 ms of the conformance manoeuvre's steady part.
  virtual void run(int n) = 0;
  // Position and speed after the steps run so far, so the work is kept.
  virtual double checksum() const = 0;
};

// tier: 0, 1, 2 for L0, L1, L2; the integrator is RK4.
std::unique_ptr<StepLoop> make_libc_loop(int tier);
std::unique_ptr<StepLoop> make_portable_loop(int tier);

}  // namespace bench_maths
