/*
 * Records a Simulation's rows per agent as its step observer: construction attaches it, each
 * qualifying step appends one row per agent, and a reset empties them. Running out of memory trims
 * to the last whole step and stops recording, after which every read throws. The copies fill a
 * caller's buffer of rows(agent) entries in step order.
 */
#include <tarsk/sim/recorder.hpp>

#include <new>
#include <stdexcept>
#include <string>

namespace tarsk::sim {

Recorder::Recorder(Simulation& sim, std::uint64_t every)
    : sim_(&sim), every_(every), dt_(sim.dt()) {
  // every_ divides the step count in on_step, so zero is refused; with every 3, steps 3, 6 and 9
  // are recorded, as the count is read after it advances.
  if (every == 0) throw std::invalid_argument("tarsk: Recorder every must be at least 1");
  add_agents(sim, sim.agent_count());
  sim.attach_observer(this);
}

Recorder::~Recorder() { detach(); }

// Clearing sim_ makes a second call, such as the destructor's after an explicit detach, do
// nothing.
void Recorder::detach() {
  if (sim_ != nullptr) sim_->detach_observer(this);
  sim_ = nullptr;
}

// Agents from agent_count() up to count, with the tyres of their cars.
// Strong: when memory runs out nothing is added.
void Recorder::add_agents(const Simulation& sim, std::size_t count) {
  if (count <= agents_.size()) return;
  std::vector<FrictionUse> tyres;
  tyres.reserve(count - agents_.size());
  // The tyres are built into a separate vector first, so a failure while making them leaves
  // agents_ unchanged.
  for (std::size_t i = agents_.size(); i < count; ++i) tyres.emplace_back(sim.model(i));
  agents_.reserve(count);
  for (const FrictionUse& t : tyres) agents_.push_back(Agent{RowStore{}, t});
}

const Recorder::Agent& Recorder::agent(std::size_t i) const {
  if (i >= agents_.size()) throw std::out_of_range("tarsk: agent index out of range");
  return agents_[i];
}

std::size_t Recorder::rows(std::size_t agent_index) const { return agent(agent_index).rows.size(); }

void Recorder::reserve(std::size_t rows) {
  for (Agent& a : agents_) a.rows.reserve(rows);
}

void Recorder::clear() {
  for (Agent& a : agents_) a.rows.clear();
  failed_ = false;
}

void Recorder::on_step(const Simulation& sim, std::span<const DriveInput> inputs) noexcept {
  if (failed_ || sim.step_count() % every_ != 0) return;
  try {
    // Agents added to the simulation after construction get their stores here, on their first
    // recorded step.
    add_agents(sim, inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
      write_row(agents_[i].rows.append(), sim.step_count(), sim.state(i), inputs[i],
                sim.diagnostics(i));
    }
  } catch (const std::bad_alloc&) {
    // Rows of this step may be partial: trim every agent to the last
    // complete step and record nothing more.
    failed_ = true;
    failed_step_ = sim.step_count();
    // Only rows stamped with the failed step are popped, so every agent ends at the same last
    // recorded step.
    for (Agent& a : agents_) {
      const Row* last = a.rows.last();
      if (last != nullptr && last->step == failed_step_) a.rows.pop();
    }
  }
}

void Recorder::on_reset(const Simulation&) noexcept { clear(); }

// Throws after a failure so a truncated recording is never read as complete; agent() then checks
// the index.
void Recorder::check_readable(std::size_t agent_index) const {
  if (failed_) {
    throw std::runtime_error("tarsk: recording stopped at step " + std::to_string(failed_step_) +
                             ": out of memory");
  }
  agent(agent_index);
}

void Recorder::copy_steps(std::size_t agent_index, std::uint64_t* out) const {
  check_readable(agent_index);
  std::size_t k = 0;
  agent(agent_index).rows.each([&](const Row& row) { out[k++] = row.step; });
}

void Recorder::copy_flags(std::size_t agent_index, const RecordedColumn& column, bool* out) const {
  check_readable(agent_index);
  if (column.source != ColumnSource::kFlag) throw std::invalid_argument("tarsk: not a flag column");
  std::size_t k = 0;
  agent(agent_index).rows.each(
      [&](const Row& row) { out[k++] = ((row.flags >> column.index) & 1u) != 0; });
}

void Recorder::copy_numbers(std::size_t agent_index, const RecordedColumn& column,
                            double* out) const {
  check_readable(agent_index);
  const Agent& a = agent(agent_index);
  std::size_t k = 0;
  switch (column.source) {
    case ColumnSource::kTime:
      // As Simulation::time forms it.
      a.rows.each([&](const Row& row) { out[k++] = static_cast<double>(row.step) * dt_; });
      return;
    case ColumnSource::kValue:
      a.rows.each([&](const Row& row) { out[k++] = row.values[column.index]; });
      return;
    case ColumnSource::kFrictionUse:
      a.friction.fill(a.rows, column.index, out);
      return;
    case ColumnSource::kStep:
    case ColumnSource::kFlag:
      break;
  }
  // Step and flag columns are read with copy_steps and copy_flags instead.
  throw std::invalid_argument("tarsk: not a column of numbers");
}

}  // namespace tarsk::sim
