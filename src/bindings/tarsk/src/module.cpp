// The _tarsk extension module: the core and the orchestration layer as
// CPython 3.12 sees them. This file is the module frame: its attributes,
// the order in which the areas register (later signatures name earlier
// types) and the exception translation. Each area is one source file.

#include "bindings.hpp"
#include "policy_bridge.hpp"

#include <exception>
#include <stdexcept>

#include <tarsk/version.hpp>

namespace tarsk::bindings {

namespace {

// Tried before pybind11's own translations, and interpreter-wide, so it also
// sees these exceptions when they cross another pybind11 module. Anything
// else is rethrown to the next translator.
void translate_exception(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const std::invalid_argument& e) {
    py::set_error(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    py::set_error(PyExc_IndexError, e.what());
  }
}

}  // namespace

}  // namespace tarsk::bindings

PYBIND11_MODULE(_tarsk, m) {
  namespace b = tarsk::bindings;
  m.doc() =
      "Bindings for tarsk_core and tarsk_sim.\n\nImport the `tarsk` package rather than this "
      "module directly; this is the extension it is built on.";
  m.attr("__version__") = tarsk::kVersion;
  m.attr("core_version") = tarsk::kVersion;

  b::bind_vec3(m);
  b::bind_enums(m);
  b::bind_tyre_coefficients(m);
  b::bind_tyre(m);
  b::bind_vehicle_params(m);
  b::bind_vehicle_state(m);
  b::bind_drive_input(m);
  b::bind_step_diagnostics(m);
  b::bind_vehicle_model(m);

  b::init_policy_bridge();
  b::bind_rng(m);
  b::bind_manifest(m);
  b::bind_simulation(m);
  b::bind_manoeuvres(m);
  b::bind_hash(m);

  pybind11::register_exception_translator(&b::translate_exception);
}
