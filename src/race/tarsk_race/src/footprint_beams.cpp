#include <tarsk/race/footprint_beams.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <tarsk/race/approx_atan2.hpp>

namespace tarsk::race {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Angle added to each side of the circle's arc [rad]: ten times the error
// of the two approximate angles it is made of.
constexpr double kMargin = 10.0 * 2.0 * kApproxAtan2Error;
// Relative slack on the distances compared.
constexpr double kSlack = 1e-6;

// An arc of beam positions [lo, hi] (beam k at k), or every beam.
struct Span {
  double lo, hi;
  bool all;
};

// The beam positions (beam k at k) the circle of radius r about (rx, ry),
// relative to the sensor, covers; every beam when the sensor is in or near
// the circle or the fan has no spread.
Span arc_of(const BeamFan& fan, double cos_yaw, double sin_yaw, double rx, double ry, double r) {
  const double dist2 = (rx * rx) + (ry * ry);
  const double near = (r * (1.0 + kSlack)) + kSlack;
  if (!(dist2 > near * near) || !(fan.step > 0.0) || fan.beams < 2) return {0.0, 0.0, true};
  const double ahead = (cos_yaw * rx) + (sin_yaw * ry);
  const double side = (cos_yaw * ry) - (sin_yaw * rx);
  const double centre = approx_atan2(side, ahead);
  const double half = approx_atan2(r, std::sqrt(dist2 - (r * r))) + kMargin;
  return {(centre - half - fan.first_angle) / fan.step, (centre + half - fan.first_angle) / fan.step,
          false};
}

// The slab test in the rectangle's frame: from (px, py) along (ux, uy).
double slab_distance(double px, double py, double ux, double uy, const Footprint& f) {
  double enter = -std::numeric_limits<double>::infinity();
  double leave = std::numeric_limits<double>::infinity();
  const double p[2] = {px, py};
  const double u[2] = {ux, uy};
  const double h[2] = {f.half_length, f.half_width};
  for (int a = 0; a < 2; ++a) {
    if (u[a] == 0.0) {
      if (p[a] < -h[a] || p[a] > h[a]) return std::numeric_limits<double>::infinity();
      continue;
    }
    double t1 = (-h[a] - p[a]) / u[a];
    double t2 = (h[a] - p[a]) / u[a];
    if (t1 > t2) std::swap(t1, t2);
    if (t1 > enter) enter = t1;
    if (t2 < leave) leave = t2;
  }
  if (leave < enter || leave < 0.0) return std::numeric_limits<double>::infinity();
  return enter > 0.0 ? enter : 0.0;
}

}  // namespace

double ray_to_footprint(double ox, double oy, double dx, double dy, const Footprint& f) {
  const double ch = f.cos_yaw;
  const double sh = f.sin_yaw;
  const double rx = ox - f.x;
  const double ry = oy - f.y;
  // In the rectangle's frame.
  const double px = (ch * rx) + (sh * ry);
  const double py = (ch * ry) - (sh * rx);
  const double ux = (ch * dx) + (sh * dy);
  const double uy = (ch * dy) - (sh * dx);
  return slab_distance(px, py, ux, uy, f);
}

void cut_by_footprint(const BeamFan& fan, double ox, double oy, double cos_yaw, double sin_yaw,
                      const Footprint& f, double* ranges) {
  // ray_to_footprint per beam, the sensor's place in the rectangle's frame
  // (the same for every beam) worked out once.
  const double ch = f.cos_yaw;
  const double sh = f.sin_yaw;
  const double px = (ch * (ox - f.x)) + (sh * (oy - f.y));
  const double py = (ch * (oy - f.y)) - (sh * (ox - f.x));
  const auto cut = [&](std::size_t k0, std::size_t k1) {  // beams [k0, k1)
    for (std::size_t k = k0; k < k1; ++k) {
      const double dx = (cos_yaw * fan.cos[k]) - (sin_yaw * fan.sin[k]);
      const double dy = (sin_yaw * fan.cos[k]) + (cos_yaw * fan.sin[k]);
      const double d = slab_distance(px, py, (ch * dx) + (sh * dy), (ch * dy) - (sh * dx), f);
      if (d < ranges[k]) ranges[k] = d;
    }
  };
  const double rx = f.x - ox;
  const double ry = f.y - oy;
  // The rectangle lies within its half sides' sum of the centre.
  const double r = std::fabs(f.half_length) + std::fabs(f.half_width);
  // No arc to tell when a heading is off the unit circle (the sensor's
  // turns the beams, the car's stretches the rectangle) or a number is not
  // finite.
  const double norm2 = (cos_yaw * cos_yaw) + (sin_yaw * sin_yaw);
  const double car_norm2 = (f.cos_yaw * f.cos_yaw) + (f.sin_yaw * f.sin_yaw);
  if (!std::isfinite(rx) || !std::isfinite(ry) || !std::isfinite(r) ||
      !(std::fabs(norm2 - 1.0) < 1e-9) || !(std::fabs(car_norm2 - 1.0) < 1e-9)) {
    cut(0, fan.beams);
    return;
  }
  // Out of reach: the nearest point of the circle lies beyond every range.
  const double reach = (fan.max_range * (1.0 + kSlack)) + kSlack + r;
  if ((rx * rx) + (ry * ry) > reach * reach) return;
  const Span span = arc_of(fan, cos_yaw, sin_yaw, rx, ry, r);
  if (span.all) {
    cut(0, fan.beams);
    return;
  }
  // The arc, and the arc a turn either way (beams near both ends of a full
  // circle); the arc is narrower than a turn, so no beam comes twice.
  const double period = kTwoPi / fan.step;
  const double top = static_cast<double>(fan.beams);
  for (double shift : {-period, 0.0, period}) {
    const double lo = std::clamp(std::ceil(span.lo + shift), 0.0, top);
    const double hi = std::clamp(std::floor(span.hi + shift) + 1.0, 0.0, top);
    if (lo < hi) cut(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi));
  }
}

}  // namespace tarsk::race
