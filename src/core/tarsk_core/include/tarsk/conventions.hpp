#pragma once
// Wheel order and physical constants shared by every tier.
// Units: SI throughout. Axes: ISO 8855 (x forward, y left, z up).

#include <cstdint>

namespace tarsk {

// Index into every per-wheel array of four.
enum WheelIndex : std::uint32_t {
  kFrontLeft = 0,
  kFrontRight = 1,
  kRearLeft = 2,
  kRearRight = 3,
  kWheelCount = 4,
};

inline constexpr double kGravity = 9.80665;  // standard gravity [m/s^2]

}  // namespace tarsk
