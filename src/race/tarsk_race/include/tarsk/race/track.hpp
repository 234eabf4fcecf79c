#pragma once
// A closed race track: a centre line of points with a half width to the
// right and to the left of each, joined by straight segments into a loop
// (the last point joins the first). Arc length, projection of a position
// onto the centre line, inside or outside, and the boundaries as polylines
// with a grid for casting rays against them.
//
// Conventions: progress s runs from point 0 along the loop, in [0, length);
// the lateral offset is positive to the left of the direction of travel;
// headings are counter-clockwise from the x axis. Between two points the
// half widths, the curvature and the track heading are interpolated
// linearly in s.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <tarsk/race/boundary_index.hpp>

namespace tarsk::race {

// What a track may be. Beyond these a centre line is refused, so that its
// geometry stays finite and its memory bounded (about 190 bytes a point).
inline constexpr std::size_t kMaxTrackPoints = 1000000;
inline constexpr double kMaxTrackCoordinate = 1.0e7;   // |x_m|, |y_m| at most [m]
inline constexpr double kMaxTrackHalfWidth = 1.0e3;    // w_tr_right_m, w_tr_left_m at most [m]
inline constexpr double kMinTrackSegment = 1.0e-6;     // between consecutive points, at least [m]
inline constexpr double kMaxTrackTurnDegrees = 150.0;  // turn at one point, at most

struct TrackPoint {
  double x = 0.0;        // centre line [m]
  double y = 0.0;        // [m]
  double w_right = 0.0;  // half width to the right [m], > 0
  double w_left = 0.0;   // half width to the left [m], > 0
};

// What is wrong with a centre line: the first problem found, with the index
// of the point it concerns (-1 when it concerns the whole line).
struct TrackProblem {
  std::int64_t index = -1;
  std::string message;
};

// Null when the points make a track: at least three and at most
// kMaxTrackPoints points, all values finite and within the limits above,
// widths positive, consecutive points (the last and the first included)
// at least kMinTrackSegment apart, no turn sharper than kMaxTrackTurnDegrees
// (a spike) and a centre line that does not touch or cross itself. Takes
// O(n log n) and polls the calling thread's interrupt check (see
// tarsk/sim/interrupt.hpp), which may throw.
std::optional<TrackProblem> check_track(const std::vector<TrackPoint>& points);

// What Track's constructor throws for a refused centre line: what() is
// "point i: message", or the message alone when it concerns the whole line.
class TrackError : public std::invalid_argument {
 public:
  explicit TrackError(TrackProblem problem);
  const TrackProblem& problem() const { return problem_; }

 private:
  TrackProblem problem_;
};

// A boundary that folds over itself (a swallowtail where the half width
// exceeds the radius of a bend): the stretch from point first to point
// last, on the left or the right. The track is still usable: projection,
// progress and lap timing use the centre line, and rays stop at the folded
// boundary as drawn.
struct BoundaryFold {
  bool left = true;
  std::int64_t first = 0;
  std::int64_t last = 0;
};

// Where a position lies relative to the centre line.
struct Projection {
  double s = 0.0;                 // progress [m], in [0, length)
  double lateral = 0.0;           // signed distance to the centre line, left positive [m]
  double heading = 0.0;           // track heading at s [rad], in [-pi, pi)
  double heading_error = 0.0;     // yaw minus track heading, in [-pi, pi) [rad]
  double curvature = 0.0;         // centre-line curvature at s, left turns positive [1/m]
  double half_width_left = 0.0;   // at s [m]
  double half_width_right = 0.0;  // at s [m]
  std::int64_t segment = 0;       // segment holding s; the hint for the next call
  bool inside = false;            // -half_width_right <= lateral <= half_width_left
};

struct TrackPose {
  double x = 0.0;
  double y = 0.0;
  double heading = 0.0;  // [rad], in [-pi, pi)
};

// The remainder of x by a whole turn: x - 2 pi k in [-pi, pi) for the
// integer k that puts it there. (Not tarsk::wrap_to_pi, the core's
// atan2(sin x, cos x), which lies in [-pi, pi] and is no remainder.)
double angle_remainder(double x);

class Track {
 public:
  // Throws TrackError "point i: ..." for what check_track refuses.
  explicit Track(std::vector<TrackPoint> points);

