// The published conformance hashes: make_conformance_run with the default
// ConformanceSpec except tier and integrator, run_for(5.0), trajectory_hash(). Two
// independent implementations agree on these bit for bit; any change to a
// tier's arithmetic, the integrators, the hash or the defaults moves them.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include <tarsk/sim/manoeuvres.hpp>

namespace {

using tarsk::Integrator;
using tarsk::Tier;
using tarsk::sim::ConformanceSpec;
using tarsk::sim::make_conformance_run;

struct Golden {
  const char* label;
  Tier tier;
  Integrator integrator;
  const char* hash;
};
void PrintTo(const Golden& g, std::ostream* os) { *os << g.label; }

class ConformanceHash : public ::testing::TestWithParam<Golden> {};

TEST_P(ConformanceHash, MatchesThePublishedReference) {
  ConformanceSpec spec;
  spec.tier = GetParam().tier;
  spec.integrator = GetParam().integrator;
  tarsk::sim::Simulation sim = make_conformance_run(spec);
  sim.run_for(spec.duration);
  EXPECT_EQ(sim.step_count(), 5000u);
  const std::string actual = sim.trajectory_hash();
  EXPECT_EQ(actual, GetParam().hash)
      << to_string(GetParam().tier) << " " << to_string(GetParam().integrator)
      << ": actual hash " << actual;
}

INSTANTIATE_TEST_SUITE_P(
    Published, ConformanceHash,
    ::testing::Values(
        Golden{"L0_rk4", Tier::L0_Kinematic, Integrator::kRK4, "cf6aba9e280a24b9"},
        Golden{"L0_semi_implicit_euler", Tier::L0_Kinematic, Integrator::kSemiImplicitEuler,
               "4cb3269ec5ba7ac3"},
        Golden{"L1_rk4", Tier::L1_Bicycle, Integrator::kRK4, "0d8f69a1e3b58038"},
        Golden{"L1_semi_implicit_euler", Tier::L1_Bicycle, Integrator::kSemiImplicitEuler,
               "2649495a464deb0b"},
        Golden{"L2_rk4", Tier::L2_DoubleTrack, Integrator::kRK4, "1bbccc8a6af12ae0"},
        Golden{"L2_semi_implicit_euler", Tier::L2_DoubleTrack, Integrator::kSemiImplicitEuler,
               "893d57a524b12892"}),
    [](const auto& info) { return std::string(info.param.label); });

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
  EXPECT_EQ(sim.trajectory_hash(), "cf6aba9e280a24b9");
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
  EXPECT_EQ(sim.trajectory_hash(), "4cb3269ec5ba7ac3");
}

}  // namespace
