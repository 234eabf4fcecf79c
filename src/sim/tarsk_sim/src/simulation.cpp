#include <tarsk/sim/simulation.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <tarsk/sim/fp_env.hpp>
#include <tarsk/sim/interrupt.hpp>
#include <tarsk/sim/observer_list.hpp>
#include <tarsk/sim/params_digest.hpp>

namespace tarsk::sim {

namespace {

// Clears the in-step flag on every way out of a step, a throwing policy
// included, so one failed step does not lock the simulation for good.
class InStepScope {
 public:
  explicit InStepScope(bool& flag) : flag_(flag) { flag_ = true; }
  ~InStepScope() { flag_ = false; }
  InStepScope(const InStepScope&) = delete;
  InStepScope& operator=(const InStepScope&) = delete;

 private:
  bool& flag_;
};

// Polls the calling thread's interrupt check, if any, between the steps of
// a run: after about kInterruptStride agent-steps of work since the last poll.
class InterruptPoll {
 public:
  explicit InterruptPoll(std::size_t agents)
      : check_(current_interrupt_check()), work_per_step_(agents > 0 ? agents : 1) {}

  // Called between two steps, never after the last one.
  void between_steps() {
    if (check_ == nullptr) return;
    work_ += work_per_step_;
    if (work_ < kInterruptStride) return;
    work_ = 0;
    check_->poll();
  }

 private:
  InterruptCheck* check_;
  std::uint64_t work_per_step_;
  std::uint64_t work_ = 0;
};

// 2^64 as a double: the first step count an unsigned 64-bit counter cannot hold.
constexpr double kStepCountLimit = 18446744073709551616.0;

}  // namespace

Simulation::Simulation(SimulationConfig config)
    : config_(std::move(config)), fleet_(fleet_config(config_)) {}

// The configuration's checks, made before the fleet is built; then the
// fleet of a lockstep run: one model step per step, every car's
// diagnostics filled.
FleetConfig Simulation::fleet_config(const SimulationConfig& config) {
  // Written so that a NaN step is refused too.
  if (!(config.dt > 0.0)) throw std::invalid_argument("tarsk_sim: dt must be positive [s]");
  if (std::isinf(config.dt)) throw std::invalid_argument("tarsk_sim: dt must be finite [s]");
  if (config.hash_stride == 0) {
    throw std::invalid_argument("tarsk_sim: hash_stride must be at least 1");
  }
  FleetConfig fleet;
  fleet.dt = config.dt;
  fleet.substeps = 1;
  fleet.hash_stride = config.hash_stride;
  fleet.diagnostics = true;
  return fleet;
}

Simulation::~Simulation() = default;

void Simulation::refuse_during_step(const char* operation) const {
  if (in_step_) {
    throw std::logic_error(std::string("tarsk_sim: ") + operation +
                           " called while a step is in progress");
  }
}

std::size_t Simulation::add_agent(AgentSpec spec) {
  refuse_during_step("add_agent");
  const std::size_t index = agents_.size();

  auto agent = std::make_unique<Agent>();
  agent->name = std::move(spec.name);
  std::unique_ptr<const VehicleModel> model =
      VehicleModel::create(spec.tier, spec.params, config_.integrator);
  agent->initial_state = spec.initial_state;
  agent->policy = std::move(spec.policy);
  agent->seed = derive_seed(config_.master_seed, index);
  agent->rng = Rng(agent->seed);

  // The car joins the lockstep clock at its count. Each later failure
  // undoes what came before it.
  fleet_.add_car(std::move(model), spec.initial_state, steps_);
  try {
    agents_.push_back(std::move(agent));
  } catch (...) {
    fleet_.pop_car();
    throw;
  }
  try {
    pending_inputs_.resize(agents_.size());
  } catch (...) {
    agents_.pop_back();
    fleet_.pop_car();
    throw;
  }
  return index;
}

void Simulation::advance() {
  refuse_during_step("advance");
  const CanonicalFpEnv fp_env;
  InStepScope scope(in_step_);

  const double t = time();
  // Every policy runs before any model steps, so each one sees the
  // start-of-step world whatever the agent order.
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    Agent& a = *agents_[i];
    pending_inputs_[i] = a.policy ? a.policy(fleet_.state(i), t, a.rng) : DriveInput{};
  }
  if (logging_inputs_) {
    input_log_.insert(input_log_.end(), pending_inputs_.begin(), pending_inputs_.end());
  }
  fleet_.step_each(pending_inputs_);
  ++steps_;
  notify_step(pending_inputs_);
}

void Simulation::run(std::uint64_t steps) {
  refuse_during_step("run");
  const CanonicalFpEnv fp_env;
  InterruptPoll poll(agents_.size());
  for (std::uint64_t k = 0; k < steps; ++k) {
    if (k > 0) poll.between_steps();
    advance();
  }
}

