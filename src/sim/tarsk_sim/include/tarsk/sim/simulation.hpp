#pragma once
// N agents, one fixed step, in lockstep. Every policy sees the world as it
// was at the start of the step, so a result cannot depend on the order in
// which agents were added.
//
// The lockstep front door onto a Fleet (fleet.hpp), which owns the agents'
// models, states, diagnostics, step counts and hashes and steps them; the
// simulation owns what lockstep adds (see fleet.hpp).

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/sim/fleet.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/manifest.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/sim/step_observer.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::sim {

// Must be a pure function of (state, time, stream) for a run to replay.
using Policy = std::function<DriveInput(const VehicleState&, double, Rng&)>;

struct SimulationConfig {
  double dt = 0.001;                         // fixed step [s], default 1 kHz
  Integrator integrator = Integrator::kRK4;  // given to every model
  std::uint64_t master_seed = 0;             // agent stream seeds derive from it
  std::uint64_t hash_stride = 1;             // hash states after every k-th step
  std::string schema_version;                // carried into the manifest
};

struct AgentSpec {
  std::string name = "car";
  Tier tier = Tier::L1_Bicycle;
  VehicleParams params;
  VehicleState initial_state;
  Policy policy;
};

class Simulation {
 public:
  explicit Simulation(SimulationConfig config);
  Simulation(Simulation&&) = default;
  Simulation& operator=(Simulation&&) = default;
  Simulation(const Simulation&) = delete;
  Simulation& operator=(const Simulation&) = delete;
  ~Simulation();

  // Returns the agent's index. Strongly exception safe: a refused tier or
  // parameter set leaves the simulation as it was.
  std::size_t add_agent(AgentSpec spec);

  // add_agent, advance, run, run_for, reset and replay called while a step
  // is in progress (from a policy, say) throw std::logic_error; the step in
  // progress is not disturbed. A policy may still read the simulation.
  // run, run_for and replay can be stopped between steps by the calling
  // thread's interrupt check (tarsk/sim/interrupt.hpp).
  void advance();
  void run(std::uint64_t steps);
  // Rounds duration / dt to whole steps, halves away from zero. Refuses a
  // negative, NaN or infinite duration and a count beyond 64 bits.
  void run_for(double duration);
  // Also releases the input log's memory.
  void reset();
  // The simulation's own input_log() may be passed: it is replayed as it
  // was before the reset that starts the replay.
  void replay(const std::vector<DriveInput>& log);

  std::size_t agent_count() const { return agents_.size(); }
  double time() const { return static_cast<double>(steps_) * config_.dt; }
  std::uint64_t step_count() const { return steps_; }
  double dt() const { return config_.dt; }

  // References stay valid for the agent's lifetime, across add_agent.
  const VehicleState& state(std::size_t i) const;
  VehicleState& state(std::size_t i);
  const StepDiagnostics& diagnostics(std::size_t i) const;
  const VehicleModel& model(std::size_t i) const;
  Rng& rng(std::size_t i);

  std::string trajectory_hash() const;
  std::string agent_trajectory_hash(std::size_t i) const;
  RunManifest manifest() const;

  void set_input_logging(bool enabled) { logging_inputs_ = enabled; }
  bool input_logging() const { return logging_inputs_; }
  const std::vector<DriveInput>& input_log() const { return input_log_; }

  // Observers are called after every step and at every reset (see
  // step_observer.hpp). Attaching may allocate; stepping with observers
  // attached does not. Attaching one twice is a no-op; detaching one that
  // is not attached is a no-op. A policy may attach or detach; an
  // observer's own on_step and on_reset must not.
  void attach_observer(StepObserver* observer);
  void detach_observer(StepObserver* observer);

 private:
  // What lockstep adds to agent i of the fleet, car i.
  struct Agent {
    std::string name;
    VehicleState initial_state;
    Policy policy;
    Rng rng{0};
    std::uint64_t seed = 0;
  };

  static FleetConfig fleet_config(const SimulationConfig& config);
  void check_index(std::size_t i) const;
  void refuse_during_step(const char* operation) const;
  void notify_step(std::span<const DriveInput> inputs) const;

  SimulationConfig config_;
  // Each agent lives in its own allocation, as each car of the fleet does,
  // so references handed out (the Python module's live views) survive
  // later add_agent calls.
  std::vector<std::unique_ptr<Agent>> agents_;
  Fleet fleet_;
  std::vector<DriveInput> pending_inputs_;
  std::vector<DriveInput> input_log_;
  std::uint64_t steps_ = 0;
  bool logging_inputs_ = false;
  std::vector<StepObserver*> observers_;
  // Set while policies run; mutating calls from inside a policy are refused.
  bool in_step_ = false;
};

}  // namespace tarsk::sim
