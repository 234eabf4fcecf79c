// The published conformance hashes (tests/golden, read by golden.hpp):
// make_conformance_run with the default ConformanceSpec except tier and
// integrator, run_for(5.0), trajectory_hash(). Two independent
// implementations agree on these bit for bit; any change to a tier's
// arithmetic, the integrators, the hash or the defaults moves them.

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "golden.hpp"
#include <tarsk/sim/manoeuvres.hpp>

namespace {

using tarsk::Integrator;
using tarsk::Tier;
using tarsk::sim::ConformanceSpec;
using tarsk::sim::make_conformance_run;

// The table lists every implemented tier with both integrators, once, at
// 5000 steps; each run lands on its hash.
TEST(ConformanceHash, MatchesThePublishedTable) {
  const auto& table = tarsk_test::published_table();
  ASSERT_EQ(table.size(), std::size(tarsk_test::kPublishedTiers) *
                              std::size(tarsk_test::kPublishedIntegrators));
  for (Tier tier : tarsk_test::kPublishedTiers) {
    for (Integrator integrator : tarsk_test::kPublishedIntegrators) {
      SCOPED_TRACE(std::string(to_string(tier)) + " " + to_string(integrator));
      ConformanceSpec spec;
      spec.tier = tier;
      spec.integrator = integrator;
      tarsk::sim::Simulation sim = make_conformance_run(spec);
      sim.run_for(spec.duration);
      int lines = 0;
      for (const tarsk_test::ConformanceLine& line : table) {
        if (line.tier != to_string(tier) || line.integrator != to_string(integrator)) continue;
        ++lines;
        EXPECT_EQ(sim.step_count(), line.steps);
        EXPECT_EQ(sim.trajectory_hash(), line.hash);
      }
      EXPECT_EQ(lines, 1) << "lines in the table for this run";
    }
  }
}

// An appeal replays the logged commands without the policy; it must land
// on the published hash too. L0 keeps this independent of the heavier tiers.
TEST(ConformanceReplay, LoggedRunReplaysToThePublishedHash) {
  ConformanceSpec spec;
  spec.tier = Tier::L0_Kinematic;
  tarsk::sim::Simulation sim = make_conformance_run(spec);
  sim.set_input_logging(true);
  sim.run_for(spec.duration);
  const std::vector<tarsk::DriveInput> log = sim.input_log();
  sim.replay(log);
  EXPECT_EQ(sim.step_count(), 5000u);
  EXPECT_EQ(sim.trajectory_hash(), tarsk_test::published_hash(spec.tier, spec.integrator));
  EXPECT_TRUE(sim.input_log().empty());
}

// A reset run is the same run.
TEST(ConformanceReplay, ResetRunReachesThePublishedHashAgain) {
  ConformanceSpec spec;
  spec.tier = Tier::L0_Kinematic;
  spec.integrator = Integrator::kSemiImplicitEuler;
  tarsk::sim::Simulation sim = make_conformance_run(spec);
  sim.run(1234);
  sim.reset();
  sim.run_for(spec.duration);
  EXPECT_EQ(sim.trajectory_hash(), tarsk_test::published_hash(spec.tier, spec.integrator));
}

}  // namespace
