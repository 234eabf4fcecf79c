// A model step allocates nothing: count every global allocation made
// inside step, for every tier, integrator and diagnostics path.

#include <gtest/gtest.h>

#include <string>

#include <tarsk/vehicle_model.hpp>

#include "counting_new.hpp"

namespace tarsk {
namespace {

class StepAllocation
    : public testing::TestWithParam<std::tuple<Tier, Integrator, bool>> {};

TEST_P(StepAllocation, IsZero) {
  const auto [tier, integ, with_diagnostics] = GetParam();
  VehicleParams p;
  p.differential = Differential::kLsd;  // the busiest split path
  p.lsd_preload = 0.05;
  auto model = VehicleModel::create(tier, p, integ);
  VehicleState s;
  s.vel_body.x = 3.0;
  StepDiagnostics d;
  StepDiagnostics* out = with_diagnostics ? &d : nullptr;

  const long before = test_heap::allocations.load();
  for (int n = 0; n < 200; ++n) {
    model->step(s, {0.3, n < 100 ? 6.0 : -9.0}, 0.001, out);
  }
  EXPECT_EQ(test_heap::allocations.load() - before, 0);
}

INSTANTIATE_TEST_SUITE_P(
    AllTiers, StepAllocation,
    testing::Combine(testing::Values(Tier::L0_Kinematic, Tier::L1_Bicycle, Tier::L2_DoubleTrack),
                     testing::Values(Integrator::kRK4, Integrator::kSemiImplicitEuler),
                     testing::Bool()),
    [](const auto& info) {
      return std::string(to_string(std::get<0>(info.param))) + "_" +
             to_string(std::get<1>(info.param)) +
             (std::get<2>(info.param) ? "_diagnostics" : "_plain");
    });

TEST(StepAllocationCounter, SeesAnAllocation) {
  // Guards the guard: the counter must notice a heap allocation.
  const long before = test_heap::allocations.load();
  int* volatile p = new int(3);  // volatile: the pair cannot be elided
  delete p;
  EXPECT_EQ(test_heap::allocations.load() - before, 1);
}

}  // namespace
}  // namespace tarsk
