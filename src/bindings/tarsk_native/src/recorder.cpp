// Recording: a step observer that copies every agent's state, command and
// diagnostics into native buffers after every k-th step, and hands them to
// Python as NumPy arrays. Also the command log as an array, and replay from
// one, so a long log never becomes a list of Python objects.

#include "casters.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include <tarsk/bindings/interruptible.hpp>
#include <tarsk/double_track_tyres.hpp>
#include <tarsk/libm.hpp>
#include <tarsk/load_transfer.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/sim/step_observer.hpp>
#include <tarsk/state.hpp>
#include <tarsk/tyre.hpp>

namespace py = pybind11;

namespace {

using tarsk::DriveInput;
using tarsk::StepDiagnostics;
using tarsk::VehicleState;
using tarsk::sim::Simulation;

// One recorded column: its name, its unit and what it is.
struct Column {
  const char* name;
  const char* unit;
  const char* doc;
};

// The state record flattened in declaration order; a row starts with a
// plain copy of the record, so this order is its memory order.
constexpr std::array<Column, 28> kStateColumns{{
    {"pos_x", "m", "CoG position, world frame"},
    {"pos_y", "m", "CoG position, world frame"},
    {"pos_z", "m", "CoG position, world frame"},
    {"yaw", "rad", "heading, CCW positive"},
    {"pitch", "rad", "L3 only"},
    {"roll", "rad", "L3 only"},
    {"vx", "m/s", "body-frame velocity, forward"},
    {"vy", "m/s", "body-frame velocity, left"},
    {"vz", "m/s", "body-frame velocity, up"},
    {"roll_rate", "rad/s", "body roll rate"},
    {"pitch_rate", "rad/s", "body pitch rate"},
    {"yaw_rate", "rad/s", "body yaw rate"},
    {"omega_w_fl", "rad/s", "wheel speed, L2"},
    {"omega_w_fr", "rad/s", "wheel speed, L2"},
    {"omega_w_rl", "rad/s", "wheel speed, L2"},
    {"omega_w_rr", "rad/s", "wheel speed, L2"},
    {"steer", "rad", "achieved road wheel angle"},
    {"steer_rate", "rad/s", "steering rate, L2"},
    {"soc", "1", "battery state of charge"},
    {"pack_v", "V", "pack voltage, L2"},
    {"Fz_fl", "N", "vertical tyre load (state), L2"},
    {"Fz_fr", "N", "vertical tyre load (state), L2"},
    {"Fz_rl", "N", "vertical tyre load (state), L2"},
    {"Fz_rr", "N", "vertical tyre load (state), L2"},
    {"alpha_lag_fl", "rad", "lagged slip angle, L2"},
    {"alpha_lag_fr", "rad", "lagged slip angle, L2"},
    {"alpha_lag_rl", "rad", "lagged slip angle, L2"},
    {"alpha_lag_rr", "rad", "lagged slip angle, L2"},
}};
static_assert(sizeof(VehicleState) == kStateColumns.size() * sizeof(double),
              "a recorded row copies the state record whole: every field is a column");

constexpr std::array<Column, 2> kCommandColumns{{
    {"steer_cmd", "rad", "commanded road wheel angle, positive left"},
    {"accel_cmd", "m/s^2", "commanded longitudinal acceleration"},
}};

// The diagnostics' numbers, in the order a row stores them.
constexpr std::array<Column, 32> kDiagnosticColumns{{
    {"tyre_alpha_fl", "rad", "slip angle"},
    {"tyre_alpha_fr", "rad", "slip angle"},
    {"tyre_alpha_rl", "rad", "slip angle"},
    {"tyre_alpha_rr", "rad", "slip angle"},
    {"tyre_kappa_fl", "1", "slip ratio"},
    {"tyre_kappa_fr", "1", "slip ratio"},
    {"tyre_kappa_rl", "1", "slip ratio"},
    {"tyre_kappa_rr", "1", "slip ratio"},
    {"tyre_fx_fl", "N", "delivered longitudinal force"},
    {"tyre_fx_fr", "N", "delivered longitudinal force"},
    {"tyre_fx_rl", "N", "delivered longitudinal force"},
    {"tyre_fx_rr", "N", "delivered longitudinal force"},
    {"tyre_fy_fl", "N", "delivered lateral force"},
    {"tyre_fy_fr", "N", "delivered lateral force"},
    {"tyre_fy_rl", "N", "delivered lateral force"},
    {"tyre_fy_rr", "N", "delivered lateral force"},
    {"tyre_fz_fl", "N", "vertical load"},
    {"tyre_fz_fr", "N", "vertical load"},
    {"tyre_fz_rl", "N", "vertical load"},
    {"tyre_fz_rr", "N", "vertical load"},
    {"alpha_front", "rad", "front axle slip angle"},
    {"alpha_rear", "rad", "rear axle slip angle"},
    {"fy_front", "N", "front axle lateral force"},
    {"fy_rear", "N", "rear axle lateral force"},
    {"fz_front", "N", "front axle load"},
    {"fz_rear", "N", "rear axle load"},
    {"ax", "m/s^2", "longitudinal specific force"},
    {"ay", "m/s^2", "lateral specific force"},
    {"load_transfer_long", "N", "longitudinal load transfer, L2"},
    {"load_transfer_lat", "N", "lateral load transfer, L2"},
    {"drive_torque", "N m", "wheel torque the ESC delivered, L2"},
    {"pack_current", "A", "battery current, discharge positive, L2"},
}};

// The diagnostics' flags, one bit each of a row's flag byte.
constexpr std::array<Column, 8> kFlagColumns{{
    {"tyre_saturated_fl", "bool", "the friction ellipse cut the demand back"},
    {"tyre_saturated_fr", "bool", "the friction ellipse cut the demand back"},
    {"tyre_saturated_rl", "bool", "the friction ellipse cut the demand back"},
    {"tyre_saturated_rr", "bool", "the friction ellipse cut the demand back"},
    {"steer_saturated", "bool", "steer command clipped"},
    {"accel_saturated", "bool", "acceleration command clipped"},
    {"speed_saturated", "bool", "speed limit held the car"},
    {"esc_saturated", "bool", "ESC curve or current limits clipped the torque, L2"},
}};

// Derived when the arrays are handed out, not while recording.
constexpr std::array<Column, 4> kFrictionColumns{{
    {"friction_use_fl", "1", "delivered force over the friction ellipse's bound, L2"},
    {"friction_use_fr", "1", "delivered force over the friction ellipse's bound, L2"},
    {"friction_use_rl", "1", "delivered force over the friction ellipse's bound, L2"},
    {"friction_use_rr", "1", "delivered force over the friction ellipse's bound, L2"},
}};

constexpr std::size_t kStateOffset = 0;
constexpr std::size_t kCommandOffset = kStateOffset + kStateColumns.size();
constexpr std::size_t kDiagnosticOffset = kCommandOffset + kCommandColumns.size();
constexpr std::size_t kRowWidth = kDiagnosticOffset + kDiagnosticColumns.size();

// One recorded step of one agent.
struct Row {
  double values[kRowWidth];  // state, command, diagnostics
  std::uint64_t step;        // steps taken when recorded
  std::uint64_t flags;       // the diagnostics' flags, one bit each
};
static_assert(sizeof(Row) == 64 * sizeof(double), "a row is 512 bytes");

// Bytes kept per recorded step and agent.
constexpr std::size_t kBytesPerRow = sizeof(Row);

// Rows in memory of their own, faulted in when the block is made, so
// recording takes no page fault per page and never copies rows to grow. On
// Linux a block of 2 MiB or more is aligned to 2 MiB and asks for huge
// pages: one fault and one page-table entry per 2 MiB instead of 512.
class Block {
 public:
  explicit Block(std::size_t capacity) : capacity_(capacity) {
#if defined(__linux__)
    rows_ = static_cast<Row*>(map(bytes()));
#else
    rows_ = static_cast<Row*>(std::malloc(bytes()));
    if (rows_ == nullptr) throw std::bad_alloc();
#endif
  }
  Block(Block&& o) noexcept : rows_(o.rows_), capacity_(o.capacity_), used_(o.used_) {
    o.rows_ = nullptr;
  }
  Block& operator=(Block&&) = delete;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;
  ~Block() {
    if (rows_ == nullptr) return;
#if defined(__linux__)
    ::munmap(rows_, bytes());
#else
    std::free(rows_);
#endif
  }

#if defined(__linux__)
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  static void* map(std::size_t bytes) {
    constexpr int kProt = PROT_READ | PROT_WRITE;
    constexpr int kFlags = MAP_PRIVATE | MAP_ANONYMOUS;
    if (bytes % kHuge != 0) {
      void* p = ::mmap(nullptr, bytes, kProt, kFlags | MAP_POPULATE, -1, 0);
      if (p == MAP_FAILED) throw std::bad_alloc();
      return p;
    }
    const std::size_t span = bytes + kHuge;
    void* raw = ::mmap(nullptr, span, kProt, kFlags, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHuge - 1) & ~(std::uintptr_t{kHuge} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + bytes;
    if (start + span > tail) ::munmap(reinterpret_cast<void*>(tail), start + span - tail);
    void* p = reinterpret_cast<void*>(aligned);
    ::madvise(p, bytes, MADV_HUGEPAGE);  // advice only: ignored where unsupported
#if defined(MADV_POPULATE_WRITE)
    if (::madvise(p, bytes, MADV_POPULATE_WRITE) == 0) return p;
#endif
    // Older kernels: touch every page once.
    for (std::size_t off = 0; off < bytes; off += 4096) static_cast<volatile char*>(p)[off] = 0;
    return p;
  }
#endif

  bool full() const { return used_ == capacity_; }
  std::size_t capacity() const { return capacity_; }
  std::size_t used() const { return used_; }
  Row& append() { return rows_[used_++]; }
  void pop() { --used_; }
  void clear() { used_ = 0; }
  const Row& operator[](std::size_t r) const { return rows_[r]; }

 private:
  std::size_t bytes() const { return capacity_ * sizeof(Row); }
  Row* rows_ = nullptr;
  std::size_t capacity_;
  std::size_t used_ = 0;
};

// One agent's rows: blocks growing fourfold from 32 KiB to 2 MiB, kept
// across clear.
class Track {
 public:
  std::size_t size() const { return size_; }

