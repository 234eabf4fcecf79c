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

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <tarsk/integrator.hpp>
#include <tarsk/params.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

#ifndef TARSK_OTHER_MODE_TABLE
#error "TARSK_OTHER_MODE_TABLE must name the other mode's conformance table"
#endif

namespace {

// "<tier> <integrator>" -> hash, from the table's lines
// "<tier> <integrator> <steps> <hash>".
std::map<std::string, std::string> read_table(const std::string& path, std::string* error) {
  std::map<std::string, std::string> table;
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path;
    return table;
  }
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::istringstream fields(text);
    std::string tier, integrator, hash;
    std::uint64_t steps = 0;
    if (!(fields >> tier >> integrator >> steps >> hash) || steps != 5000 || hash.size() != 16) {
      *error = path + ":" + std::to_string(number) + ": not a table line: " + text;
      return {};
    }
    table[tier + " " + integrator] = hash;
  }
  return table;
}

TEST(OtherMathsMode, LandsOnItsPublishedTable) {
  std::string error;
  const auto table = read_table(TARSK_OTHER_MODE_TABLE, &error);
  ASSERT_TRUE(error.empty()) << error;
  ASSERT_EQ(table.size(), 6u);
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
      const auto it = table.find(key);
      ASSERT_NE(it, table.end()) << "no line in the table";
      EXPECT_EQ(folded.hex(), it->second);
    }
  }
}

}  // namespace
