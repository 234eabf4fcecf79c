#pragma once
// Tier constructors and the diagnostics reset shared by every tier. Only
// the factory calls the constructors; they do not validate.

#include <memory>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::internal {

std::unique_ptr<VehicleModel> make_l0(const VehicleParams& p, Integrator i);
std::unique_ptr<VehicleModel> make_l1(const VehicleParams& p, Integrator i);
std::unique_ptr<VehicleModel> make_l2(const VehicleParams& p, Integrator i);

// Every quantity to a quiet NaN, every flag false, tier set: what a tier
// does not fill in afterwards reads as "not represented", never as zero.
void reset_diagnostics(StepDiagnostics& d, Tier tier);

}  // namespace tarsk::internal
