// The _native extension module: native parts of the tarsk package that are
// not part of _tarsk's surface. It imports tarsk._tarsk first, so the core's
// records and simulations are registered types here too, and so is _tarsk's
// exception translator, which is interpreter-wide: a std::invalid_argument
// thrown here reaches Python as ValueError and std::out_of_range as
// IndexError, with no catch in the bindings (tests/python/test_track.py and
// test_race_runs.py hold the library's refusals to ValueError).

#include "casters.hpp"

#include <pybind11/pybind11.h>

namespace py = pybind11;

void bind_recorder(py::module_& m);
void bind_race_track(py::module_& m);
void bind_race_env(py::module_& m);
void bind_agent_stepper(py::module_& m);
void bind_race_results(py::module_& m);
void bind_cars(py::module_& m);
void bind_held_policy(py::module_& m);

PYBIND11_MODULE(_native, m) {
  m.doc() = "Native parts of the tarsk package (recording, tracks, batched stepping).";
  py::module_::import("tarsk._tarsk");
  bind_recorder(m);
  bind_race_track(m);
  bind_race_env(m);
  bind_agent_stepper(m);
  bind_race_results(m);
  bind_cars(m);
  bind_held_policy(m);
}
