#include <tarsk/vectors.hpp>
#include <tarsk/race/track.hpp>

#include <algorithm>
#include <cmath>

#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include <tarsk/libm.hpp>
#include <tarsk/race/polyline_crossing.hpp>
#include <tarsk/sim/fp_env.hpp>

#include "exact_orient.hpp"

namespace tarsk::race {

namespace {

constexpr double kTwoPi = 6.283185307179586;

std::string fmt(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

double angle_remainder(double x) {
  // Within [-pi, pi) the formula gives x itself: (x + pi) / 2 pi rounds to
  // [0, 1], and where it rounds to 1 (x within a few ulps of pi), x - 2 pi
  // is exact and the correction adds 2 pi back exactly.
  if (x >= -kPi && x < kPi) return x;
  double r = x - (kTwoPi * std::floor((x + kPi) / kTwoPi));
  if (r >= kPi) r -= kTwoPi;
  if (r < -kPi) r += kTwoPi;
  return r;
}

std::optional<TrackProblem> check_track(const std::vector<TrackPoint>& points) {
  const std::size_t n = points.size();
  if (n < 3) {
    return TrackProblem{-1, "a track needs at least three points, got " + std::to_string(n)};
  }
  if (n > kMaxTrackPoints) {
    return TrackProblem{-1, "a track has at most " + std::to_string(kMaxTrackPoints) +
                                " points, got " + std::to_string(n)};
  }
  for (std::size_t i = 0; i < n; ++i) {
    const TrackPoint& p = points[i];
    const auto idx = static_cast<std::int64_t>(i);
    const std::pair<const char*, double> fields[] = {
        {"x_m", p.x}, {"y_m", p.y}, {"w_tr_right_m", p.w_right}, {"w_tr_left_m", p.w_left}};
    for (const auto& [name, value] : fields) {
      if (!std::isfinite(value)) {
        return TrackProblem{idx, std::string(name) + " is not finite (" + fmt(value) + ")"};
      }
    }
    for (const auto& [name, value] : {fields[0], fields[1]}) {
      if (std::fabs(value) > kMaxTrackCoordinate) {
        return TrackProblem{idx, std::string(name) + " is " + fmt(value) + ", beyond +-" +
                                     fmt(kMaxTrackCoordinate) + " m"};
      }
    }
    if (!(p.w_right > 0.0)) {
      return TrackProblem{idx, "w_tr_right_m must be positive, got " + fmt(p.w_right)};
    }
    if (!(p.w_left > 0.0)) {
      return TrackProblem{idx, "w_tr_left_m must be positive, got " + fmt(p.w_left)};
    }
    for (const auto& [name, value] : {fields[2], fields[3]}) {
      if (value > kMaxTrackHalfWidth) {
        return TrackProblem{idx, std::string(name) + " is " + fmt(value) + ", more than " +
                                     fmt(kMaxTrackHalfWidth) + " m"};
      }
    }
  }
  for (std::size_t i = 0; i < n; ++i) {
    const TrackPoint& a = points[i];
    const TrackPoint& b = points[(i + 1) % n];
    const auto next = static_cast<std::int64_t>((i + 1) % n);
    if (a.x == b.x && a.y == b.y) {
      return TrackProblem{next, "repeats the previous point (a segment of zero length)"};
    }
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len = std::sqrt((dx * dx) + (dy * dy));
    if (!(len >= kMinTrackSegment)) {
      return TrackProblem{next, "is " + fmt(len) + " m from the previous point, less than " +
                                    fmt(kMinTrackSegment) + " m"};
    }
  }
  // Turns: straight back onto the previous segment, or sharper than the
  // limit (a spike, whose boundaries have no sensible direction).
  static_assert(kMaxTrackTurnDegrees == 150.0, "min_cos is cos(kMaxTrackTurnDegrees)");
  const double min_cos = -std::sqrt(3.0) * 0.5;
  for (std::size_t i = 0; i < n; ++i) {
    const TrackPoint& a = points[(i + n - 1) % n];
    const TrackPoint& b = points[i];
    const TrackPoint& c = points[(i + 1) % n];
    const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
    const double dot = (ux * vx) + (uy * vy);
    const auto idx = static_cast<std::int64_t>(i);
    if (dot < 0.0 && detail::orient_sign(a.x, a.y, b.x, b.y, c.x, c.y) == 0) {
      return TrackProblem{idx, "the centre line turns back on itself here"};
    }
    const double lens = std::sqrt((ux * ux) + (uy * uy)) * std::sqrt((vx * vx) + (vy * vy));
    if (dot < min_cos * lens) {
      const double cross = (ux * vy) - (uy * vx);
      const double degrees = std::fabs(libm::atan2(cross, dot)) * (180.0 / kPi);
      return TrackProblem{idx, "the centre line turns by " + fmt(degrees) +
                                   " degrees here, more than " + fmt(kMaxTrackTurnDegrees) +
                                   " (a spike)"};
    }
  }
  std::vector<double> xs(n), ys(n);
  for (std::size_t i = 0; i < n; ++i) {
    xs[i] = points[i].x;
    ys[i] = points[i].y;
  }
  if (const auto c = find_crossing(xs.data(), ys.data(), n)) {
    return TrackProblem{
        static_cast<std::int64_t>(c->first),
        "the centre line crosses itself: the segment from point " + std::to_string(c->first) +
            " to point " + std::to_string((c->first + 1) % n) + " meets the segment from point " +
            std::to_string(c->second) + " to point " + std::to_string((c->second + 1) % n)};
  }
  return std::nullopt;
}

namespace {

std::string problem_text(const TrackProblem& p) {
  if (p.index < 0) return p.message;
  return "point " + std::to_string(p.index) + ": " + p.message;
}

}  // namespace

TrackError::TrackError(TrackProblem problem)
    : std::invalid_argument(problem_text(problem)), problem_(std::move(problem)) {}

Track::Track(std::vector<TrackPoint> points) : points_(std::move(points)) {
  const sim::CanonicalFpEnv fp_env;
  if (auto problem = check_track(points_)) throw TrackError(std::move(*problem));
  const std::size_t n = points_.size();
  s_.assign(n + 1, 0.0);
  seg_len_.resize(n);
  inv_len2_.resize(n);
  tx_.resize(n);
  ty_.resize(n);
  std::vector<double> seg_heading(n);
  for (std::size_t i = 0; i < n; ++i) {
    const TrackPoint& a = points_[i];
    const TrackPoint& b = points_[(i + 1) % n];
    const double dx = b.x - a.x;
    const double dy = b.y - a.y;
    const double len2 = (dx * dx) + (dy * dy);
    const double len = std::sqrt(len2);
    seg_len_[i] = len;
    inv_len2_[i] = 1.0 / len2;
    tx_[i] = dx / len;
    ty_[i] = dy / len;
    seg_heading[i] = libm::atan2(dy, dx);
    s_[i + 1] = s_[i] + len;
    max_seg_len_ = std::max(max_seg_len_, len);
  }
  length_ = s_[n];
  // One bucket of progress per segment, each starting at the segment that
  // holds its start: where locate begins its search.
  bucket_scale_ = static_cast<double>(n) / length_;
  bucket_.resize(n);
  for (std::size_t b = 0, j = 0; b < n; ++b) {
    const double start = static_cast<double>(b) / bucket_scale_;
    while (j + 1 < n && s_[j + 1] <= start) ++j;
    bucket_[b] = static_cast<std::uint32_t>(j);
  }
  heading_.resize(n);
  kappa_.resize(n);
  left_x_.resize(n);
  left_y_.resize(n);
  right_x_.resize(n);
  right_y_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t prev = (i + n - 1) % n;
    const double turn = angle_remainder(seg_heading[i] - seg_heading[prev]);
    heading_[i] = angle_remainder(seg_heading[prev] + (turn * 0.5));
    kappa_[i] = turn / ((seg_len_[prev] + seg_len_[i]) * 0.5);
    max_abs_kappa_ = std::max(max_abs_kappa_, std::fabs(kappa_[i]));
    double bx = tx_[prev] + tx_[i];
    double by = ty_[prev] + ty_[i];
    const double bl = std::sqrt((bx * bx) + (by * by));
    bx /= bl;
    by /= bl;
    const TrackPoint& p = points_[i];
    left_x_[i] = p.x - (by * p.w_left);
    left_y_[i] = p.y + (bx * p.w_left);
    right_x_[i] = p.x + (by * p.w_right);
    right_y_[i] = p.y - (bx * p.w_right);
    max_half_width_ = std::max({max_half_width_, p.w_left, p.w_right});
  }
  build_grid();
  index_ = BoundaryIndex(left_x_, left_y_, right_x_, right_y_);
  find_folds();
}

void Track::find_folds() {
  const std::size_t n = points_.size();
  for (int side = 0; side < 2; ++side) {
    const std::vector<double>& xs = side == 0 ? left_x_ : right_x_;
    const std::vector<double>& ys = side == 0 ? left_y_ : right_y_;
    const bool left = side == 0;
    std::optional<BoundaryFold> fold;
    // Two boundary points at one place, or a boundary turning straight back:
    // the sweep needs neither, and both are folds.
    for (std::size_t i = 0; i < n && !fold; ++i) {
      const std::size_t j = (i + 1) % n;
      const std::size_t k = (i + 2) % n;
      if (xs[i] == xs[j] && ys[i] == ys[j]) {
        fold = BoundaryFold{left, static_cast<std::int64_t>(i), static_cast<std::int64_t>(j)};
      } else if (detail::orient_sign(xs[i], ys[i], xs[j], ys[j], xs[k], ys[k]) == 0 &&
                 ((xs[j] - xs[i]) * (xs[k] - xs[j])) + ((ys[j] - ys[i]) * (ys[k] - ys[j])) < 0.0) {
        fold = BoundaryFold{left, static_cast<std::int64_t>(j), static_cast<std::int64_t>(j)};
      }
    }
    if (!fold) {
      if (const auto c = find_crossing(xs.data(), ys.data(), n)) {
        fold = BoundaryFold{left, static_cast<std::int64_t>((c->first + 1) % n),
                            static_cast<std::int64_t>(c->second)};
      }
    }
    if (fold) folds_.push_back(*fold);
  }
}

double Track::segment_distance2(std::size_t i, double x, double y, double* t) const {
  const TrackPoint& a = points_[i];
  const TrackPoint& b = points_[(i + 1) == points_.size() ? 0 : i + 1];
  const double ex = b.x - a.x;
  const double ey = b.y - a.y;
  const double wx = x - a.x;
  const double wy = y - a.y;
  double u = ((wx * ex) + (wy * ey)) * inv_len2_[i];
  u = u < 0.0 ? 0.0 : (u > 1.0 ? 1.0 : u);
  const double cx = wx - (u * ex);
  const double cy = wy - (u * ey);
  *t = u;
  return (cx * cx) + (cy * cy);
}

Projection Track::finish(std::size_t i, double t, double x, double y, double yaw) const {
  const std::size_t n = points_.size();
  // The end of a segment is reported as the start of the next, so a point
  // has one progress whichever of its two segments the search met first.
  if (t >= 1.0) {
    i = (i + 1) == n ? 0 : i + 1;
    t = 0.0;
  }
  const std::size_t j = (i + 1) == n ? 0 : i + 1;
  const TrackPoint& a = points_[i];
  const TrackPoint& b = points_[j];
  Projection p;
  p.segment = static_cast<std::int64_t>(i);
  p.s = s_[i] + (t * seg_len_[i]);
  if (p.s >= length_) p.s -= length_;
  const double cx = a.x + (t * (b.x - a.x));
  const double cy = a.y + (t * (b.y - a.y));
  const double dx = x - cx;
  const double dy = y - cy;
  const double dist = std::sqrt((dx * dx) + (dy * dy));
  const double side = (tx_[i] * dy) - (ty_[i] * dx);
  p.lateral = side < 0.0 ? -dist : dist;
  p.heading = angle_remainder(heading_[i] + (t * angle_remainder(heading_[j] - heading_[i])));
  p.heading_error = angle_remainder(yaw - p.heading);
  p.curvature = kappa_[i] + (t * (kappa_[j] - kappa_[i]));
  p.half_width_left = a.w_left + (t * (b.w_left - a.w_left));
  p.half_width_right = a.w_right + (t * (b.w_right - a.w_right));
  p.inside = -p.half_width_right <= p.lateral && p.lateral <= p.half_width_left;
  return p;
}

Projection Track::project(double x, double y, double yaw, std::int64_t hint) const {
  const std::size_t n = points_.size();
  double t = 0.0;
  if (hint >= 0 && static_cast<std::size_t>(hint) < n) {
    std::size_t best = static_cast<std::size_t>(hint);
    double best_d = segment_distance2(best, x, y, &t);
    double tt = 0.0;
    bool moved = false;
    for (std::size_t k = 0; k < n; ++k) {
      const std::size_t next = (best + 1) == n ? 0 : best + 1;
      const double d = segment_distance2(next, x, y, &tt);
      if (!(d < best_d)) break;
      best = next;
      best_d = d;
      t = tt;
      moved = true;
    }
    if (!moved) {
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t prev = best == 0 ? n - 1 : best - 1;
        const double d = segment_distance2(prev, x, y, &tt);
        if (!(d < best_d)) break;
        best = prev;
        best_d = d;
        t = tt;
      }
    }
    const double limit = (max_half_width_ * 2.0) + max_seg_len_;
    if (best_d <= limit * limit) return finish(best, t, x, y, yaw);
  }
  std::size_t best = 0;
  double best_d = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < n; ++i) {
    double tt = 0.0;
    const double d = segment_distance2(i, x, y, &tt);
    if (d < best_d) {
      best = i;
      best_d = d;
      t = tt;
    }
  }
  return finish(best, t, x, y, yaw);
}

