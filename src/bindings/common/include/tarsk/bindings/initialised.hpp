#pragma once
// Refusing objects whose constructor never ran.
//
// `T.__new__(T)` makes a Python object of a bound class with no C++ value
// in it. Asked to load such an object, pybind11 3.1.0 allocates raw storage
// and hands it out as a T (the lazy allocation in
// type_caster_generic::load_value): a VehicleModel called that way crashes
// the interpreter, a DriveInput feeds uninitialised memory into a run.
//
// Every class either extension module binds therefore gets the caster below
// instead of pybind11's own. It raises TypeError for an instance whose value
// is still missing, before pybind11 could allocate one. Every method,
// property and function takes its objects through these casters (self
// included), and so does a policy's result and every entry of a replayed
// log, so the one check covers them all. A class bound with a shared_ptr
// holder and taken as a shared_ptr also gets the holder caster below, which
// would otherwise fail with pybind11's RuntimeError. A value is present in
// every object made by a constructor, a factory or a cast, a view into
// another object included.
//
// The classes _tarsk binds are listed in core_casters.hpp, which both
// modules include; _native lists its own classes beside its sources. A new
// bound class must be added to its module's list. The specialisations must
// be seen before any use of the types' casters, so every source file of a
// module includes its list first.
//
// Like the policy bridge, this reads pybind11 internals (detail::instance,
// value_and_holder), which are not promised across releases; pybind11 is
// pinned for them (pyproject.toml).

#include <pybind11/pybind11.h>

#include <memory>
#include <type_traits>
#include <typeinfo>

namespace tarsk::bindings {

// Throws pybind11::type_error when src is an instance of the bound type
// `type` (or of a Python subclass) that holds no value.
void refuse_uninitialised(pybind11::handle src, const pybind11::detail::type_info* type);

// The registration of T, looked up once it exists (the interpreter lock
// serialises this), then kept: a registration lives as long as the process.
template <class T>
const pybind11::detail::type_info* bound_type() {
  static const pybind11::detail::type_info* info = nullptr;
  if (info == nullptr) info = pybind11::detail::get_type_info(typeid(T));
  return info;
}

// pybind11's own caster for T: for an enumeration the one that also knows
// native enums and casts values out by copy, otherwise the generic one.
template <class T>
using PybindCaster = std::conditional_t<std::is_enum_v<T>, pybind11::detail::type_caster_enum_type<T>,
                                        pybind11::detail::type_caster_base<T>>;

template <class T>
class InitialisedCaster : public PybindCaster<T> {
 public:
  bool load(pybind11::handle src, bool convert) {
    refuse_uninitialised(src, bound_type<T>());
    return PybindCaster<T>::load(src, convert);
  }
};

// std::shared_ptr<T> (T possibly const) of a class bound with that holder.
template <class T>
class InitialisedHolderCaster
    : public pybind11::detail::copyable_holder_caster<T, std::shared_ptr<T>> {
 public:
  bool load(pybind11::handle src, bool convert) {
    refuse_uninitialised(src, bound_type<std::remove_cv_t<T>>());
    return pybind11::detail::copyable_holder_caster<T, std::shared_ptr<T>>::load(src, convert);
  }
};

}  // namespace tarsk::bindings

// Gives the bound class T the refusing caster. At global scope, after T's
// definition and before any use of T's caster.
#define TARSK_INITIALISED_CASTER(T)                                                          \
  template <>                                                                                \
  class pybind11::detail::type_caster<T> : public tarsk::bindings::InitialisedCaster<T> {}

// The same for std::shared_ptr<T>, where T's holder is std::shared_ptr<T>.
#define TARSK_INITIALISED_HOLDER_CASTER(T)                                                   \
  template <>                                                                                \
  class pybind11::detail::type_caster<std::shared_ptr<T>>                                   \
      : public tarsk::bindings::InitialisedHolderCaster<T> {}
