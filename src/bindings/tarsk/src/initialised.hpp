#pragma once
// Refusing objects whose constructor never ran.
//
// `T.__new__(T)` makes a Python object of a bound class with no C++ value
// in it. Asked to load such an object, pybind11 3.1.0 allocates raw storage
// and hands it out as a T (the lazy allocation in
// type_caster_generic::load_value): a VehicleModel called that way crashes
// the interpreter, a DriveInput feeds uninitialised memory into a run.
//
// Every class this module binds therefore gets the caster below instead of
// pybind11's own. It raises TypeError for an instance whose value is still
// missing, before pybind11 could allocate one. Every method, property and
// function takes its objects through these casters (self included), and so
// does a policy's result and every entry of a replayed log, so the one check
// covers them all; a new bound class must be added to the list at the end.
// A value is present in every object made by a constructor, a factory or a
// cast, a view into another object included.
//
// Like the policy bridge, this reads pybind11 internals (detail::instance,
// value_and_holder), which are not promised across releases; pybind11 is
// pinned for them (pyproject.toml). The caster specialisations must be seen
// before any use of the types' casters, so every source file of the module
// includes bindings.hpp, which includes this, first.

#include <pybind11/pybind11.h>

#include <type_traits>
#include <typeinfo>

#include <tarsk/integrator.hpp>
#include <tarsk/math.hpp>
#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/tyre.hpp>
#include <tarsk/vehicle_model.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/manifest.hpp>
#include <tarsk/sim/manoeuvres.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/sim/simulation.hpp>

namespace tarsk::bindings {

// Throws pybind11::type_error when src is an instance of the bound type
// `type` (or of a Python subclass) that holds no value.
void refuse_uninitialised(pybind11::handle src, const pybind11::detail::type_info* type);

// pybind11's own caster for T: for an enumeration the one that also knows
// native enums and casts values out by copy, otherwise the generic one.
template <class T>
using PybindCaster = std::conditional_t<std::is_enum_v<T>, pybind11::detail::type_caster_enum_type<T>,
                                        pybind11::detail::type_caster_base<T>>;

template <class T>
class InitialisedCaster : public PybindCaster<T> {
 public:
  bool load(pybind11::handle src, bool convert) {
    refuse_uninitialised(src, bound_type());
    return PybindCaster<T>::load(src, convert);
  }

 private:
  // Looked up once the type is registered (the interpreter lock serialises
  // this), then kept: a registration lives as long as the process.
  static const pybind11::detail::type_info* bound_type() {
    static const pybind11::detail::type_info* info = nullptr;
    if (info == nullptr) info = pybind11::detail::get_type_info(typeid(T));
    return info;
  }
};

}  // namespace tarsk::bindings

#define TARSK_INITIALISED_CASTER(T)                                                          \
  template <>                                                                                \
  class pybind11::detail::type_caster<T> : public tarsk::bindings::InitialisedCaster<T> {}

TARSK_INITIALISED_CASTER(tarsk::Vec3);
TARSK_INITIALISED_CASTER(tarsk::Tier);
TARSK_INITIALISED_CASTER(tarsk::Integrator);
TARSK_INITIALISED_CASTER(tarsk::Provenance);
TARSK_INITIALISED_CASTER(tarsk::DriveLayout);
TARSK_INITIALISED_CASTER(tarsk::Differential);
TARSK_INITIALISED_CASTER(tarsk::TyreCoefficients);
TARSK_INITIALISED_CASTER(tarsk::MfLite);
TARSK_INITIALISED_CASTER(tarsk::CombinedForce);
TARSK_INITIALISED_CASTER(tarsk::VehicleParams);
TARSK_INITIALISED_CASTER(tarsk::VehicleState);
TARSK_INITIALISED_CASTER(tarsk::DriveInput);
TARSK_INITIALISED_CASTER(tarsk::StepDiagnostics);
TARSK_INITIALISED_CASTER(tarsk::VehicleModel);
TARSK_INITIALISED_CASTER(tarsk::sim::Rng);
TARSK_INITIALISED_CASTER(tarsk::sim::TrajectoryHash);
TARSK_INITIALISED_CASTER(tarsk::sim::AgentManifest);
TARSK_INITIALISED_CASTER(tarsk::sim::RunManifest);
TARSK_INITIALISED_CASTER(tarsk::sim::SimulationConfig);
TARSK_INITIALISED_CASTER(tarsk::sim::AgentSpec);
TARSK_INITIALISED_CASTER(tarsk::sim::Simulation);
TARSK_INITIALISED_CASTER(tarsk::sim::StepSteerSpec);
TARSK_INITIALISED_CASTER(tarsk::sim::ConformanceSpec);

#undef TARSK_INITIALISED_CASTER
