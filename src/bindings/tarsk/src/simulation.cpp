// The simulation, its configuration and the records that describe its agents (AgentSpec).

#include "bindings.hpp"
#include "policy_bridge.hpp"

#include <pybind11/stl.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include <tarsk/bindings/interruptible.hpp>
#include <tarsk/sim/manifest.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/sim/simulation.hpp>

namespace tarsk::bindings {

namespace {

// A replay log as Python hands it over: any sequence whose every element is
// a DriveInput. The whole sequence is converted before the call runs, so a
// bad element refuses the call (TypeError) before anything has changed.
struct InputLog {
  // Filled by the caster only after every element has converted, so replay never sees a
  // half-converted log.
  std::vector<DriveInput> entries;
};

}  // namespace

}  // namespace tarsk::bindings

namespace pybind11::detail {

// Lets InputLog appear as a parameter of a bound function. The io_name pair makes signatures show
// Sequence[DriveInput] for arguments and list[DriveInput] for return values.
template <>
struct type_caster<tarsk::bindings::InputLog> {
  // The macro declares the value member that load fills, and fixes the name shown in signatures.
  PYBIND11_TYPE_CASTER(tarsk::bindings::InputLog,
                       io_name("collections.abc.Sequence", "list") + const_name("[") +
                           make_caster<tarsk::DriveInput>::name + const_name("]"));

  // The convert flag is ignored, so both of pybind11's overload passes apply the same strict rule.
  // Returning false lets pybind11 try other overloads and finally raise TypeError.
  bool load(handle src, bool) {
    // str, bytes and bytearray are Python sequences too; refusing them keeps a string from being
    // walked element by element as a log.
    if (!isinstance<sequence>(src) || isinstance<str>(src) || isinstance<bytes>(src) ||
        isinstance<bytearray>(src)) {
      return false;
    }
    // A borrowed reference: the caller keeps ownership of the sequence.
    auto seq = reinterpret_borrow<sequence>(src);
    std::vector<tarsk::DriveInput> entries;
    entries.reserve(seq.size());
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const object item = seq[i];
      // Exact class or a Python subclass of it; None is not an input.
      if (!isinstance<tarsk::DriveInput>(item)) return false;
      // cast returns a DriveInput by value, so later changes to the Python objects do not reach
      // the stored log.
      entries.push_back(item.cast<tarsk::DriveInput>());
    }
    // value is assigned only here, after the loop succeeds; every early false leaves it untouched.
    value.entries = std::move(entries);
    return true;
  }

  // Always copies, whatever policy is requested, so Python receives a new list of new DriveInput
  // objects and never aliases the log.
  static handle cast(const tarsk::bindings::InputLog& log, return_value_policy, handle parent) {
    return make_caster<std::vector<tarsk::DriveInput>>::cast(log.entries,
                                                             return_value_policy::copy, parent);
  }
};

}  // namespace pybind11::detail

