#include <tarsk/vehicle_model.hpp>

#include <limits>
#include <stdexcept>

#include "models_internal.hpp"

namespace tarsk {

namespace {

const char* tier_availability(Tier tier) {
  switch (tier) {
    case Tier::L0_Kinematic:
    case Tier::L1_Bicycle:
    case Tier::L2_DoubleTrack:
      return nullptr;
    case Tier::L3_Extended:
      return "Tier L3_Extended is not implemented yet (CORE-16, P4).";
  }
  return "Unknown tier.";
}

}  // namespace

std::unique_ptr<VehicleModel> VehicleModel::try_create(Tier tier, const VehicleParams& params,
                                                       Integrator integrator,
                                                       const char** reason) {
  if (reason != nullptr) *reason = nullptr;
  // The tier is judged before the parameters, and a refused tier is never
  // replaced by a lower one.
  if (const char* msg = tier_availability(tier)) {
    if (reason != nullptr) *reason = msg;
    return nullptr;
  }
  if (const char* msg = validate(params)) {
    if (reason != nullptr) *reason = msg;
    return nullptr;
  }
  switch (tier) {
    case Tier::L1_Bicycle: return internal::make_l1(params, integrator);
    case Tier::L2_DoubleTrack: return internal::make_l2(params, integrator);
    default: return internal::make_l0(params, integrator);
  }
}

std::unique_ptr<VehicleModel> VehicleModel::create(Tier tier, const VehicleParams& params,
                                                   Integrator integrator) {
  const char* reason = nullptr;
  auto model = try_create(tier, params, integrator, &reason);
  if (!model) {
    throw std::invalid_argument(reason != nullptr ? reason : "tarsk: cannot create model");
  }
  return model;
}

namespace internal {

void reset_diagnostics(StepDiagnostics& d, Tier tier) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (unsigned i = 0; i < kWheelCount; ++i) {
    d.alpha[i] = nan;
    d.kappa[i] = nan;
    d.fx[i] = nan;
    d.fy[i] = nan;
    d.fz[i] = nan;
    d.tyre_saturated[i] = false;
  }
  d.alpha_front = nan;
  d.alpha_rear = nan;
  d.fy_front = nan;
  d.fy_rear = nan;
  d.fz_front = nan;
  d.fz_rear = nan;
  d.ax = nan;
  d.ay = nan;
  d.load_transfer_long = nan;
  d.load_transfer_lat = nan;
  d.drive_torque = nan;
  d.pack_current = nan;
  d.steer_saturated = false;
  d.accel_saturated = false;
  d.speed_saturated = false;
  d.esc_saturated = false;
  d.tier = static_cast<std::int32_t>(tier);
}

}  // namespace internal
}  // namespace tarsk