  // Strong: when a new block cannot be had, nothing changes.
  Row& append() {
    while (current_ < blocks_.size() && blocks_[current_].full()) ++current_;
    if (current_ == blocks_.size()) {
      const std::size_t next =
          blocks_.empty() ? kFirstBlock : std::min(blocks_.back().capacity() * 4, kLargestBlock);
      if (blocks_.size() == blocks_.capacity()) blocks_.reserve(blocks_.size() * 2 + 4);
      blocks_.emplace_back(next);
    }
    ++size_;
    return blocks_[current_].append();
  }
  // Drops the last row, if any.
  void pop() {
    if (size_ == 0) return;
    while (blocks_[current_].used() == 0) --current_;
    blocks_[current_].pop();
    --size_;
  }
  const Row* last() const {
    if (size_ == 0) return nullptr;
    std::size_t b = current_;
    while (blocks_[b].used() == 0) --b;
    return &blocks_[b][blocks_[b].used() - 1];
  }
  void clear() {
    for (Block& b : blocks_) b.clear();
    current_ = 0;
    size_ = 0;
  }
  void reserve(std::size_t rows) {
    std::size_t room = 0;
    for (const Block& b : blocks_) room += b.capacity();
    if (room >= rows) return;
    blocks_.reserve(blocks_.size() + 1);
    blocks_.emplace_back(rows - room);
  }
  // Calls fn(row) for every row in order.
  template <class Fn>
  void each(Fn&& fn) const {
    for (const Block& b : blocks_) {
      for (std::size_t r = 0; r < b.used(); ++r) fn(b[r]);
    }
  }

