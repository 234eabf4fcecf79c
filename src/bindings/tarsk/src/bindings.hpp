#pragma once
// What every source file of the _tarsk module shares: the registration
// functions module.cpp calls in order, and the small helpers for
// representations and record-typed members.
//
// Conventions kept throughout:
// - Records are held by value; a record-typed member reads as a live view
//   (reference_internal) that keeps its parent alive, and assigning to it
//   copies the value in. Arrays of four read as new lists.
// - No implicit conversions are registered, so a tuple is never accepted
//   where a record is expected.
// - Nothing here releases the interpreter lock: it is what serialises access
//   to objects that carry no locks of their own.
// - Registration order matters: later signatures name earlier types.

// First: the casters every bound class is loaded through.
#include <tarsk/bindings/core_casters.hpp>

#include <pybind11/pybind11.h>

#include <locale>
#include <sstream>
#include <string>

namespace tarsk::bindings {

namespace py = pybind11;

// Default stream insertion: six significant digits, %g-like, so -0, nan and
// inf print as the C library prints them. The classic locale keeps the
// decimal point a full stop whatever the process locale is.
class Repr {
 public:
  Repr() { os_.imbue(std::locale::classic()); }
  template <class T>
  Repr& operator<<(const T& v) {
    os_ << v;
    return *this;
  }
  std::string str() const { return os_.str(); }

 private:
  std::ostringstream os_;
};

// A record-typed member read as a live view. reference_internal: the object
// returned holds a reference to `self`, so the parent record lives at least
// as long as the view. Assigning a record copies its value into the parent.
template <class C, class M, class... Extra>
void def_view(py::class_<C>& cls, const char* name, M C::*member, const Extra&... extra) {
  cls.def_property(
      name,
      py::cpp_function([member](C& self) -> M& { return self.*member; }, py::is_method(cls),
                       py::return_value_policy::reference_internal),
      py::cpp_function([member](C& self, const M& value) { self.*member = value; },
                       py::is_method(cls), py::is_setter()),
      extra...);
}

// records.cpp
void bind_vec3(py::module_& m);
void bind_enums(py::module_& m);
void bind_vehicle_params(py::module_& m);
void bind_vehicle_state(py::module_& m);
void bind_drive_input(py::module_& m);
void bind_step_diagnostics(py::module_& m);
// tyres.cpp
void bind_tyre_coefficients(py::module_& m);
void bind_tyre(py::module_& m);
// models.cpp
void bind_vehicle_model(py::module_& m);
// streams.cpp
void bind_rng(py::module_& m);
void bind_hash(py::module_& m);
// manifest.cpp
void bind_manifest(py::module_& m);
// simulation.cpp
void bind_simulation(py::module_& m);
// manoeuvres.cpp
void bind_manoeuvres(py::module_& m);

}  // namespace tarsk::bindings
