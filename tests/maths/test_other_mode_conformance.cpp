// The published conformance table of the OTHER maths mode, checked in this
// build: this file is compiled against the copy of the core in the other
// mode (tarsk_core_<mode>, its namespace renamed), so a libc build also
// pins the portable hashes and a portable build the libc ones. A change to
// tarsk::maths that moves a bit of any result fails here in every build.
//
// The scenario is the canonical one driven straight through the model, as
// test_tier_physics does: default car, 5 m/s along +x, speed held with gain
// 4/s, 0.1 rad left steer from 1 s, 5000 steps of 1 ms, every state hashed,
// the stream hash folded once more; it equals the simulation's hash.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

#ifndef TARSK_CONFORMANCE_TABLE
#error "TARSK_CONFORMANCE_TABLE must name the other mode's conformance table"
#endif
// The table reader of the C++ tests; its published table is, here, the
// other mode's (tests/maths/CMakeLists.txt sets TARSK_CONFORMANCE_TABLE).
#include "../cpp/golden.hpp"

namespace {

TEST(OtherMathsMode, LandsOnItsPublishedTable) {
  std::vector<tarsk_test::ConformanceLine> table;
  ASSERT_NO_THROW(table = tarsk_test::published_table());
  ASSERT_EQ(table.size(), 6u);
  for (const tarsk_test::ConformanceLine& line : table) EXPECT_EQ(line.steps, 5000u) << line.tier;
  for (tarsk::Tier tier :
       {tarsk::Tier::L0_Kinematic, tarsk::Tier::L1_Bicycle, tarsk::Tier::L2_DoubleTrack}) {
    for (tarsk::Integrator integrator :
         {tarsk::Integrator::kRK4, tarsk::Integrator::kSemiImplicitEuler}) {
      const std::string key = std::string(to_string(tier)) + " " + to_string(integrator);
      SCOPED_TRACE(key);
      const auto model = tarsk::VehicleModel::create(tier, tarsk::VehicleParams{}, integrator);
      tarsk::VehicleState s;
      s.vel_body.x = 5.0;
      tarsk::StepDiagnostics d;
      tarsk::sim::TrajectoryHash h;
      for (int n = 0; n < 5000; ++n) {
        const double t = static_cast<double>(n) * 0.001;
        tarsk::DriveInput u;
        u.steer_cmd = (t >= 1.0) ? 0.1 : 0.0;
        u.accel_cmd = (5.0 - s.vel_body.x) * 4.0;
        model->step(s, u, 0.001, &d);
        h.update(s);
      }
      tarsk::sim::TrajectoryHash folded;
      folded.update_u64(h.value());
      const auto it = std::find_if(table.begin(), table.end(), [&](const auto& line) {
        return line.tier + " " + line.integrator == key;
      });
      ASSERT_NE(it, table.end()) << "no line in the table";
      EXPECT_EQ(folded.hex(), it->hash);
    }
  }
}

}  // namespace
