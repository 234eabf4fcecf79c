// Seeded random streams and trajectory hashes.

#include "bindings.hpp"

#include <cstdint>
#include <string>

#include <tarsk/state.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/rng.hpp>

namespace tarsk::bindings {

using sim::Rng;
using sim::TrajectoryHash;

// uniform and normal are each bound twice, and overload_cast picks the C++ overload. Python
// dispatches on argument count: r.uniform() or r.uniform(lo, hi).
void bind_rng(py::module_& m) {
  {
    py::class_<Rng> cls(m, "Rng",
                        "SplitMix64. Written out rather than taken from <random> because the "
                        "standard library's distributions are not specified to agree across "
                        "implementations, which would break the determinism claim.");
    // With no argument the generator is seeded with 0.
    cls.def(py::init<std::uint64_t>(), py::arg("seed") = 0)
        .def("next_u64", &Rng::next_u64)
        .def("uniform", py::overload_cast<>(&Rng::uniform), "[0, 1)")
        .def("uniform", py::overload_cast<double, double>(&Rng::uniform), py::arg("lo"),
             py::arg("hi"))
        .def("normal", py::overload_cast<>(&Rng::normal))
        .def("normal", py::overload_cast<double, double>(&Rng::normal), py::arg("mean"),
             py::arg("stddev"));
  }

  // Exposed as a module function, so Python can reproduce any agent's stream seed from the master
  // seed and the agent's index.
  m.def("derive_seed", &tarsk::sim::derive_seed, py::arg("master_seed"), py::arg("stream_index"),
        "One agent's stream seed. Mixed rather than added, so adjacent agents do not get "
        "correlated streams.");
}

// Each Python update name maps to exactly one C++ overload of update. This way the argument's type
// never chooses the overload: update(1) goes to the double form and update_text("1") to the text
// form.
void bind_hash(py::module_& m) {
  {
    py::class_<TrajectoryHash> cls(
        m, "TrajectoryHash",
        "FNV-1a 64 over the bit patterns of the state doubles. Chosen for being trivial to "
        "reimplement correctly elsewhere, since every binding must agree with it digit for digit. "
        "Not cryptographic and not used as such: it detects divergence, it does not resist "
        "forgery.");
    cls.def(py::init<>())
        .def(
            "update", [](TrajectoryHash& self, double value) { self.update(value); },
            py::arg("value"))
        .def(
            "update_state",
            [](TrajectoryHash& self, const VehicleState& state) { self.update(state); },
            py::arg("state"))
        .def(
            "update_text",
            [](TrajectoryHash& self, const std::string& text) { self.update(text); },
            py::arg("text"))
        .def("value", &TrajectoryHash::value)
        .def("hex", &TrajectoryHash::hex);
  }

  // The lambda pins the one string overload of hash_text that is bound.
  m.def(
      "hash_text", [](const std::string& text) { return tarsk::sim::hash_text(text); },
      py::arg("text"));
}

}  // namespace tarsk::bindings