 private:
  static constexpr std::size_t kFirstBlock = 64;     // rows: 32 KiB
  static constexpr std::size_t kLargestBlock = 4096;  // rows: 2 MiB
  std::vector<Block> blocks_;
  std::size_t current_ = 0;
  std::size_t size_ = 0;
};

void write_row(double* row, const VehicleState& s, const DriveInput& u,
               const StepDiagnostics& d) {
  std::memcpy(row + kStateOffset, &s, sizeof s);
  row[kCommandOffset] = u.steer_cmd;
  row[kCommandOffset + 1] = u.accel_cmd;
  double* out = row + kDiagnosticOffset;
  for (const auto* wheel : {&d.alpha, &d.kappa, &d.fx, &d.fy, &d.fz}) {
    for (double v : *wheel) *out++ = v;
  }
  for (double v : {d.alpha_front, d.alpha_rear, d.fy_front, d.fy_rear, d.fz_front, d.fz_rear,
                   d.ax, d.ay, d.load_transfer_long, d.load_transfer_lat, d.drive_torque,
                   d.pack_current}) {
    *out++ = v;
  }
}

std::uint64_t flag_bits(const StepDiagnostics& d) {
  const bool flags[8] = {d.tyre_saturated[0], d.tyre_saturated[1], d.tyre_saturated[2],
                         d.tyre_saturated[3], d.steer_saturated,  d.accel_saturated,
                         d.speed_saturated,   d.esc_saturated};
  std::uint64_t b = 0;
  for (unsigned i = 0; i < 8; ++i) b |= flags[i] ? std::uint64_t{1} << i : 0u;
  return b;
}

// Delivered force over the friction ellipse's bound at the recorded load,
// with the tyre the double-track tier builds from the parameters and its
// nominal_load_power. 0 with no force; NaN with a force but no bound.
double friction_use(const tarsk::MfLite& t, double nominal_power, double fx, double fy,
                    double fz) {
  if (fx == 0.0 && fy == 0.0) return 0.0;
  const tarsk::TyrePeaks peaks = tarsk::peak_forces(t, nominal_power, fz);
  if (!(peaks.fx_max > 0.0) || !(peaks.fy_max > 0.0)) return std::nan("");
  // As the friction ellipse forms it.
  return tarsk::libm::hypot(fx / peaks.fx_max, fy / peaks.fy_max);
}

class Recorder final : public tarsk::sim::StepObserver {
 public:
  Recorder(Simulation& sim, std::uint64_t every) : sim_(&sim), every_(every), dt_(sim.dt()) {
    if (every == 0) throw std::invalid_argument("tarsk: Recorder every must be at least 1");
    agents_.resize(sim.agent_count());
    sim.attach_observer(this);
  }
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;
  ~Recorder() override { detach(); }

