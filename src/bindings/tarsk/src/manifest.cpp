// The run manifest and its agent records.

#include "bindings.hpp"

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <tarsk/sim/manifest.hpp>

namespace tarsk::bindings {

using sim::AgentManifest;
using sim::RunManifest;

// No constructor is bound for either class, so Python cannot make one; instances only come from
// C++ values cast out of other calls. AgentManifest is registered first because RunManifest's
// agents property returns it.
void bind_manifest(py::module_& m) {
  {
    py::class_<AgentManifest> cls(m, "AgentManifest");
    // Every attribute of an agent record is read-only, so Python can inspect the record but never
    // change it.
    cls.def_readonly("name", &AgentManifest::name)
        .def_readonly("tier", &AgentManifest::tier)
        .def_readonly("params_digest", &AgentManifest::params_digest)
        .def_readonly("seed", &AgentManifest::seed);
  }
  {
    // Registration order matters here: the class's own signatures name AgentManifest and
    // Integrator, which must already be registered.
    py::class_<RunManifest> cls(m, "RunManifest",
                                "SIM-06. What was simulated and what it was simulated with. Its "
                                "hash is what two parties compare when they disagree about a "
                                "result.");
    // Like the agent records, every manifest field is read-only; only the C++ side that produced
    // the manifest sets them.
    cls.def_readonly("tarsk_core_version", &RunManifest::tarsk_core_version)
        .def_readonly("schema_version", &RunManifest::schema_version)
        .def_readonly("dt", &RunManifest::dt)
        .def_readonly("steps", &RunManifest::steps)
        .def_readonly("integrator", &RunManifest::integrator)
        .def_readonly("master_seed", &RunManifest::master_seed)
        // A new list on every read; its elements are views of the manifest's
        // agent records, and each one keeps the manifest alive.
        .def_property_readonly("agents",
                               [](py::object self) {
                                 // The cast goes through the module's initialised caster, so a
                                 // RunManifest instance whose constructor never ran raises
                                 // TypeError here.
                                 auto& manifest = self.cast<RunManifest&>();
                                 // The typed list is used so the property's signature reads as a
                                 // list of AgentManifest rather than a plain list.
                                 py::typing::List<AgentManifest> agents;
                                 // The loop binds by reference so each cast points at the record
                                 // stored in the manifest itself, not at a temporary copy.
                                 for (auto& agent : manifest.agents) {
                                   // Passing self as the parent makes each element keep the
                                   // manifest alive, so a view outlives neither the manifest nor
                                   // its agents vector.
                                   agents.append(py::cast(
                                       agent, py::return_value_policy::reference_internal, self));
                                 }
                                 // Appending to or removing from the returned list changes nothing
                                 // in the manifest, and the next read builds a fresh list.
                                 return agents;
                               })
        .def_readonly("compiler_id", &RunManifest::compiler_id)
        .def_readonly("compiler_version", &RunManifest::compiler_version)
        .def_readonly("cxx_flags", &RunManifest::cxx_flags)
        .def_readonly("build_type", &RunManifest::build_type)
        .def_readonly("system_name", &RunManifest::system_name)
        .def_readonly("system_processor", &RunManifest::system_processor)
        .def_readonly("git_sha", &RunManifest::git_sha)
        .def_readonly("libc_id", &RunManifest::libc_id,
                      "The C library the run executed against, read at run time. The trajectory "
                      "hash tracks libm, so a run that differs here was never entitled to agree.")
        .def_readonly("libc_version", &RunManifest::libc_version,
                      "Version as the library reports it, e.g. '2.39'. Empty on platforms that "
                      "offer no runtime version.")
        .def_readonly("maths_mode", &RunManifest::maths_mode,
                      "Where the elementary functions (sin, pow, ...) come from: 'libc', the C "
                      "library's, whose bits can differ from one processor to another, or "
                      "'portable', the package's own, the same bits on every machine.")
        .def_readonly("cpu_features", &RunManifest::cpu_features,
                      "In libc mode, the processor features the C library's maths dispatch "
                      "reads, as '+name' (in use) or '-name' (absent or turned off), e.g. '+fma "
                      "+avx2 -fma4 +avx'. Empty in portable mode, where none decides the bits.")
        .def_readonly("trajectory_hash", &RunManifest::trajectory_hash)
        .def_readonly("agent_trajectory_hashes", &RunManifest::agent_trajectory_hashes)
        .def("configuration_digest", &RunManifest::configuration_digest,
             "Digest of the setup, excluding the result. Two runs whose digests agree should "
             "produce the same trajectory hash.")
        .def("to_json", &RunManifest::to_json)
        .def("write", &RunManifest::write, py::arg("path"),
             "False if the file could not be written; does not raise, so a run that finished "
             "still reports its result.");
  }
}

}  // namespace tarsk::bindings
