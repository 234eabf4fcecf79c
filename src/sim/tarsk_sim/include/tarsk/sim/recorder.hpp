#pragma once
// Recording a simulation: a step observer that keeps every agent's state,
// command and diagnostics after every `every`-th step in rows of native
// memory (row_store.hpp), with no call into anything slower per step, and
// hands each column back (record_columns.hpp lists them; the Python
// module's Recorder makes NumPy arrays of them).
//
// A reset (and so a replay) starts the recording again. An agent added
// after the recorder is recorded from its first step. Recording allocates
// nothing per step once the rows have room (reserve). When memory runs out
// the recording stops there: every agent keeps the rows of the steps
// completed before, and reading the columns says so.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <tarsk/sim/friction_use.hpp>
#include <tarsk/sim/record_columns.hpp>
#include <tarsk/sim/row_store.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/sim/step_observer.hpp>

namespace tarsk::sim {

class Recorder final : public StepObserver {
 public:
  // Attaches to sim at once. Throws std::invalid_argument for every == 0.
  Recorder(Simulation& sim, std::uint64_t every);
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() override;

  // Stops recording; the rows stay.
  void detach();
  bool attached() const { return sim_ != nullptr; }
  std::uint64_t every() const { return every_; }
  double dt() const { return dt_; }
  std::size_t agent_count() const { return agents_.size(); }

  // Recorded steps of one agent. Throws std::out_of_range for an agent
  // index not below agent_count().
  std::size_t rows(std::size_t agent) const;
  // Room for this many rows per agent, so recording them allocates nothing.
  void reserve(std::size_t rows);
  // Drops every row (and a stop for want of memory).
  void clear();

  // Throws std::runtime_error when recording stopped for want of memory,
  // then std::out_of_range for an agent index not below agent_count().
  void check_readable(std::size_t agent) const;
  // Column `column` of agent `agent`'s rows into out, one element per row:
  // the step (kStep), the flag (kFlag) or the number (the others). Each
  // checks as check_readable does.
  void copy_steps(std::size_t agent, std::uint64_t* out) const;
  void copy_flags(std::size_t agent, const RecordedColumn& column, bool* out) const;
  void copy_numbers(std::size_t agent, const RecordedColumn& column, double* out) const;

  void on_step(const Simulation& sim, std::span<const DriveInput> inputs) noexcept override;
  void on_reset(const Simulation& sim) noexcept override;

 private:
  struct Agent {
    RowStore rows;
    FrictionUse friction;  // the tyres of the agent's car
  };

  void add_agents(const Simulation& sim, std::size_t count);
  const Agent& agent(std::size_t i) const;

  Simulation* sim_;
  std::uint64_t every_;
  double dt_;
  std::vector<Agent> agents_;
  bool failed_ = false;
  std::uint64_t failed_step_ = 0;
};

}  // namespace tarsk::sim
