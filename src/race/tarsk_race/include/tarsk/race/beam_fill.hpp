#pragma once
// One range scan as a one-dimensional depth buffer over angle: the
// boundary segments near the sensor are met once each, and each fills the
// beams it can cover with the per-beam hit formula, keeping the nearest.
// Beam k's direction is (dx, dy) = (cos_yaw cos_k - sin_yaw sin_k,
// sin_yaw cos_k + cos_yaw sin_k), and against the boundary segment from
// (ax, ay) to (bx, by), with e = (bx - ax, by - ay), w = (ax - x, ay - y)
// and denom = dx ey - dy ex (skipped when zero), it hits at
//   t = (wx ey - wy ex) / denom   when   t >= 0 and 0 <= u <= 1,
//   u = (wx dy - wy dx) / denom.
// The range is the least t under max_range taken over the segments in
// order (left boundary, then right), else max_range: bit for bit what
// trying every beam against every segment gives. Which beams a segment is
// tried on comes from the angles of its ends, with a margin wider than
// every rounding involved; a segment whose line passes (to within 1e-9 of
// the distances involved) through the sensor, or whose end almost touches
// it, is tried on every beam. Segments farther than max_range are not
// tried: the formula cannot give them a t under it (short of a sensor
// lying, to within rounding, on the extended line of a segment out of
// range, where the formula's t is rounding noise); nor are those in the
// wedge behind a field of view of half a turn or more. Beyond 12 m, a box
// of segments is tried only if some beam that points into it still
// reaches, by more than the formula's rounding of t, as far as the box (by
// a bound on the ranges taken once the walls within 12 m are in): the
// others are hidden, short of the sensor lying, to
// within rounding, on the line of one of their segments. The beams well
// inside a short arc are evaluated after the search, all in one loop: the
// least t of a beam does not depend on the order its segments come in.

#include <cstddef>

#include <tarsk/race/track.hpp>

namespace tarsk::race {

// Beams spread evenly and symmetrically about the heading.
struct BeamFan {
  std::size_t beams = 0;
  const double* cos = nullptr;  // per beam: cosine of its angle from the heading
  const double* sin = nullptr;  // and sine
  double first_angle = 0.0;     // angle of beam 0 from the heading [rad]
  double step = 0.0;            // angle between consecutive beams [rad]
  double max_range = 0.0;       // [m]
};

// Writes fan.beams ranges to out from the sensor at (x, y) heading
// (cos_yaw, sin_yaw); max_range on every beam when a coordinate is not
// finite. Allocates nothing.
void fill_beams(const Track& track, const BeamFan& fan, double x, double y, double cos_yaw,
                double sin_yaw, double* out);

}  // namespace tarsk::race
