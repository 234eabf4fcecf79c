#pragma once
// Checks on VehicleState shared by the tier suites.

#include <gtest/gtest.h>

#include <tarsk/state.hpp>

namespace test_state {

// The fields the kinematic and bicycle tiers do not model must come out of
// a step exactly as they went in.
inline void expect_unmodelled_below_l2_kept(const tarsk::VehicleState& s,
                                            const tarsk::VehicleState& before) {
  EXPECT_EQ(s.pos.z, before.pos.z);
  EXPECT_EQ(s.pitch, before.pitch);
  EXPECT_EQ(s.roll, before.roll);
  EXPECT_EQ(s.omega_w, before.omega_w);
  EXPECT_EQ(s.soc, before.soc);
  EXPECT_EQ(s.pack_v, before.pack_v);
  EXPECT_EQ(s.Fz, before.Fz);
  EXPECT_EQ(s.alpha_lag, before.alpha_lag);
}

// Planar pose and motion equal, bit for bit (signed zeros compare equal).
inline void expect_same_planar_motion(const tarsk::VehicleState& s,
                                      const tarsk::VehicleState& expected) {
  EXPECT_EQ(s.vel_body.x, expected.vel_body.x);
  EXPECT_EQ(s.vel_body.y, expected.vel_body.y);
  EXPECT_EQ(s.rates.z, expected.rates.z);
  EXPECT_EQ(s.pos.x, expected.pos.x);
  EXPECT_EQ(s.pos.y, expected.pos.y);
  EXPECT_EQ(s.yaw, expected.yaw);
  EXPECT_EQ(s.steer, expected.steer);
}

}  // namespace test_state