// s taken modulo the length, into [0, length) (0 for what has no remainder).
inline double Track::remainder(double s) const {
  // Within (0, length) the formula gives s itself: s / length rounds to
  // [0, 1), so the floor is 0.
  if (s > 0.0 && s < length_) [[likely]] return s;
  double r = s - (length_ * std::floor(s / length_));
  if (!(r < length_)) r = 0.0;
  if (!(r >= 0.0)) r = 0.0;
  return r;
}

// The one segment j with s_[j] <= r < s_[j + 1] (s_ does not decrease, from
// 0 to the length), for r in [0, length): the hint when it is a segment
// that holds r; else the segment holding the start of r's bucket or the
// next, which is nearly always it; else a search. Whichever way, the same
// segment.
inline std::size_t Track::locate(double r, std::int64_t hint) const {
  if (hint >= 0 && static_cast<std::size_t>(hint) < points_.size()) {
    const auto j = static_cast<std::size_t>(hint);
    if (s_[j] <= r && r < s_[j + 1]) return j;
  }
  const double at = r * bucket_scale_;
  const std::size_t last = bucket_.size() - 1;
  std::size_t j = bucket_[at < static_cast<double>(last) ? static_cast<std::size_t>(at) : last];
  j += static_cast<std::size_t>(r >= s_[j + 1]);  // s_[n] > r: never past n - 1
  if (s_[j] <= r && r < s_[j + 1]) [[likely]] return j;
  return search(r);
}

