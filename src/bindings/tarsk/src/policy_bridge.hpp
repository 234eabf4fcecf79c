#pragma once
// Policies across the language boundary: a Python callable serving as an
// agent's policy, and a native policy handed to Python as a callable that
// turns back into the native policy when it is assigned to an agent.
// policy_bridge.cpp states the pybind11 internals this relies on.

#include "bindings.hpp"

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <tarsk/sim/rng.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/state.hpp>

namespace tarsk::bindings {

namespace py = pybind11;

using PolicySignature = DriveInput(const VehicleState&, double, sim::Rng&);
using PolicyCallable = py::typing::Callable<PolicySignature>;

// Learns how pybind11 dispatches a wrapped native policy. Called once, from
// the module's initialisation, before any policy crosses the boundary.
void init_policy_bridge();

// A native policy as a Python callable (name "policy", arguments state,
// time, rng).
PolicyCallable wrap_policy(sim::Policy policy);

// The policy an agent stores for a Python callable: the native policy itself
// when the callable was made by wrap_policy, otherwise a call into Python.
sim::Policy policy_from_python(py::function fn);

}  // namespace tarsk::bindings
