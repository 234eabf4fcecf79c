#include "circuit_shape.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <tarsk/libm.hpp>

namespace tarsk::race::detail {

namespace {

constexpr double kTwoPi = 6.283185307179586;

struct Point {
  double x;
  double y;
};

// One piece of the centre line, in the draft's own units.
struct Piece {
  double length;  // along the centre line
  bool arc;
  Point a;        // straight: start; arc: centre
  Point u;        // straight: unit direction; arc: centre to the arc's start
  double turn;    // arc: signed angle swept over the whole piece [rad]
};

Point along(const Piece& p, double d) {
  if (!p.arc) return {p.a.x + (d * p.u.x), p.a.y + (d * p.u.y)};
  const maths::SinCos r = libm::sincos(p.turn * (d / p.length));
  return {p.a.x + ((p.u.x * r.cos) - (p.u.y * r.sin)), p.a.y + ((p.u.x * r.sin) + (p.u.y * r.cos))};
}

Point unit(Point from, Point to) {
  const double dx = to.x - from.x;
  const double dy = to.y - from.y;
  const double l = libm::hypot(dx, dy);
  return {dx / l, dy / l};
}

// The polygon's corners, counter-clockwise, chicanes included.
std::vector<Point> corners(sim::Rng& rng) {
  const auto count = static_cast<std::size_t>(5 + static_cast<int>(rng.uniform() * 6.0));
  std::vector<double> gap(count), radius(count);
  double total = 0.0;
  for (double& g : gap) {
    g = rng.uniform(0.5, 1.5);
    total += g;
  }
  for (double& r : radius) r = rng.uniform() < 0.3 ? rng.uniform(0.2, 0.5) : rng.uniform(0.75, 1.0);
  std::vector<Point> polygon(count);
  double at = 0.0;
  for (std::size_t k = 0; k < count; ++k) {
    const maths::SinCos sc = libm::sincos(kTwoPi * (at / total));
    polygon[k] = {radius[k] * sc.cos, radius[k] * sc.sin};
    at += gap[k];
  }
  std::vector<Point> out;
  for (std::size_t k = 0; k < count; ++k) {
    const Point p = polygon[k];
    const Point q = polygon[(k + 1) % count];
    out.push_back(p);
    if (!(rng.uniform() < 0.25)) continue;
    const double h = rng.uniform(0.05, 0.1) * (rng.uniform() < 0.5 ? -1.0 : 1.0);
    const double ex = q.x - p.x;
    const double ey = q.y - p.y;
    out.push_back({p.x + (0.4 * ex) - (h * ey), p.y + (0.4 * ey) + (h * ex)});
    out.push_back({p.x + (0.6 * ex) + (h * ey), p.y + (0.6 * ey) - (h * ex)});
  }
  return out;
}

}  // namespace

std::vector<TrackPoint> circuit_centre_line(sim::Rng& rng, const GeneratorOptions& o) {
  const std::vector<Point> v = corners(rng);
  const std::size_t m = v.size();
  std::vector<double> bend(m);
  for (double& b : bend) b = rng.uniform(0.08, 0.3);  // arc radius of each corner
  const double length = rng.uniform(o.length_min, o.length_max);
  const int width_order = 1 + static_cast<int>(rng.uniform() * 3.0);
  const double width_phase = rng.uniform(0.0, kTwoPi);

  // Each corner's turn and the distance from the corner to its arc's ends.
  std::vector<Point> in(m), out(m);
  std::vector<double> cross(m), dot(m), reach(m), edge(m);
  for (std::size_t i = 0; i < m; ++i) {
    const Point prev = v[(i + m - 1) % m];
    const Point next = v[(i + 1) % m];
    in[i] = unit(prev, v[i]);
    out[i] = unit(v[i], next);
    cross[i] = (in[i].x * out[i].y) - (in[i].y * out[i].x);
    dot[i] = (in[i].x * out[i].x) + (in[i].y * out[i].y);
    if (!(1.0 + dot[i] > 1e-6)) return {};  // turns back on itself
    reach[i] = bend[i] * (std::fabs(cross[i]) / (1.0 + dot[i]));  // r tan(turn / 2)
    edge[i] = libm::hypot(next.x - v[i].x, next.y - v[i].y);
  }
  // Arcs shrink so the two on an edge fit on it.
  std::vector<double> fit(m);
  for (std::size_t i = 0; i < m; ++i) {
    const double need = reach[i] + reach[(i + 1) % m];
    fit[i] = need > edge[i] ? edge[i] / need : 1.0;
  }
  std::vector<Piece> pieces;
  double raw = 0.0;
  for (std::size_t i = 0; i < m; ++i) {
    const double k = std::min(fit[(i + m - 1) % m], fit[i]);
    const double r = bend[i] * k;
    const double t = reach[i] * k;
    const Point start{v[i].x - (t * in[i].x), v[i].y - (t * in[i].y)};
    const double turn = libm::atan2(cross[i], dot[i]);
    if (r * std::fabs(turn) > 0.0) {
      const double side = cross[i] > 0.0 ? 1.0 : -1.0;
      const Point centre{start.x - (side * r * in[i].y), start.y + (side * r * in[i].x)};
      pieces.push_back({r * std::fabs(turn), true, centre, {start.x - centre.x, start.y - centre.y},
                        turn});
      raw += pieces.back().length;
    }
    // The straight to the next corner's arc.
    const std::size_t j = (i + 1) % m;
    const double kj = std::min(fit[i], fit[j]);
    const double straight = edge[i] - (t + (reach[j] * kj));
    if (straight > 0.0) {
      pieces.push_back({straight, false, {v[i].x + (t * out[i].x), v[i].y + (t * out[i].y)},
                        out[i], 0.0});
      raw += straight;
    }
  }
  // Every arc, scaled, at least as wide as the checks want of the averaged
  // curvature (a short arc averaged with its straights would pass them).
  const double scale = length / raw;
  const double least = std::max(o.min_radius, 0.75 * o.width_max);
  for (const Piece& p : pieces) {
    if (p.arc && (p.length / std::fabs(p.turn)) * scale < least) return {};
  }
  const auto n = std::max<std::size_t>(16, static_cast<std::size_t>(std::nearbyint(length / o.spacing)));
  const double step = raw / static_cast<double>(n);
  std::vector<TrackPoint> pts(n);
  std::size_t piece = 0;
  double piece_start = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double at = static_cast<double>(i) * step;
    while (piece + 1 < pieces.size() && piece_start + pieces[piece].length <= at) {
      piece_start += pieces[piece].length;
      ++piece;
    }
    const double d = std::min(at - piece_start, pieces[piece].length);
    const Point p = along(pieces[piece], d);
    const double th = kTwoPi * (at / raw);
    const double full =
        o.width_min + ((o.width_max - o.width_min) *
                       (0.5 + (0.5 * libm::cos((static_cast<double>(width_order) * th) +
                                               width_phase))));
    pts[i] = TrackPoint{p.x * scale, p.y * scale, full * 0.5, full * 0.5};
  }
  return pts;
}

}  // namespace tarsk::race::detail