  void detach() {
    if (sim_ != nullptr) sim_->detach_observer(this);
    sim_ = nullptr;
  }
  bool attached() const { return sim_ != nullptr; }
  std::uint64_t every() const { return every_; }
  double dt() const { return dt_; }
  std::size_t agent_count() const { return agents_.size(); }

  std::size_t rows(std::size_t agent) const { return track(agent).size(); }

  void reserve(std::size_t rows) {
    for (Track& t : agents_) t.reserve(rows);
  }

  void clear() {
    for (Track& t : agents_) t.clear();
    failed_ = false;
  }

  void on_step(const Simulation& sim, std::span<const DriveInput> inputs) noexcept override {
    if (failed_ || sim.step_count() % every_ != 0) return;
    try {
      if (agents_.size() < inputs.size()) agents_.resize(inputs.size());
      for (std::size_t i = 0; i < inputs.size(); ++i) {
        Row& row = agents_[i].append();
        row.step = sim.step_count();
        row.flags = flag_bits(sim.diagnostics(i));
        write_row(row.values, sim.state(i), inputs[i], sim.diagnostics(i));
      }
    } catch (const std::bad_alloc&) {
      // Rows of this step may be partial: trim every agent to the last
      // complete step and record nothing more.
      failed_ = true;
      failed_step_ = sim.step_count();
      for (Track& t : agents_) {
        const Row* last = t.last();
        if (last != nullptr && last->step == failed_step_) t.pop();
      }
    }
  }

  void on_reset(const Simulation&) noexcept override { clear(); }