std::size_t Track::search(double r) const {
  const auto it = std::upper_bound(s_.begin(), s_.end() - 1, r);
  return static_cast<std::size_t>(it - s_.begin()) - 1;
}

std::int64_t Track::segment_at(double s, std::int64_t hint) const {
  return static_cast<std::int64_t>(locate(remainder(s), hint));
}

double Track::curvature_at(double s, std::int64_t hint) const {
  const std::size_t n = points_.size();
  const double r = remainder(s);
  const std::size_t i = locate(r, hint);
  const std::size_t j = (i + 1) == n ? 0 : i + 1;
  double t = (r - s_[i]) / seg_len_[i];
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  return kappa_[i] + (t * (kappa_[j] - kappa_[i]));
}

TrackPose Track::pose_at(double s) const {
  const std::size_t n = points_.size();
  const double r = remainder(s);
  const std::size_t i = locate(r, -1);
  const std::size_t j = (i + 1) == n ? 0 : i + 1;
  double t = (r - s_[i]) / seg_len_[i];
  t = t < 0.0 ? 0.0 : (t > 1.0 ? 1.0 : t);
  const TrackPoint& a = points_[i];
  const TrackPoint& b = points_[j];
  return TrackPose{a.x + (t * (b.x - a.x)), a.y + (t * (b.y - a.y)),
                   angle_remainder(heading_[i] + (t * angle_remainder(heading_[j] - heading_[i])))};
}

