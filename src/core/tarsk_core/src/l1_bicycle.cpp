// Placeholder until the bicycle tier lands: refuses to build a model.
#include "models_internal.hpp"

namespace tarsk::internal {
std::unique_ptr<VehicleModel> make_l1(const VehicleParams&, Integrator) { return nullptr; }
}  // namespace tarsk::internal
