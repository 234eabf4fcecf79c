// The differential on its own, over two wheels: open, spool, limited slip
// locked and slipping, a lifted wheel, reversing, an unknown value. Wheels
// have ample ellipses unless a case says otherwise, so the forces shown
// are the split itself.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include <tarsk/differential.hpp>
#include <tarsk/params.hpp>

namespace {

using tarsk::AxleWheel;
using tarsk::Differential;

constexpr double kWheelRadius = 0.05;  // [m]

// Slip stiffness c [N per unit slip] at patch speed vx [m/s], ellipse
// semi-axes of 1000 N, no lateral demand.
AxleWheel wheel(double c, double vx) {
  AxleWheel w;
  w.fx_max = 1000.0;
  w.fy_max = 1000.0;
  w.c_kappa = c;
  w.vx_safe = vx;
  return w;
}

// A lifted wheel: no load, so no ellipse and no slip stiffness.
AxleWheel lifted(double vx) {
  AxleWheel w;
  w.vx_safe = vx;
  return w;
}

// A wheel whose ellipse allows only 2 N of longitudinal force.
AxleWheel weak(double c, double vx) {
  AxleWheel w = wheel(c, vx);
  w.fx_max = 2.0;
  return w;
}

struct SplitCase {
  const char* name;
  Differential diff;
  double f_axle;       // [N]
  AxleWheel left;
  AxleWheel right;
  double lsd_preload;  // [N m]
  double want_left;    // delivered fx [N]
  double want_right;   // [N]
};

class DifferentialSplit : public testing::TestWithParam<SplitCase> {};

TEST_P(DifferentialSplit, DeliversTheSplitThroughEachEllipse) {
  const SplitCase& c = GetParam();
  const tarsk::AxleForces f =
      tarsk::split_axle(c.diff, c.f_axle, c.left, c.right, c.lsd_preload, kWheelRadius);
  EXPECT_NEAR(f.left.fx, c.want_left, 1e-12 * (1.0 + std::fabs(c.want_left)));
  EXPECT_NEAR(f.right.fx, c.want_right, 1e-12 * (1.0 + std::fabs(c.want_right)));
  EXPECT_EQ(f.left.fy, 0.0);
  EXPECT_EQ(f.right.fy, 0.0);
}

// Locked axle with a slow left patch (c / vx = 100) and a fast right one
// (50): rim speed (200 + 30) / 150, so the left wheel drives with 160/3 N
// and the right one brakes with -70/3 N; the axle still delivers 30 N.
// Holding them together takes 0.05 * 230/3 = 3.83 N m.
INSTANTIATE_TEST_SUITE_P(
    Cases, DifferentialSplit,
    testing::Values(
        SplitCase{"OpenEqualTorque", Differential::kOpen, 30.0, wheel(100, 1), wheel(100, 2), 0.0,
                  15.0, 15.0},
        SplitCase{"OpenWeakerWheelCapsBoth", Differential::kOpen, 30.0, weak(100, 1),
                  wheel(100, 1), 0.0, 2.0, 2.0},
        SplitCase{"OpenLiftedWheelDeliversNothing", Differential::kOpen, 30.0, lifted(1),
                  wheel(100, 1), 0.0, 0.0, 0.0},
        SplitCase{"OpenReversing", Differential::kOpen, -30.0, wheel(100, -1), wheel(100, -2),
                  0.0, -15.0, -15.0},
        SplitCase{"SpoolEqualSpeeds", Differential::kSpool, 30.0, wheel(100, 1), wheel(100, 1),
                  0.0, 15.0, 15.0},
        SplitCase{"SpoolDifferentSpeeds", Differential::kSpool, 30.0, wheel(100, 1),
                  wheel(100, 2), 0.0, 160.0 / 3.0, -70.0 / 3.0},
        SplitCase{"SpoolLiftedWheel", Differential::kSpool, 30.0, lifted(1), wheel(100, 1), 0.0,
                  0.0, 30.0},
        SplitCase{"SpoolReversingDeliversNothing", Differential::kSpool, 30.0, wheel(100, -1),
                  wheel(100, -2), 0.0, 0.0, 0.0},
        SplitCase{"LsdLockedIsASpool", Differential::kLsd, 30.0, wheel(100, 1), wheel(100, 2),
                  5.0, 160.0 / 3.0, -70.0 / 3.0},
        // Past the preload: halves of 15 N, the slower patch plus and the
        // faster minus 1 / (2 * 0.05) = 10 N.
        SplitCase{"LsdSlipping", Differential::kLsd, 30.0, wheel(100, 1), wheel(100, 2), 1.0,
                  25.0, 5.0},
        SplitCase{"LsdSlippingMirrored", Differential::kLsd, 30.0, wheel(100, 2), wheel(100, 1),
                  1.0, 5.0, 25.0},
        SplitCase{"LsdSlippingEqualSpeeds", Differential::kLsd, 30.0, lifted(1), wheel(100, 1),
                  1.0, 0.0, 15.0},
        // Unlike the open differential, the lifted wheel does not cap the other.
        SplitCase{"LsdUnpreloadedLiftedWheel", Differential::kLsd, 30.0, lifted(1),
                  wheel(100, 1), 0.0, 0.0, 15.0},
        SplitCase{"LsdReversingLocksAtNothing", Differential::kLsd, 30.0, wheel(100, -1),
                  wheel(100, -2), 0.0, 0.0, 0.0},
        SplitCase{"UnknownDeliversNothing", static_cast<Differential>(7), 30.0, wheel(100, 1),
                  wheel(100, 1), 0.0, 0.0, 0.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(DifferentialSplit, LiftedWheelReportsTheDemandItCouldNotMeet) {
  const tarsk::AxleForces f =
      tarsk::split_axle(Differential::kOpen, 30.0, lifted(1), wheel(100, 1), 0.0, kWheelRadius);
  EXPECT_TRUE(f.left.saturated);
  EXPECT_FALSE(f.right.saturated);
}

// The lateral demand is spent through the same ellipse: a wheel near its
// lateral limit gets its longitudinal share scaled back with it.
TEST(DifferentialSplit, LateralDemandSharesTheEllipse) {
  AxleWheel cornering = wheel(100, 1);
  cornering.fy_pure = 800.0;
  const tarsk::AxleForces f = tarsk::split_axle(Differential::kSpool, 1400.0, cornering,
                                                cornering, 0.0, kWheelRadius);
  EXPECT_TRUE(f.left.saturated);
  EXPECT_NEAR(std::hypot(f.left.fx / 1000.0, f.left.fy / 1000.0), 1.0, 1e-12);
  EXPECT_NEAR(f.left.fx / f.left.fy, 700.0 / 800.0, 1e-12);
}

TEST(DifferentialLocked, DeliversTheAxleDemand) {
  for (double f_axle : {-40.0, 0.0, 30.0}) {
    const tarsk::AxleDemand d = tarsk::locked_axle_demand(wheel(80, 1.5), wheel(120, 2.5), f_axle);
    EXPECT_NEAR(d.left + d.right, f_axle, 1e-12) << f_axle;
  }
}

}  // namespace