void Track::build_grid() {
  const std::size_t n = points_.size();
  double x0 = left_x_[0], x1 = left_x_[0], y0 = left_y_[0], y1 = left_y_[0];
  double total = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    x0 = std::min({x0, left_x_[i], right_x_[i]});
    x1 = std::max({x1, left_x_[i], right_x_[i]});
    y0 = std::min({y0, left_y_[i], right_y_[i]});
    y1 = std::max({y1, left_y_[i], right_y_[i]});
    const std::size_t j = (i + 1) % n;
    total += libm::hypot(left_x_[j] - left_x_[i], left_y_[j] - left_y_[i]);
    total += libm::hypot(right_x_[j] - right_x_[i], right_y_[j] - right_y_[i]);
  }
  const double pad = 1e-6 * std::max({1.0, x1 - x0, y1 - y0});
  x0 -= pad;
  y0 -= pad;
  x1 += pad;
  y1 += pad;
  cell_ = std::max(2.0 * total / static_cast<double>(2 * n), 1e-3);
  grid_x0_ = x0;
  grid_y0_ = y0;
  // Segment b's cells, clamped to the grid.
  auto cell_range = [&](std::size_t b, std::int64_t* ix0, std::int64_t* ix1, std::int64_t* iy0,
                        std::int64_t* iy1) {
    const std::size_t i = b < n ? b : b - n;
    const std::size_t j = (i + 1) % n;
    const std::vector<double>& xs = b < n ? left_x_ : right_x_;
    const std::vector<double>& ys = b < n ? left_y_ : right_y_;
    auto cx = [&](double v) {
      return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((v - grid_x0_) / cell_)),
                                      0, grid_nx_ - 1);
    };
    auto cy = [&](double v) {
      return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor((v - grid_y0_) / cell_)),
                                      0, grid_ny_ - 1);
    };
    *ix0 = cx(std::min(xs[i], xs[j]));
    *ix1 = cx(std::max(xs[i], xs[j]));
    *iy0 = cy(std::min(ys[i], ys[j]));
    *iy1 = cy(std::max(ys[i], ys[j]));
  };
  // Memory stays linear in the number of segments: a few cells and a few
  // entries per segment (coordinates within kMaxTrackCoordinate keep the cell
  // counts far from overflowing 64 bits); coarser cells until both fit.
  static_assert(8 * 2 * kMaxTrackPoints + 64 < UINT32_MAX, "entries fit cell_items_");
  const std::size_t segments = 2 * n;
  const double max_cells = static_cast<double>(4 * segments + 64);
  const std::uint64_t max_items = 8 * static_cast<std::uint64_t>(segments) + 64;
  for (;;) {
    const double nx = std::max(1.0, std::ceil((x1 - x0) / cell_));
    const double ny = std::max(1.0, std::ceil((y1 - y0) / cell_));
    if (nx * ny > max_cells) {
      cell_ *= 2.0;
      continue;
    }
    grid_nx_ = static_cast<std::int64_t>(nx);
    grid_ny_ = static_cast<std::int64_t>(ny);
    std::uint64_t items = 0;
    for (std::size_t b = 0; b < segments && items <= max_items; ++b) {
      std::int64_t ix0, ix1, iy0, iy1;
      cell_range(b, &ix0, &ix1, &iy0, &iy1);
      items += static_cast<std::uint64_t>(ix1 - ix0 + 1) * static_cast<std::uint64_t>(iy1 - iy0 + 1);
    }
    if (items <= max_items) break;
    cell_ *= 2.0;
  }
  const auto cells = static_cast<std::size_t>(grid_nx_ * grid_ny_);
  std::vector<std::uint32_t> count(cells + 1, 0);
  for (std::size_t b = 0; b < segments; ++b) {
    std::int64_t ix0, ix1, iy0, iy1;
    cell_range(b, &ix0, &ix1, &iy0, &iy1);
    for (std::int64_t iy = iy0; iy <= iy1; ++iy)
      for (std::int64_t ix = ix0; ix <= ix1; ++ix) ++count[static_cast<std::size_t>(iy * grid_nx_ + ix) + 1];
  }
  for (std::size_t c = 0; c < cells; ++c) count[c + 1] += count[c];
  cell_start_ = count;
  cell_items_.assign(cell_start_[cells], 0);
  std::vector<std::uint32_t> fill(cell_start_.begin(), cell_start_.end() - 1);
  for (std::size_t b = 0; b < segments; ++b) {
    std::int64_t ix0, ix1, iy0, iy1;
    cell_range(b, &ix0, &ix1, &iy0, &iy1);
    for (std::int64_t iy = iy0; iy <= iy1; ++iy)
      for (std::int64_t ix = ix0; ix <= ix1; ++ix)
        cell_items_[fill[static_cast<std::size_t>(iy * grid_nx_ + ix)]++] = static_cast<std::uint32_t>(b);
  }
}

