#include <tarsk/vehicle_model.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include <tarsk/diagnostics_fields.hpp>
#include <tarsk/fp_env.hpp>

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

// Values outside an enumeration, which validate does not judge: a step
// would silently drop the drive force, or integrate with a scheme the
// manifest cannot name.
const char* enumeration_refusal(const VehicleParams& params, Integrator integrator) {
  switch (params.layout) {
    case DriveLayout::kRearWheelDrive:
    case DriveLayout::kFrontWheelDrive:
    case DriveLayout::kAllWheelDrive:
      break;
    default:
      return "Unknown drive layout: expected RearWheelDrive, FrontWheelDrive or AllWheelDrive.";
  }
  switch (params.differential) {
    case Differential::kOpen:
    case Differential::kSpool:
    case Differential::kLsd:
      break;
    default:
      return "Unknown differential: expected Open, Spool or Lsd.";
  }
  switch (integrator) {
    case Integrator::kRK4:
    case Integrator::kSemiImplicitEuler:
      break;
    default:
      return "Unknown integrator: expected RK4 or SemiImplicitEuler.";
  }
  return nullptr;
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
  if (const char* msg = enumeration_refusal(params, integrator)) {
    if (reason != nullptr) *reason = msg;
    return nullptr;
  }
  // A tier forms the constants of its parameters here, once, as a step in
  // the canonical environment would form them.
  const CanonicalFpEnv fp_env;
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

namespace {

void reset_value(double& v) { v = std::numeric_limits<double>::quiet_NaN(); }
void reset_value(bool& b) { b = false; }
void reset_value(std::int32_t& i) { i = 0; }
template <class T, std::size_t N>
void reset_value(std::array<T, N>& a) {
  for (T& v : a) reset_value(v);
}

}  // namespace

void reset_diagnostics(StepDiagnostics& d, Tier tier) {
  FieldList<StepDiagnostics>::visit(
      [&d](const char*, auto member, const char*) { reset_value(d.*member); });
  d.tier = static_cast<std::int32_t>(tier);
}

}  // namespace internal
}  // namespace tarsk