void Simulation::run_for(double duration) {
  refuse_during_step("run_for");
  const CanonicalFpEnv fp_env;
  // Whole steps only: a partial step would be a second step size.
  // std::round rounds halves away from zero.
  const double n = std::round(duration / config_.dt);
  if (n < 0.0) throw std::invalid_argument("tarsk_sim: duration must not be negative");
  if (std::isnan(n)) throw std::invalid_argument("tarsk_sim: duration must be a number [s]");
  if (std::isinf(duration)) throw std::invalid_argument("tarsk_sim: duration must be finite [s]");
  if (!(n < kStepCountLimit)) {
    throw std::invalid_argument(
        "tarsk_sim: duration is too long: its step count does not fit in 64 bits");
  }
  run(static_cast<std::uint64_t>(n));
}

void Simulation::reset() {
  refuse_during_step("reset");
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    Agent& a = *agents_[i];
    fleet_.restart(i, a.initial_state);
    fleet_.reset_hash(i);
    a.rng = Rng(a.seed);  // also drops any cached normal spare
  }
  steps_ = 0;
  // Released, not only emptied: a long logged run holds a lot of memory.
  std::vector<DriveInput>().swap(input_log_);
  for (StepObserver* o : observers_) o->on_reset(*this);
}

void Simulation::replay(const std::vector<DriveInput>& log) {
  refuse_during_step("replay");
  const CanonicalFpEnv fp_env;
  const std::size_t n_agents = agents_.size();
  if (n_agents == 0) return;
  if (log.size() % n_agents != 0) {
    throw std::invalid_argument(
        "tarsk_sim: input log length is not a multiple of the agent count; it was recorded "
        "from a different scenario");
  }
  // The reset empties the simulation's own log: replaying that one means
  // replaying what it held, which is taken out of it first.
  const bool own = &log == &input_log_;
  std::vector<DriveInput> own_log;
  if (own) own_log.swap(input_log_);
  const std::vector<DriveInput>& entries = own ? own_log : log;
  reset();
  InterruptPoll poll(n_agents);
  const std::size_t n_steps = entries.size() / n_agents;
  for (std::size_t step = 0; step < n_steps; ++step) {
    if (step > 0) poll.between_steps();
    const auto inputs = std::span<const DriveInput>(entries).subspan(step * n_agents, n_agents);
    fleet_.step_each(inputs);
    ++steps_;
    notify_step(inputs);
  }
}

const VehicleState& Simulation::state(std::size_t i) const {
  check_index(i);
  return fleet_.state(i);
}

VehicleState& Simulation::state(std::size_t i) {
  check_index(i);
  return fleet_.state(i);
}

const StepDiagnostics& Simulation::diagnostics(std::size_t i) const {
  check_index(i);
  return fleet_.diagnostics(i);
}

const VehicleModel& Simulation::model(std::size_t i) const {
  check_index(i);
  return fleet_.model(i);
}

Rng& Simulation::rng(std::size_t i) {
  check_index(i);
  return agents_[i]->rng;
}

std::string Simulation::trajectory_hash() const {
  TrajectoryHash combined;
  for (std::size_t i = 0; i < fleet_.size(); ++i) combined.update_u64(fleet_.hash(i).value());
  return combined.hex();
}

std::string Simulation::agent_trajectory_hash(std::size_t i) const {
  check_index(i);
  return fleet_.hash(i).hex();
}

RunManifest Simulation::manifest() const {
  RunManifest m;
  m.capture_build_info();
  m.schema_version = config_.schema_version;
  m.dt = config_.dt;
  m.steps = steps_;
  m.integrator = to_string(config_.integrator);
  m.master_seed = config_.master_seed;
  m.agents.reserve(agents_.size());
  m.agent_trajectory_hashes.reserve(agents_.size());
  for (std::size_t i = 0; i < agents_.size(); ++i) {
    AgentManifest am;
    am.name = agents_[i]->name;
    am.tier = to_string(fleet_.model(i).tier());
    am.params_digest = params_digest(fleet_.model(i).params());
    am.seed = agents_[i]->seed;
    m.agents.push_back(std::move(am));
    m.agent_trajectory_hashes.push_back(fleet_.hash(i).hex());
  }
  m.trajectory_hash = trajectory_hash();
  return m;
}

void Simulation::attach_observer(StepObserver* observer) { attach_once(observers_, observer); }

void Simulation::detach_observer(StepObserver* observer) { detach(observers_, observer); }

void Simulation::notify_step(std::span<const DriveInput> inputs) const {
  for (StepObserver* o : observers_) o->on_step(*this, inputs);
}

void Simulation::check_index(std::size_t i) const {
  if (i >= agents_.size()) throw std::out_of_range("tarsk_sim: agent index out of range");
}

}  // namespace tarsk::sim
