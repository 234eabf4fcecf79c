// VehicleModel: one interface for every tier.

#include "bindings.hpp"

#include <pybind11/stl.h>

#include <string>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>
#include <tarsk/sim/fp_env.hpp>

namespace tarsk::bindings {

namespace {

std::string repr_model(const VehicleModel& m) {
  return (Repr() << "VehicleModel(tier=" << tarsk::to_string(m.tier())
                 << ", integrator=" << tarsk::to_string(m.integrator()) << ")")
      .str();
}

}  // namespace

void bind_vehicle_model(py::module_& m) {
  py::class_<VehicleModel> cls(m, "VehicleModel",
                               "One interface for every tier. step is const and allocates "
                               "nothing.");
  cls.def_static(
         "create",
         [](Tier tier, const VehicleParams& params, Integrator integrator) {
           return VehicleModel::create(tier, params, integrator);
         },
         py::arg("tier"), py::arg("params"),
         py::arg_v("integrator", Integrator::kRK4, "Integrator.RK4"),
         "Raises ValueError if the tier is not implemented or the parameters are physically "
         "impossible. An unimplemented tier is never silently substituted.")
      .def(
          "step",
          [](const VehicleModel& self, VehicleState& state, const DriveInput& input, double dt,
             StepDiagnostics* diagnostics) {
            const sim::CanonicalFpEnv fp_env;
            self.step(state, input, dt, diagnostics);
          },
          py::arg("state"), py::arg("input"), py::arg("dt"), py::arg("diagnostics") = py::none(),
          "Advance state in place by dt. Passing diagnostics=None is the cheap path and does not "
          "change the trajectory.")
      .def_property_readonly("tier", &VehicleModel::tier)
      .def_property_readonly("integrator", &VehicleModel::integrator)
      // Not a view: every read returns an independent copy. The model holds
      // its parameters as a const member and promised never to change, so
      // writes through a view would break that promise (and write to a const
      // object). A copy answers every read the same and has nothing to keep
      // alive.
      .def_property_readonly("params",
                             [](const VehicleModel& self) { return VehicleParams(self.params()); })
      .def_property_readonly("state_dimension", &VehicleModel::state_dimension)
      .def("__repr__", &repr_model);
}

}  // namespace tarsk::bindings
