#pragma once
// The columns of a recording (recorder.hpp) and the row that keeps them.
//
// A row holds one agent's state, command and diagnostics after one step:
// the state record copied whole, then the command, then the diagnostics'
// numbers, each table below giving the order; then the step count and the
// diagnostics' flags, one bit each. Every column's place in a row comes from
// these tables. Two columns lead a recording (the step and its time) and
// four follow it (the friction use, derived when the rows are read: see
// friction_use.hpp); kRecordedColumns lists all of them in order.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include <tarsk/state.hpp>

namespace tarsk::sim {

// One recorded column: its name, its unit and what it is.
struct Column {
  const char* name;
  const char* unit;
  const char* doc;
};

// The state record flattened in declaration order; a row starts with a
// plain copy of the record, so this order is its memory order.
inline constexpr std::array<Column, 28> kStateColumns{{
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

// A column read from a record: a field of it, or one wheel (FL, FR, RL, RR)
// of a per-wheel field.
template <class Record, class T>
struct FieldColumn {
  Column column;
  T Record::*field = nullptr;
  std::array<T, 4> Record::*wheels = nullptr;
  std::size_t wheel = 0;

  constexpr T read(const Record& r) const { return field != nullptr ? r.*field : (r.*wheels)[wheel]; }
};

template <class Record, class T>
constexpr FieldColumn<Record, T> field_column(Column c, T Record::*field) {
  return {c, field, nullptr, 0};
}

template <class Record, class T>
constexpr FieldColumn<Record, T> wheel_column(Column c, std::array<T, 4> Record::*wheels,
                                              std::size_t wheel) {
  return {c, nullptr, wheels, wheel};
}

using CommandColumn = FieldColumn<DriveInput, double>;
using DiagnosticColumn = FieldColumn<StepDiagnostics, double>;
using FlagColumn = FieldColumn<StepDiagnostics, bool>;

inline constexpr std::array<CommandColumn, 2> kCommandColumns{{
    field_column(Column{"steer_cmd", "rad", "commanded road wheel angle, positive left"},
                 &DriveInput::steer_cmd),
    field_column(Column{"accel_cmd", "m/s^2", "commanded longitudinal acceleration"},
                 &DriveInput::accel_cmd),
}};

// The diagnostics' numbers, in the order a row stores them.
inline constexpr std::array<DiagnosticColumn, 32> kDiagnosticColumns{{
    wheel_column(Column{"tyre_alpha_fl", "rad", "slip angle"}, &StepDiagnostics::alpha, 0),
    wheel_column(Column{"tyre_alpha_fr", "rad", "slip angle"}, &StepDiagnostics::alpha, 1),
    wheel_column(Column{"tyre_alpha_rl", "rad", "slip angle"}, &StepDiagnostics::alpha, 2),
    wheel_column(Column{"tyre_alpha_rr", "rad", "slip angle"}, &StepDiagnostics::alpha, 3),
    wheel_column(Column{"tyre_kappa_fl", "1", "slip ratio"}, &StepDiagnostics::kappa, 0),
    wheel_column(Column{"tyre_kappa_fr", "1", "slip ratio"}, &StepDiagnostics::kappa, 1),
    wheel_column(Column{"tyre_kappa_rl", "1", "slip ratio"}, &StepDiagnostics::kappa, 2),
    wheel_column(Column{"tyre_kappa_rr", "1", "slip ratio"}, &StepDiagnostics::kappa, 3),
    wheel_column(Column{"tyre_fx_fl", "N", "delivered longitudinal force"}, &StepDiagnostics::fx, 0),
    wheel_column(Column{"tyre_fx_fr", "N", "delivered longitudinal force"}, &StepDiagnostics::fx, 1),
    wheel_column(Column{"tyre_fx_rl", "N", "delivered longitudinal force"}, &StepDiagnostics::fx, 2),
    wheel_column(Column{"tyre_fx_rr", "N", "delivered longitudinal force"}, &StepDiagnostics::fx, 3),
    wheel_column(Column{"tyre_fy_fl", "N", "delivered lateral force"}, &StepDiagnostics::fy, 0),
    wheel_column(Column{"tyre_fy_fr", "N", "delivered lateral force"}, &StepDiagnostics::fy, 1),
    wheel_column(Column{"tyre_fy_rl", "N", "delivered lateral force"}, &StepDiagnostics::fy, 2),
    wheel_column(Column{"tyre_fy_rr", "N", "delivered lateral force"}, &StepDiagnostics::fy, 3),
    wheel_column(Column{"tyre_fz_fl", "N", "vertical load"}, &StepDiagnostics::fz, 0),
    wheel_column(Column{"tyre_fz_fr", "N", "vertical load"}, &StepDiagnostics::fz, 1),
    wheel_column(Column{"tyre_fz_rl", "N", "vertical load"}, &StepDiagnostics::fz, 2),
    wheel_column(Column{"tyre_fz_rr", "N", "vertical load"}, &StepDiagnostics::fz, 3),
    field_column(Column{"alpha_front", "rad", "front axle slip angle"}, &StepDiagnostics::alpha_front),
    field_column(Column{"alpha_rear", "rad", "rear axle slip angle"}, &StepDiagnostics::alpha_rear),
    field_column(Column{"fy_front", "N", "front axle lateral force"}, &StepDiagnostics::fy_front),
    field_column(Column{"fy_rear", "N", "rear axle lateral force"}, &StepDiagnostics::fy_rear),
    field_column(Column{"fz_front", "N", "front axle load"}, &StepDiagnostics::fz_front),
    field_column(Column{"fz_rear", "N", "rear axle load"}, &StepDiagnostics::fz_rear),
    field_column(Column{"ax", "m/s^2", "longitudinal specific force"}, &StepDiagnostics::ax),
    field_column(Column{"ay", "m/s^2", "lateral specific force"}, &StepDiagnostics::ay),
    field_column(Column{"load_transfer_long", "N", "longitudinal load transfer, L2"},
                 &StepDiagnostics::load_transfer_long),
    field_column(Column{"load_transfer_lat", "N", "lateral load transfer, L2"},
                 &StepDiagnostics::load_transfer_lat),
    field_column(Column{"drive_torque", "N m", "wheel torque the ESC delivered, L2"},
                 &StepDiagnostics::drive_torque),
    field_column(Column{"pack_current", "A", "battery current, discharge positive, L2"},
                 &StepDiagnostics::pack_current),
}};

// The diagnostics' flags, bit k of a row's flags for entry k.
inline constexpr std::array<FlagColumn, 8> kFlagColumns{{
    wheel_column(Column{"tyre_saturated_fl", "bool", "the friction ellipse cut the demand back"},
                 &StepDiagnostics::tyre_saturated, 0),
    wheel_column(Column{"tyre_saturated_fr", "bool", "the friction ellipse cut the demand back"},
                 &StepDiagnostics::tyre_saturated, 1),
    wheel_column(Column{"tyre_saturated_rl", "bool", "the friction ellipse cut the demand back"},
                 &StepDiagnostics::tyre_saturated, 2),
    wheel_column(Column{"tyre_saturated_rr", "bool", "the friction ellipse cut the demand back"},
                 &StepDiagnostics::tyre_saturated, 3),
    field_column(Column{"steer_saturated", "bool", "steer command clipped"},
                 &StepDiagnostics::steer_saturated),
    field_column(Column{"accel_saturated", "bool", "acceleration command clipped"},
                 &StepDiagnostics::accel_saturated),
    field_column(Column{"speed_saturated", "bool", "speed limit held the car"},
                 &StepDiagnostics::speed_saturated),
    field_column(Column{"esc_saturated", "bool", "ESC curve or current limits clipped the torque, L2"},
                 &StepDiagnostics::esc_saturated),
}};

// The step and its time lead a recording.
inline constexpr std::array<Column, 2> kIndexColumns{{
    {"step", "1", "steps taken when the row was recorded"},
    {"t", "s", "simulated time, step * dt"},
}};

// Derived when the rows are read, not while recording (friction_use.hpp).
inline constexpr std::array<Column, 4> kFrictionColumns{{
    {"friction_use_fl", "1", "delivered force over the friction ellipse's bound, L2"},
    {"friction_use_fr", "1", "delivered force over the friction ellipse's bound, L2"},
    {"friction_use_rl", "1", "delivered force over the friction ellipse's bound, L2"},
    {"friction_use_rr", "1", "delivered force over the friction ellipse's bound, L2"},
}};

inline constexpr std::size_t kStateOffset = 0;
inline constexpr std::size_t kCommandOffset = kStateOffset + kStateColumns.size();
inline constexpr std::size_t kDiagnosticOffset = kCommandOffset + kCommandColumns.size();
inline constexpr std::size_t kRowWidth = kDiagnosticOffset + kDiagnosticColumns.size();

// One recorded step of one agent.
struct Row {
  double values[kRowWidth];  // state, command, diagnostics
  std::uint64_t step;        // steps taken when recorded
  std::uint64_t flags;       // the diagnostics' flags, one bit each
};
static_assert(sizeof(Row) == 64 * sizeof(double), "a row is 512 bytes");
static_assert(kFlagColumns.size() <= 64, "every flag has a bit of Row::flags");

// The place in a row of the diagnostics column reading wheel `wheel` of a
// per-wheel field; no such column fails to compile where a constant is
// asked for.
constexpr std::size_t diagnostic_offset(std::array<double, 4> StepDiagnostics::*wheels,
                                        std::size_t wheel) {
  for (std::size_t k = 0; k < kDiagnosticColumns.size(); ++k) {
    if (kDiagnosticColumns[k].wheels == wheels && kDiagnosticColumns[k].wheel == wheel) {
      return kDiagnosticOffset + k;
    }
  }
  throw "no diagnostics column reads this wheel of this field";
}

// Fills a row from what one step left: the step count, the state after it,
// the command it was taken with and its diagnostics.
inline void write_row(Row& row, std::uint64_t step, const VehicleState& s, const DriveInput& u,
                      const StepDiagnostics& d) noexcept {
  row.step = step;
  std::memcpy(row.values + kStateOffset, &s, sizeof s);
  // Unrolled over the constant tables: each read is a plain load.
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((row.values[kCommandOffset + K] = kCommandColumns[K].read(u)), ...);
  }(std::make_index_sequence<kCommandColumns.size()>{});
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    ((row.values[kDiagnosticOffset + K] = kDiagnosticColumns[K].read(d)), ...);
  }(std::make_index_sequence<kDiagnosticColumns.size()>{});
  row.flags = [&]<std::size_t... K>(std::index_sequence<K...>) {
    return ((kFlagColumns[K].read(d) ? std::uint64_t{1} << K : std::uint64_t{0}) | ...);
  }(std::make_index_sequence<kFlagColumns.size()>{});
}

// What a recorded column is read from.
enum class ColumnSource : std::uint8_t {
  kStep,         // Row::step
  kTime,         // Row::step * dt
  kValue,        // Row::values[index]
  kFlag,         // bit `index` of Row::flags
  kFrictionUse,  // wheel `index`, from the row's tyre forces and load
};

struct RecordedColumn {
  Column column;
  ColumnSource source;
  std::size_t index;
};

inline constexpr std::size_t kRecordedColumnCount =
    kIndexColumns.size() + kRowWidth + kFlagColumns.size() + kFrictionColumns.size();

// Every column of a recording, in order: step, t, the state, the command,
// the diagnostics' numbers, their flags, the friction use.
constexpr std::array<RecordedColumn, kRecordedColumnCount> recorded_columns() {
  std::array<RecordedColumn, kRecordedColumnCount> out{};
  std::size_t n = 0;
  out[n++] = {kIndexColumns[0], ColumnSource::kStep, 0};
  out[n++] = {kIndexColumns[1], ColumnSource::kTime, 0};
  for (std::size_t c = 0; c < kStateColumns.size(); ++c) {
    out[n++] = {kStateColumns[c], ColumnSource::kValue, kStateOffset + c};
  }
  for (std::size_t c = 0; c < kCommandColumns.size(); ++c) {
    out[n++] = {kCommandColumns[c].column, ColumnSource::kValue, kCommandOffset + c};
  }
  for (std::size_t c = 0; c < kDiagnosticColumns.size(); ++c) {
    out[n++] = {kDiagnosticColumns[c].column, ColumnSource::kValue, kDiagnosticOffset + c};
  }
  for (std::size_t c = 0; c < kFlagColumns.size(); ++c) {
    out[n++] = {kFlagColumns[c].column, ColumnSource::kFlag, c};
  }
  for (std::size_t c = 0; c < kFrictionColumns.size(); ++c) {
    out[n++] = {kFrictionColumns[c], ColumnSource::kFrictionUse, c};
  }
  return out;
}

inline constexpr std::array<RecordedColumn, kRecordedColumnCount> kRecordedColumns =
    recorded_columns();

}  // namespace tarsk::sim
