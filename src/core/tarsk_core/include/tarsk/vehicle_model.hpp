#pragma once
// One interface for every tier. step is const and allocates nothing.

#include <cstddef>
#include <cstdint>
#include <memory>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/state.hpp>

namespace tarsk {

enum class Tier : std::int32_t {
  L0_Kinematic = 0,    // 4 states, Ackermann geometry only
  L1_Bicycle = 1,      // 6 states, linear tyres clipped at the friction limit
  L2_DoubleTrack = 2,  // 13 states, MF-lite, load transfer, drivetrain, servo
  L3_Extended = 3,     // named, always refused; never substituted
};

constexpr const char* to_string(Tier t) {
  switch (t) {
    case Tier::L0_Kinematic: return "L0_Kinematic";
    case Tier::L1_Bicycle: return "L1_Bicycle";
    case Tier::L2_DoubleTrack: return "L2_DoubleTrack";
    case Tier::L3_Extended: return "L3_Extended";
  }
  return "unknown";
}

class VehicleModel {
 public:
  virtual ~VehicleModel() = default;

  // Advances s in place by dt. out may be null (the cheap path); the state
  // after the step is bit-identical either way. Never throws or allocates.
  // Expects the canonical floating-point environment (round to nearest, no
  // flush-to-zero, no denormals-are-zero) and does not set it: see
  // tarsk/sim/fp_env.hpp, which the simulation and the Python module use.
  virtual void step(VehicleState& s, const DriveInput& u, double dt,
                    StepDiagnostics* out) const = 0;
  virtual Tier tier() const = 0;
  virtual const VehicleParams& params() const = 0;
  virtual Integrator integrator() const = 0;
  virtual std::size_t state_dimension() const = 0;

  // Judges the tier, then the parameters (validate), then that the drive
  // layout, the differential and the integrator are values of their
  // enumerations. On refusal returns an empty pointer and, when reason is
  // non-null, stores a static message there.
  // The model is built in the canonical floating-point environment
  // (tarsk/fp_env.hpp), whatever the caller's.
  static std::unique_ptr<VehicleModel> try_create(Tier tier, const VehicleParams& params,
                                                  Integrator integrator,
                                                  const char** reason);
  // As try_create, but throws std::invalid_argument with the reason.
  static std::unique_ptr<VehicleModel> create(Tier tier, const VehicleParams& params,
                                              Integrator integrator = Integrator::kRK4);
};

}  // namespace tarsk
