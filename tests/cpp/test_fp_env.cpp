// The canonical floating-point environment: a caller's rounding mode or
// flush-to-zero setting changes no trajectory the simulation computes, and
// the caller gets its own environment back.

#include <gtest/gtest.h>

#include <cfenv>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <tarsk/sim/fp_env.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/manoeuvres.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/vehicle_model.hpp>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include <xmmintrin.h>
#endif

namespace {

using tarsk::sim::Simulation;

// A caller's environment, set by `enter` and checked still in place after.
struct Environment {
  const char* label;
  std::function<void()> enter;
  std::function<bool()> still_set;
};
void PrintTo(const Environment& e, std::ostream* os) { *os << e.label; }

std::vector<Environment> environments() {
  std::vector<Environment> out;
  for (const auto& [label, mode] : std::vector<std::pair<const char*, int>>{
           {"Upward", FE_UPWARD}, {"Downward", FE_DOWNWARD}, {"TowardZero", FE_TOWARDZERO}}) {
    out.push_back({label, [mode = mode] { std::fesetround(mode); },
                   [mode = mode] { return std::fegetround() == mode; }});
  }
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  // What a library built with fast-math switches on when it is loaded.
  constexpr unsigned int kFtzDaz = 0x8040u;
  out.push_back({"FlushToZeroAndDenormalsAreZero", [] { _mm_setcsr(_mm_getcsr() | kFtzDaz); },
                 [] { return (_mm_getcsr() & kFtzDaz) == kFtzDaz; }});
#endif
  return out;
}

// Hashes of the conformance scenarios of two tiers, through every entry point.
std::vector<std::string> hashes() {
  std::vector<std::string> out;
  for (tarsk::Tier tier : {tarsk::Tier::L1_Bicycle, tarsk::Tier::L2_DoubleTrack}) {
    tarsk::sim::ConformanceSpec spec;
    spec.tier = tier;
    Simulation sim = tarsk::sim::make_conformance_run(spec);
    sim.set_input_logging(true);
    sim.run(400);
    sim.run_for(0.3);
    for (int i = 0; i < 50; ++i) sim.advance();
    out.push_back(sim.trajectory_hash());
    const std::vector<tarsk::DriveInput> log = sim.input_log();
    sim.replay(log);
    out.push_back(sim.trajectory_hash());
  }
  return out;
}

void restore_canonical() {
  std::fesetround(FE_TONEAREST);
#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
  _mm_setcsr(_mm_getcsr() & ~0x8040u);
#endif
}

class FpEnvironment : public ::testing::TestWithParam<Environment> {
 protected:
  void TearDown() override { restore_canonical(); }
};

TEST_P(FpEnvironment, ChangesNoHashAndIsRestored) {
  const std::vector<std::string> canonical = hashes();
  GetParam().enter();
  ASSERT_TRUE(GetParam().still_set());
  const std::vector<std::string> under_caller = hashes();
  EXPECT_TRUE(GetParam().still_set()) << "the caller's environment was not restored";
  EXPECT_EQ(under_caller, canonical);
}

INSTANTIATE_TEST_SUITE_P(Callers, FpEnvironment, ::testing::ValuesIn(environments()),
                         [](const auto& info) { return std::string(info.param.label); });

// Without the guard the rounding mode does reach the trajectory, so the
// hashes above agree because of it.
TEST(FpEnvironment, UnguardedStepsDependOnTheRoundingMode) {
  const auto model = tarsk::VehicleModel::create(tarsk::Tier::L1_Bicycle, tarsk::VehicleParams{});
  const auto drive = [&model] {
    tarsk::VehicleState s;
    s.vel_body.x = 5.0;
    for (int i = 0; i < 500; ++i) model->step(s, tarsk::DriveInput{0.1, 1.0}, 0.001, nullptr);
    return s.yaw;
  };
  const double nearest = drive();
  std::fesetround(FE_UPWARD);
  const double upward = drive();
  std::fesetround(FE_TONEAREST);
  EXPECT_NE(nearest, upward);
}

// A tier forms the constants of its parameters when the model is created;
// creating it under a caller's rounding mode changes none of its steps.
TEST_P(FpEnvironment, CreatingAModelChangesNoStep) {
  const auto drive = [](const tarsk::VehicleModel& model) {
    const tarsk::sim::CanonicalFpEnv guard;
    tarsk::VehicleState s;
    s.vel_body.x = 5.0;
    tarsk::sim::TrajectoryHash h;
    for (int i = 0; i < 500; ++i) {
      model.step(s, tarsk::DriveInput{0.1, 1.0}, 0.001, nullptr);
      h.update(s);
    }
    return h.hex();
  };
  for (tarsk::Tier tier : {tarsk::Tier::L0_Kinematic, tarsk::Tier::L1_Bicycle,
                           tarsk::Tier::L2_DoubleTrack}) {
    const auto canonical = tarsk::VehicleModel::create(tier, tarsk::VehicleParams{});
    GetParam().enter();
    const auto under_caller = tarsk::VehicleModel::create(tier, tarsk::VehicleParams{});
    EXPECT_TRUE(GetParam().still_set()) << "the caller's environment was not restored";
    restore_canonical();
    EXPECT_EQ(drive(*under_caller), drive(*canonical)) << tarsk::to_string(tier);
  }
}

TEST(FpEnvironment, TheGuardKeepsExceptionFlagsRaisedInside) {
  std::feclearexcept(FE_ALL_EXCEPT);
  std::fesetround(FE_UPWARD);
  {
    const tarsk::sim::CanonicalFpEnv guard;
    EXPECT_EQ(std::fegetround(), FE_TONEAREST);
    volatile double zero = 0.0;
    volatile double q = 1.0 / zero;
    static_cast<void>(q);
  }
  EXPECT_EQ(std::fegetround(), FE_UPWARD);
  EXPECT_TRUE(std::fetestexcept(FE_DIVBYZERO));
  std::fesetround(FE_TONEAREST);
  std::feclearexcept(FE_ALL_EXCEPT);
}

}  // namespace