double Track::hit_in_cell(std::size_t cell, double x, double y, double dx, double dy) const {
  const std::size_t n = points_.size();
  double best = std::numeric_limits<double>::infinity();
  for (std::uint32_t k = cell_start_[cell]; k < cell_start_[cell + 1]; ++k) {
    const std::size_t b = cell_items_[k];
    const std::size_t i = b < n ? b : b - n;
    const std::size_t j = (i + 1) == n ? 0 : i + 1;
    const std::vector<double>& xs = b < n ? left_x_ : right_x_;
    const std::vector<double>& ys = b < n ? left_y_ : right_y_;
    const double ex = xs[j] - xs[i];
    const double ey = ys[j] - ys[i];
    const double denom = (dx * ey) - (dy * ex);
    if (denom == 0.0) continue;
    const double wx = xs[i] - x;
    const double wy = ys[i] - y;
    const double t = ((wx * ey) - (wy * ex)) / denom;
    const double u = ((wx * dy) - (wy * dx)) / denom;
    if (t >= 0.0 && u >= 0.0 && u <= 1.0 && t < best) best = t;
  }
  return best;
}

double Track::cast_ray(double x, double y, double dx, double dy, double max_range) const {
  const double inf = std::numeric_limits<double>::infinity();
  // No boundary is hit from nowhere or in no direction; this also keeps
  // NaN out of the cell arithmetic below.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(dx) || !std::isfinite(dy)) {
    return max_range;
  }
  const double gx1 = grid_x0_ + (cell_ * static_cast<double>(grid_nx_));
  const double gy1 = grid_y0_ + (cell_ * static_cast<double>(grid_ny_));
  // Slab clipping of [0, max_range] to the grid's box.
  double t0 = 0.0;
  double t1 = max_range;
  if (dx != 0.0) {
    double a = (grid_x0_ - x) / dx;
    double b = (gx1 - x) / dx;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  } else if (x < grid_x0_ || x > gx1) {
    return max_range;
  }
  if (dy != 0.0) {
    double a = (grid_y0_ - y) / dy;
    double b = (gy1 - y) / dy;
    if (a > b) std::swap(a, b);
    t0 = std::max(t0, a);
    t1 = std::min(t1, b);
  } else if (y < grid_y0_ || y > gy1) {
    return max_range;
  }
  if (!(t0 <= t1)) return max_range;
  const double px = x + (t0 * dx);
  const double py = y + (t0 * dy);
  std::int64_t ix = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor((px - grid_x0_) / cell_)), 0, grid_nx_ - 1);
  std::int64_t iy = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(std::floor((py - grid_y0_) / cell_)), 0, grid_ny_ - 1);
  const std::int64_t step_x = dx > 0.0 ? 1 : -1;
  const std::int64_t step_y = dy > 0.0 ? 1 : -1;
  const double delta_x = dx != 0.0 ? cell_ / std::fabs(dx) : inf;
  const double delta_y = dy != 0.0 ? cell_ / std::fabs(dy) : inf;
  double next_x = inf;
  double next_y = inf;
  if (dx != 0.0) {
    const double edge = grid_x0_ + (cell_ * static_cast<double>(dx > 0.0 ? ix + 1 : ix));
    next_x = (edge - x) / dx;
  }
  if (dy != 0.0) {
    const double edge = grid_y0_ + (cell_ * static_cast<double>(dy > 0.0 ? iy + 1 : iy));
    next_y = (edge - y) / dy;
  }
  double best = inf;
  for (;;) {
    const std::size_t cell = static_cast<std::size_t>(iy * grid_nx_ + ix);
    const double hit = hit_in_cell(cell, x, y, dx, dy);
    if (hit < best) best = hit;
    const double exit = std::min(next_x, next_y);
    if (best <= exit || exit >= t1) break;
    if (next_x < next_y) {
      ix += step_x;
      next_x += delta_x;
      if (ix < 0 || ix >= grid_nx_) break;
    } else {
      iy += step_y;
      next_y += delta_y;
      if (iy < 0 || iy >= grid_ny_) break;
    }
  }
  return best < max_range ? best : max_range;
}

}  // namespace tarsk::race
