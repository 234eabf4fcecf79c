#pragma once
// The canonical floating-point environment: round to nearest, and
// subnormal numbers kept (on x86-64 the MXCSR's flush-to-zero and
// denormals-are-zero bits off; on aarch64 the FPCR's flush-to-zero bit off).
// Every published hash is computed in it. A library built with fast-math
// that is loaded into the process, or one fesetround call, changes that
// environment for the whole thread and with it every trajectory.
//
// CanonicalFpEnv sets the canonical environment for its lifetime and puts
// the caller's back when it ends (exception flags raised meanwhile stay
// raised). Simulation::advance, run, run_for and replay, and the Python
// module's VehicleModel.step, hold one. VehicleModel::step called directly
// from C++ holds none: it expects its caller to run in the canonical
// environment (hold a CanonicalFpEnv around a loop of steps).
//
// The cost is two register reads on entry and exit when the environment is
// already canonical; bench_simulation measures it beside a step.
//
// VehicleModel::create holds one too, so that the constants a tier forms
// once from its parameters are those a step in the canonical environment
// would form. The class lives in the core (tarsk/fp_env.hpp).

#include <tarsk/fp_env.hpp>

namespace tarsk::sim {

using tarsk::CanonicalFpEnv;

}  // namespace tarsk::sim
