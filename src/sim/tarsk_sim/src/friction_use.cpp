/*
 * Turns a recording's rows into each wheel's friction use, the delivered force as a fraction of
 * the tyre's friction ellipse, for double-track cars only. The constructor derives the front and
 * rear tyres once from the model's parameters at static load. of then reads one row's forces and
 * load for a wheel, and fill applies it to every row in order.
 */
#include <tarsk/sim/friction_use.hpp>

#include <array>
#include <cmath>

#include <tarsk/double_track_tyres.hpp>
#include <tarsk/libm.hpp>
#include <tarsk/load_transfer.hpp>
#include <tarsk/sim/fp_env.hpp>

namespace tarsk::sim {

namespace {

// Where a row keeps each wheel's delivered forces and load.
template <std::size_t... W>
constexpr std::array<std::size_t, 4> offsets(std::array<double, 4> StepDiagnostics::*field,
                                             std::index_sequence<W...>) {
  return {diagnostic_offset(field, W)...};
}
constexpr auto kFx = offsets(&StepDiagnostics::fx, std::make_index_sequence<4>{});
constexpr auto kFy = offsets(&StepDiagnostics::fy, std::make_index_sequence<4>{});
constexpr auto kFz = offsets(&StepDiagnostics::fz, std::make_index_sequence<4>{});

}  // namespace

FrictionUse::FrictionUse(const VehicleModel& model) {
  // Any other tier leaves double_track_ false, so of gives NaN for every row.
  if (model.tier() != Tier::L2_DoubleTrack) return;
  const CanonicalFpEnv fp_env;
  const VehicleParams& p = model.params();
  const DoubleTrackTyres tyres = double_track_tyres(p, static_loads(p));
  double_track_ = true;
  front_ = tyres.front;
  rear_ = tyres.rear;
  // Once per tyre, not per row.
  power_front_ = nominal_load_power(front_);
  power_rear_ = nominal_load_power(rear_);
}

double FrictionUse::of(std::size_t wheel, const Row& row) const {
  if (!double_track_) return std::nan("");
  const double fx = row.values[kFx[wheel]];
  const double fy = row.values[kFy[wheel]];
  // A wheel with no force counts as zero use before peaks are computed, whatever its load.
  if (fx == 0.0 && fy == 0.0) return 0.0;
  // Wheels 0 and 1 use the front tyre, 2 and 3 the rear.
  const bool front = wheel < 2;
  const TyrePeaks peaks =
      peak_forces(front ? front_ : rear_, front ? power_front_ : power_rear_, row.values[kFz[wheel]]);
  // A peak that is zero, negative or NaN gives NaN instead of a division by it.
  if (!(peaks.fx_max > 0.0) || !(peaks.fy_max > 0.0)) return std::nan("");
  // As the friction ellipse forms it.
  return libm::hypot(fx / peaks.fx_max, fy / peaks.fy_max);
}

void FrictionUse::fill(const RowStore& rows, std::size_t wheel, double* out) const {
  const CanonicalFpEnv fp_env;
  // k runs across all blocks, so out must hold rows.size() elements.
  std::size_t k = 0;
  rows.each([&](const Row& row) { out[k++] = of(wheel, row); });
}

}  // namespace tarsk::sim
