// Compiled twice: TARSK_BENCH_MAKE_LOOP names the factory, and the core it
// is compiled against (tarsk_core, or its copy in the other maths mode
// with the namespace renamed) decides which maths the steps use.

#include "maths_step_loop.hpp"

#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

#ifndef TARSK_BENCH_MAKE_LOOP
#error "TARSK_BENCH_MAKE_LOOP must name the factory this copy defines"
#endif

namespace bench_maths {
namespace {

class Loop final : public StepLoop {
 public:
  explicit Loop(tarsk::Tier tier)
      : model_(tarsk::VehicleModel::create(tier, tarsk::VehicleParams{}, tarsk::Integrator::kRK4)) {
    // As bench_models: 5 m/s held, 0.1 rad left steer, cornering for ever.
    s_.vel_body.x = 5.0;
    for (double& w : s_.omega_w) w = 100.0;
  }

  void run(int n) override {
    for (int k = 0; k < n; ++k) {
      tarsk::DriveInput u;
      u.steer_cmd = 0.1;
      u.accel_cmd = (5.0 - s_.vel_body.x) * 4.0;
      model_->step(s_, u, 0.001, nullptr);
    }
  }

  double checksum() const override { return s_.pos.x + s_.pos.y + s_.vel_body.x; }

 private:
  std::unique_ptr<tarsk::VehicleModel> model_;
  tarsk::VehicleState s_;
};

}  // namespace

std::unique_ptr<StepLoop> TARSK_BENCH_MAKE_LOOP(int tier) {
  const tarsk::Tier tiers[] = {tarsk::Tier::L0_Kinematic, tarsk::Tier::L1_Bicycle,
                               tarsk::Tier::L2_DoubleTrack};
  return std::make_unique<Loop>(tiers[tier]);
}

}  // namespace bench_maths