  py::dict arrays(std::size_t agent) const {
    if (failed_) {
      throw std::runtime_error("tarsk: recording stopped at step " +
                               std::to_string(failed_step_) + ": out of memory");
    }
    const Track& t = track(agent);
    const std::size_t n = t.size();
    py::dict out;

    py::array_t<std::uint64_t> step(static_cast<py::ssize_t>(n));
    py::array_t<double> time(static_cast<py::ssize_t>(n));
    auto step_w = step.mutable_unchecked<1>();
    auto time_w = time.mutable_unchecked<1>();
    std::size_t r = 0;
    t.each([&](const Row& row) {
      step_w(r) = row.step;
      time_w(r) = static_cast<double>(row.step) * dt_;  // as Simulation::time forms it
      ++r;
    });
    out["step"] = step;
    out["t"] = time;

    auto column = [&](std::size_t offset) {
      py::array_t<double> a(static_cast<py::ssize_t>(n));
      auto w = a.mutable_unchecked<1>();
      std::size_t k = 0;
      t.each([&](const Row& row) { w(k++) = row.values[offset]; });
      return a;
    };
    for (std::size_t c = 0; c < kStateColumns.size(); ++c) {
      out[kStateColumns[c].name] = column(kStateOffset + c);
    }
    for (std::size_t c = 0; c < kCommandColumns.size(); ++c) {
      out[kCommandColumns[c].name] = column(kCommandOffset + c);
    }
    for (std::size_t c = 0; c < kDiagnosticColumns.size(); ++c) {
      out[kDiagnosticColumns[c].name] = column(kDiagnosticOffset + c);
    }
    for (std::size_t c = 0; c < kFlagColumns.size(); ++c) {
      py::array_t<bool> a(static_cast<py::ssize_t>(n));
      auto w = a.mutable_unchecked<1>();
      std::size_t k = 0;
      t.each([&](const Row& row) { w(k++) = ((row.flags >> c) & 1u) != 0; });
      out[kFlagColumns[c].name] = a;
    }
    add_friction_use(out, t, agent);
    return out;
  }

 private:
  const Track& track(std::size_t agent) const {
    if (agent >= agents_.size()) throw std::out_of_range("tarsk: agent index out of range");
    return agents_[agent];
  }

  void add_friction_use(py::dict& out, const Track& t, std::size_t agent) const {
    const std::size_t n = t.size();
    const bool l2 = sim_ != nullptr && agent < sim_->agent_count() &&
                    sim_->model(agent).tier() == tarsk::Tier::L2_DoubleTrack;
    tarsk::MfLite front;
    tarsk::MfLite rear;
    if (l2) {
      const tarsk::VehicleParams& p = sim_->model(agent).params();
      const tarsk::DoubleTrackTyres tyres = tarsk::double_track_tyres(p, tarsk::static_loads(p));
      front = tyres.front;
      rear = tyres.rear;
    }
    // Once per tyre, not per row.
    const double power_front = tarsk::nominal_load_power(front);
    const double power_rear = tarsk::nominal_load_power(rear);
    for (std::size_t wheel = 0; wheel < 4; ++wheel) {
      py::array_t<double> a(static_cast<py::ssize_t>(n));
      auto w = a.mutable_unchecked<1>();
      const tarsk::MfLite& tyre = wheel < 2 ? front : rear;
      const double power = wheel < 2 ? power_front : power_rear;
      std::size_t k = 0;
      t.each([&](const Row& whole) {
        const double* row = whole.values + kDiagnosticOffset;
        w(k++) = l2 ? friction_use(tyre, power, row[8 + wheel], row[12 + wheel], row[16 + wheel])
                    : std::nan("");
      });
      out[kFrictionColumns[wheel].name] = a;
    }
  }

