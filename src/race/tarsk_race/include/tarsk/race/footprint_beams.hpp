#pragma once
// Other cars in a range scan: each beam's range cut to the distance at
// which the beam meets a car's footprint, when that is shorter. The
// footprint is a rectangle of half sides half_length (along the car) and
// half_width about its centre; a beam from o in the unit direction d meets
// it, by the slab test in the rectangle's frame, at the larger entry t of
// the two slabs (0 from inside), or not at all (+inf). Only the beams whose
// directions come within a margin of the circle about the centre that holds
// the rectangle are tried: the others miss it by far more than any rounding
// in the test, so the ranges are bit for bit what trying every beam gives.

#include <tarsk/race/beam_fill.hpp>

namespace tarsk::race {

struct Footprint {
  double x = 0.0, y = 0.0;                     // centre [m]
  double cos_yaw = 1.0, sin_yaw = 0.0;         // heading
  double half_length = 0.0, half_width = 0.0;  // [m]
};

// Distance along the ray o + t d (d a unit vector) to the footprint; 0 from
// inside; +inf when the ray misses it.
double ray_to_footprint(double ox, double oy, double dx, double dy, const Footprint& f);

// For each beam k of the fan from the sensor at (ox, oy) heading (cos_yaw,
// sin_yaw), direction (cos_yaw cos_k - sin_yaw sin_k, sin_yaw cos_k +
// cos_yaw sin_k): ranges[k] becomes the footprint's distance when that is
// less. Expects ranges within [0, fan.max_range] or NaN. Allocates nothing.
void cut_by_footprint(const BeamFan& fan, double ox, double oy, double cos_yaw, double sin_yaw,
                      const Footprint& f, double* ranges);

}  // namespace tarsk::race