  std::size_t size() const { return points_.size(); }
  double length() const { return length_; }
  const std::vector<TrackPoint>& points() const { return points_; }
  // Progress of point i, i in [0, size]; entry size is the length.
  const std::vector<double>& point_s() const { return s_; }
  // Discrete curvature at each point (turning angle over the mean of the
  // two adjacent segment lengths) [1/m].
  const std::vector<double>& point_curvature() const { return kappa_; }
  double max_abs_curvature() const { return max_abs_kappa_; }
  double max_half_width() const { return max_half_width_; }
  // Boundary points: each centre point moved along its normal (the
  // bisector of its two segments) by its half width.
  const std::vector<double>& left_x() const { return left_x_; }
  const std::vector<double>& left_y() const { return left_y_; }
  const std::vector<double>& right_x() const { return right_x_; }
  const std::vector<double>& right_y() const { return right_y_; }

  // Nearest point of the centre line. hint is the segment of a previous
  // projection (a local search from it), or negative for a search over the
  // whole line; a local result farther from the line than the track is
  // wide falls back to the whole search. Allocates nothing.
  Projection project(double x, double y, double yaw, std::int64_t hint) const;

  // Segment holding progress s (any real; taken modulo the length). hint,
  // when a segment index, is tried first; the segment is the same whatever
  // the hint.
  std::int64_t segment_at(double s, std::int64_t hint) const;
  // Curvature at progress s, interpolated [1/m].
  double curvature_at(double s, std::int64_t hint) const;
  // Centre-line point and track heading at progress s.
  TrackPose pose_at(double s) const;

  // Where each boundary folds over itself, left first; empty for most tracks.
  const std::vector<BoundaryFold>& boundary_folds() const { return folds_; }

  // Distance from (x, y) along the unit direction (dx, dy) to the nearest
  // boundary segment, or max_range when none is nearer (also for a
  // non-finite position or direction). Allocates nothing.
  double cast_ray(double x, double y, double dx, double dy, double max_range) const;

  // The boundary segments in runs, for searching those near a point.
  const BoundaryIndex& boundary_index() const { return index_; }

 private:
  double remainder(double s) const;
  std::size_t locate(double r, std::int64_t hint) const;
  std::size_t search(double r) const;
  double segment_distance2(std::size_t i, double x, double y, double* t) const;
  Projection finish(std::size_t i, double t, double x, double y, double yaw) const;
  void build_grid();
  void find_folds();
  double hit_in_cell(std::size_t cell, double x, double y, double dx, double dy) const;

  std::vector<TrackPoint> points_;
  std::vector<double> s_;        // size + 1
  std::vector<double> seg_len_;  // per segment
  std::vector<double> inv_len2_;
  std::vector<double> tx_, ty_;  // unit tangent per segment
  std::vector<double> heading_;  // per point: bisector heading
  std::vector<double> kappa_;    // per point
  std::vector<double> left_x_, left_y_, right_x_, right_y_;
  double length_ = 0.0;
  double bucket_scale_ = 0.0;            // buckets of progress per metre
  std::vector<std::uint32_t> bucket_;    // per bucket: the segment holding its start
  double max_abs_kappa_ = 0.0;
  double max_half_width_ = 0.0;
  double max_seg_len_ = 0.0;

  std::vector<BoundaryFold> folds_;
  BoundaryIndex index_;

  // Boundary segments: index b < size is left segment b, else right
  // segment b - size. Uniform grid in compressed rows, at most a few cells
  // and entries per segment.
  double grid_x0_ = 0.0, grid_y0_ = 0.0, cell_ = 1.0;
  std::int64_t grid_nx_ = 1, grid_ny_ = 1;
  std::vector<std::uint32_t> cell_start_;
  std::vector<std::uint32_t> cell_items_;
};

}  // namespace tarsk::race