namespace tarsk::bindings {

using sim::AgentSpec;
using sim::Rng;
using sim::Simulation;
using sim::SimulationConfig;

void bind_simulation(py::module_& m) {
  {
    py::class_<SimulationConfig> cls(m, "SimulationConfig");
    // All five fields are read-write and take effect only when the config is passed to Simulation.
    cls.def(py::init<>())
        .def_readwrite("dt", &SimulationConfig::dt, "fixed step [s], default 1 kHz")
        .def_readwrite("integrator", &SimulationConfig::integrator)
        .def_readwrite("master_seed", &SimulationConfig::master_seed)
        .def_readwrite("hash_stride", &SimulationConfig::hash_stride)
        .def_readwrite("schema_version", &SimulationConfig::schema_version);
  }
  {
    py::class_<AgentSpec> cls(m, "AgentSpec");
    cls.def(py::init<>())
        .def_readwrite("name", &AgentSpec::name)
        .def_readwrite("tier", &AgentSpec::tier);
    def_view(cls, "params", &AgentSpec::params);
    def_view(cls, "initial_state", &AgentSpec::initial_state);
    // policy needs a hand-built getter and setter because the stored C++ policy and the Python
    // callable are different types; is_method(cls) binds both as methods of AgentSpec.
    cls.def_property(
        "policy",
        py::cpp_function(
            [](const AgentSpec& spec) -> std::optional<PolicyCallable> {
              // An empty policy reads back as None.
              if (!spec.policy) return std::nullopt;
              // The getter wraps the stored policy anew on each read.
              return wrap_policy(spec.policy);
            },
            py::is_method(cls)),
        py::cpp_function(
            [](AgentSpec& spec, std::optional<PolicyCallable> fn) {
              // Assigning None clears the policy by storing nullptr.
              if (!fn) {
                spec.policy = nullptr;
                return;
              }
              // A callable is moved into policy_from_python, which builds the C++ policy the agent
              // stores.
              spec.policy = policy_from_python(std::move(*fn));
            },
            py::is_method(cls), py::is_setter()),
        "callable(state, time, rng) -> DriveInput. Must be a pure function of those three if "
        "the run is to replay.");
  }

  {
    py::class_<Simulation> cls(m, "Simulation",
                               "N agents, one fixed step, in lockstep. Every policy sees the world "
                               "as it was at the start of the step, so a result cannot depend on "
                               "the order agents were added in.");
    // arg_v shows the default as "SimulationConfig()" in the signature, so a Simulation built
    // without arguments uses a default-constructed config.
    cls.def(py::init<SimulationConfig>(),
            py::arg_v("config", SimulationConfig(), "SimulationConfig()"))
        .def(
            "add_agent", [](Simulation& self, const AgentSpec& spec) { return self.add_agent(spec); },
            py::arg("spec"), "Returns the agent's index. No upper bound on the count.")
        .def("advance", &Simulation::advance, "One step for every agent.")
        .def(
            "run",
            [](Simulation& self, std::uint64_t steps) {
              // Named and const so it lives to the end of the block; an unnamed temporary would be
              // destroyed at the end of its own statement, before run starts. Its lifetime spans
              // exactly the call.
              const Interruptible interruptible;
              self.run(steps);
            },
            py::arg("steps"))
        .def(
            "run_for",
            [](Simulation& self, double duration) {
              // Same scope guard as run, covering the whole of run_for.
              const Interruptible interruptible;
              self.run_for(duration);
            },
            py::arg("duration"),
            "Rounds to whole steps: a partial step would be a second step size.")
        .def("reset", &Simulation::reset,
             "Back to the initial states, clock, hashes and random streams. Does not rebuild the "
             "models, so a reset run is the same run.")
        .def(
            "replay",
            [](Simulation& self, const InputLog& log) {
              // Same scope guard, covering the replay. By this point every entry has already
              // converted, so a bad log was refused before reaching here.
              const Interruptible interruptible;
              self.replay(log.entries);
            },
            py::arg("log"),
            "Re-run from a recorded input sequence, ignoring the policies. What a leaderboard "
            "appeal does when the policies are gone.")
        .def_property_readonly("agent_count", &Simulation::agent_count)
        .def_property_readonly("time", &Simulation::time,
                               "steps * dt, never an accumulated sum [s]")
        .def_property_readonly("step_count", &Simulation::step_count)
        .def_property_readonly("dt", &Simulation::dt)
        // The four accessors below return views of one agent's record. Agents
        // live in allocations of their own, so a view survives add_agent, and
        // reference_internal makes each view keep the simulation alive.
        .def(
            "state",
            [](Simulation& self, std::size_t index) -> VehicleState& { return self.state(index); },
            py::arg("index"), py::return_value_policy::reference_internal)
        .def(
            "diagnostics",
            [](const Simulation& self, std::size_t index) -> const StepDiagnostics& {
              // Returned by const reference, so reference_internal hands Python a read-only view
              // tied to the simulation, not a copy.
              return self.diagnostics(index);
            },
            py::arg("index"), py::return_value_policy::reference_internal)
        .def(
            "model",
            [](const Simulation& self, std::size_t index) -> const VehicleModel& {
              // Same pattern as diagnostics: a view of the agent's model that keeps the simulation
              // alive.
              return self.model(index);
            },
            py::arg("index"), py::return_value_policy::reference_internal)
        .def(
            "rng", [](Simulation& self, std::size_t index) -> Rng& { return self.rng(index); },
            py::arg("index"), py::return_value_policy::reference_internal)
        .def("trajectory_hash", &Simulation::trajectory_hash)
        .def("agent_trajectory_hash", &Simulation::agent_trajectory_hash, py::arg("index"))
        .def("manifest", &Simulation::manifest)
        .def("set_input_logging", &Simulation::set_input_logging, py::arg("enabled"))
        .def_property_readonly("input_logging", &Simulation::input_logging)
        .def(
            "input_log",
            [](const Simulation& self) { return std::vector<DriveInput>(self.input_log()); },
            "Flat, step-major: entry (step * agent_count + agent).");
  }
}

}  // namespace tarsk::bindings
