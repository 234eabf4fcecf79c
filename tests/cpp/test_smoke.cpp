/*
 * Checks that the factory returns a model for the L0 tier with default parameters.
 */
#include <gtest/gtest.h>
#include <tarsk/vehicle_model.hpp>
TEST(Smoke, CreatesL0) { EXPECT_NE(tarsk::VehicleModel::create(tarsk::Tier::L0_Kinematic, {}), nullptr); }