  Simulation* sim_;
  std::uint64_t every_;
  double dt_;
  std::vector<Track> agents_;
  bool failed_ = false;
  std::uint64_t failed_step_ = 0;
};

}  // namespace

TARSK_INITIALISED_CASTER(Recorder);

namespace {

// (name, unit, description) for every column arrays() returns, in order.
std::vector<std::tuple<std::string, std::string, std::string>> columns() {
  std::vector<std::tuple<std::string, std::string, std::string>> out;
  out.emplace_back("step", "1", "steps taken when the row was recorded");
  out.emplace_back("t", "s", "simulated time, step * dt");
  auto add = [&out](const auto& table) {
    for (const Column& c : table) out.emplace_back(c.name, c.unit, c.doc);
  };
  add(kStateColumns);
  add(kCommandColumns);
  add(kDiagnosticColumns);
  add(kFlagColumns);
  add(kFrictionColumns);
  return out;
}

// The input log as an array of shape (steps, agents, 2): steer_cmd, accel_cmd.
py::array_t<double> command_log(const Simulation& sim) {
  const std::vector<DriveInput>& log = sim.input_log();
  const std::size_t agents = sim.agent_count();
  const std::size_t steps = agents == 0 ? 0 : log.size() / agents;
  py::array_t<double> out({static_cast<py::ssize_t>(steps), static_cast<py::ssize_t>(agents),
                           static_cast<py::ssize_t>(2)});
  auto w = out.mutable_unchecked<3>();
  for (std::size_t k = 0; k < steps; ++k) {
    for (std::size_t i = 0; i < agents; ++i) {
      w(k, i, 0) = log[k * agents + i].steer_cmd;
      w(k, i, 1) = log[k * agents + i].accel_cmd;
    }
  }
  return out;
}

// Simulation.replay from an array of shape (steps, agents, 2).
void replay_commands(Simulation& sim, const py::array_t<double, py::array::c_style>& commands) {
  if (commands.ndim() != 3 || commands.shape(2) != 2) {
    throw std::invalid_argument("tarsk: commands must have shape (steps, agents, 2)");
  }
  if (static_cast<std::size_t>(commands.shape(1)) != sim.agent_count()) {
    throw std::invalid_argument("tarsk: commands are for " + std::to_string(commands.shape(1)) +
                                " agents; the simulation has " +
                                std::to_string(sim.agent_count()));
  }
  const auto r = commands.unchecked<3>();
  std::vector<DriveInput> log;
  log.reserve(static_cast<std::size_t>(commands.shape(0) * commands.shape(1)));
  for (py::ssize_t k = 0; k < commands.shape(0); ++k) {
    for (py::ssize_t i = 0; i < commands.shape(1); ++i) log.push_back({r(k, i, 0), r(k, i, 1)});
  }
  const tarsk::bindings::Interruptible interruptible;
  sim.replay(log);
}

}  // namespace

void bind_recorder(py::module_& m) {
  py::class_<Recorder> cls(
      m, "Recorder",
      "Records every agent's state, command and diagnostics after every `every`-th step of a "
      "simulation, in native buffers with no Python call per step. A reset (and so a replay) "
      "starts the recording again.");
  cls.def(py::init<Simulation&, std::uint64_t>(), py::arg("sim"), py::arg("every") = 1,
          py::keep_alive<1, 2>(), "Attaches to sim at once.")
      .def("arrays", &Recorder::arrays, py::arg("agent"),
           "One agent's recording: a dict of one-dimensional arrays, one element per recorded "
           "step, named and ordered as columns() lists them.")
      .def("rows", &Recorder::rows, py::arg("agent"), "Recorded steps of one agent.")
      .def("reserve", &Recorder::reserve, py::arg("rows"),
           "Reserve room for this many rows per agent, so recording them allocates nothing.")
      .def("clear", &Recorder::clear, "Drop every recorded row.")
      .def("detach", &Recorder::detach, "Stop recording; the rows stay.")
      .def_property_readonly("attached", &Recorder::attached)
      .def_property_readonly("every", &Recorder::every)
      .def_property_readonly("dt", &Recorder::dt, "the simulation's step [s]")
      .def_property_readonly("agent_count", &Recorder::agent_count)
      .def_property_readonly_static(
          "bytes_per_row", [](py::object) { return kBytesPerRow; },
          "memory per recorded step and agent [bytes]")
      .def_static("columns", &columns, "(name, unit, description) of every column, in order.");

  m.def("command_log", &command_log, py::arg("sim"),
        "The simulation's input log as a float64 array of shape (steps, agents, 2): "
        "steer_cmd [rad], accel_cmd [m/s^2].");
  m.def("replay_commands", &replay_commands, py::arg("sim"), py::arg("commands"),
        "Simulation.replay from a float64 array of shape (steps, agents, 2).");
}
