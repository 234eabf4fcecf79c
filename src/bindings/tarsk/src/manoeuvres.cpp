// The scripted manoeuvres and the conformance scenario.

#include "bindings.hpp"
#include "policy_bridge.hpp"

#include <tarsk/sim/manoeuvres.hpp>
#include <tarsk/sim/simulation.hpp>

namespace tarsk::bindings {

using sim::ConformanceSpec;
using sim::StepSteerSpec;

// Runs after init_policy_bridge, so a callable from step_steer is recognised when it is assigned
// to an agent.
void bind_manoeuvres(py::module_& m) {
  {
    py::class_<StepSteerSpec> cls(m, "StepSteerSpec");
    // Default-constructed, then filled field by field; units sit in the docstrings.
    cls.def(py::init<>())
        .def_readwrite("target_speed", &StepSteerSpec::target_speed, "[m/s]")
        .def_readwrite("steer", &StepSteerSpec::steer, "[rad]")
        .def_readwrite("t_step", &StepSteerSpec::t_step, "[s]")
        .def_readwrite("speed_gain", &StepSteerSpec::speed_gain);
  }
  // The policy is wrapped by wrap_policy, so assigning the result to an agent stores the native
  // policy with no Python call per step.
  m.def(
      "step_steer",
      [](const StepSteerSpec& spec) { return wrap_policy(tarsk::sim::step_steer(spec)); },
      py::arg_v("spec", StepSteerSpec(), "StepSteerSpec()"),
      "The P0 exit-gate manoeuvre: straight run-up, then one steer step held to the end.");
  // Bound directly; gain defaults to 4.0 when omitted.
  m.def("hold_speed", &tarsk::sim::hold_speed, py::arg("state"), py::arg("target"),
        py::arg("gain") = 4.0, "Proportional speed hold on the body longitudinal component.");
  {
    py::class_<ConformanceSpec> cls(m, "ConformanceSpec");
    // Tier and Integrator fields need bind_enums to have run first.
    cls.def(py::init<>())
        .def_readwrite("tier", &ConformanceSpec::tier)
        .def_readwrite("integrator", &ConformanceSpec::integrator)
        .def_readwrite("dt", &ConformanceSpec::dt)
        .def_readwrite("duration", &ConformanceSpec::duration)
        .def_readwrite("initial_speed", &ConformanceSpec::initial_speed)
        .def_readwrite("seed", &ConformanceSpec::seed);
  }
  // The spec is taken by const reference and only read.
  m.def(
      "make_conformance_run",
      [](const ConformanceSpec& spec) { return tarsk::sim::make_conformance_run(spec); },
      py::arg_v("spec", ConformanceSpec(), "ConformanceSpec()"),
      "The canonical scenario behind the published reference hashes. Uses the VehicleParams "
      "defaults, which are PROVISIONAL and describe no measured car: it is a determinism check, "
      "not a physics claim.");
}

}  // namespace tarsk::bindings
