#include <tarsk/vectors.hpp>
#include <tarsk/race/beam_fill.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <tarsk/race/approx_atan2.hpp>
#include <tarsk/race/depth_tiles.hpp>
#include <tarsk/race/lane_pair.hpp>
#include <tarsk/race/range_sensor.hpp>

namespace tarsk::race {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Beams within this angle of a segment's end get the whole formula; the
// approximate angles are within kApproxAtan2Error, and the formula's own
// rounding near an end moves its verdict by under 1e-6 rad for segments
// that pass the closeness tests below.
constexpr double kMargin = 5e-5;
// Relative closeness of the sensor to a segment's line or end below which
// the segment is tried on every beam.
constexpr double kClose = 1e-9;
// How much nearer than a box every beam into it must end for the box to be
// left out, relative to the range: the formula's t is within a relative
// 1e-6 of the distance to its hit unless the sensor is within about 1e-9 m
// of the segment's line (for ranges up to some tens of metres).
constexpr double kHiddenBy = 1e-5;
// The runs within this distance [m] of the sensor are met first; those
// beyond it only where the walls met first leave beams open. Over 1/10
// tracks a few metres wide, most beams end well within it.
constexpr double kFirstRing = 12.0;

// Fills the beams from the runs of segments it is given, in order. Angles
// are kept as beam positions: beam k at position k.
class Filler {
 public:
  Filler(const Track& track, const BeamFan& fan, double x, double y, double c, double s,
         double* out)
      : fan_(fan), x_(x), y_(y), c_(c), s_(s), out_(out), n_(track.size()),
        lx_(track.left_x().data()), ly_(track.left_y().data()),
        rx_(track.right_x().data()), ry_(track.right_y().data()) {
    // A heading that is not a unit vector turns beams by an angle other
    // than the one the ends are measured in, and beams that share one
    // angle have no positions: try every beam.
    const double norm2 = (c * c) + (s * s);
    every_beam_ = !(std::fabs(norm2 - 1.0) < 1e-9) || !(fan.step > 0.0) || fan.beams < 2;
    if (!every_beam_) {
      inv_step_ = 1.0 / fan.step;
      period_ = kTwoPi * inv_step_;
      margin_ = kMargin * inv_step_;
      top_ = static_cast<double>(fan.beams);
      // With a field of view of at least half a turn, what no beam sees is
      // a convex wedge behind the sensor between the two edge beams.
      const double last = fan.first_angle + (fan.step * static_cast<double>(fan.beams - 1));
      wide_ = last - fan.first_angle >= kPi && last - fan.first_angle < kTwoPi - (4.0 * kMargin);
      // The beams are symmetric about the heading: the last one's
      // direction is (cos, sin) of half the field of view.
      edge_c_ = fan.cos[fan.beams - 1];
      edge_s_ = fan.sin[fan.beams - 1];
    }
  }

  // Whether the box [x0, x1] x [y0, y1] lies in the wedge behind the field
  // of view, deeper than twice the margin: then so does every point in it,
  // by the margin run() tests (the wedge less a margin that grows with the
  // distance is convex, and holds the box when it holds its corners), and
  // its segments need not be met.
  bool behind(double x0, double y0, double x1, double y1) const {
    if (!wide_) return false;
    for (double wx : {x0 - x_, x1 - x_}) {
      for (double wy : {y0 - y_, y1 - y_}) {
        const double ahead = (c_ * wx) + (s_ * wy);
        const double side = (c_ * wy) - (s_ * wx);
        const double tol = 2.0 * kMargin * (std::fabs(wx) + std::fabs(wy));
        if (!((edge_c_ * side) - (edge_s_ * ahead) > tol &&
              (edge_c_ * side) + (edge_s_ * ahead) < -tol)) {
          return false;
        }
      }
    }
    return true;
  }

  // Whether the box [x0, x1] x [y0, y1] is hidden: every beam that points
  // into it (within the margin) already ends nearer than the box by more
  // than the formula's rounding of t, as the tiles last taken bound the
  // ranges, so no segment in it can shorten a range (short of the sensor
  // lying, to within rounding, on the line of such a segment, where the
  // formula's t is rounding noise). Never for a box the sensor is in or
  // near, nor without beam positions.
  bool hidden(double x0, double y0, double x1, double y1) const {
    if (every_beam_) return false;
    const double wx0 = x0 - x_, wx1 = x1 - x_, wy0 = y0 - y_, wy1 = y1 - y_;
    const double dx = wx0 > 0.0 ? wx0 : (wx1 < 0.0 ? -wx1 : 0.0);
    const double dy = wy0 > 0.0 ? wy0 : (wy1 < 0.0 ? -wy1 : 0.0);
    const double d2 = (dx * dx) + (dy * dy);
    // Nearer than a tenth of its diagonal, the box's directions span
    // almost half a turn, and their angles from its centre's lose sign.
    const double sx = x1 - x0, sy = y1 - y0;
    if (!(d2 > 0.01 * ((sx * sx) + (sy * sy)))) return false;
    // The corners' angles from the centre's direction, which they lie
    // within half a turn of, and the centre's from the heading.
    using namespace lanes;
    const double cx = 0.5 * (wx0 + wx1), cy = 0.5 * (wy0 + wy1);
    const Pair wx = {wx0, wx1}, pcx = both(cx), pcy = both(cy);
    const Pair low = both(wy0), high = both(wy1);
    const Pair a = approx_atan2((pcx * low) - (pcy * wx), (pcx * wx) + (pcy * low));
    const Pair b = approx_atan2((pcx * high) - (pcy * wx), (pcx * wx) + (pcy * high));
    const Pair lo2 = min(a, b), hi2 = max(a, b);
    const double centre = approx_atan2((c_ * cy) - (s_ * cx), (c_ * cx) + (s_ * cy));
    const double lo = (centre + std::min(lo2[0], lo2[1]) - fan_.first_angle) * inv_step_;
    const double hi = (centre + std::max(hi2[0], hi2[1]) - fan_.first_angle) * inv_step_;
    // The beams in [lo, hi], a turn back and a turn on.
    const auto last = static_cast<std::int64_t>(fan_.beams) - 1;
    double longest = 0.0;
    for (const double turn : {-period_, 0.0, period_}) {
      const std::int64_t k0 = std::max<std::int64_t>(ceil_at(lo + turn - margin_), 0);
      const std::int64_t k1 = std::min<std::int64_t>(floor_at(hi + turn + margin_), last);
      if (k0 <= k1) {
        const double bound =
            tiles_.bound(static_cast<std::size_t>(k0), static_cast<std::size_t>(k1));
        longest = std::max(longest, bound);
      }
    }
    const double reach = longest * (1.0 + kHiddenBy);
    return reach * reach < d2;
  }

  // Takes the tiles of the ranges as they stand, deferred hits included.
  void take_tiles() {
    flush();
    tiles_.take(out_, fan_.beams);
  }

  // The segments [first, last) of one run, in order. The arithmetic on the
  // points runs two at a time (tarsk/race/lane_pair.hpp: each lane the
  // operations and bits of the one-at-a-time form).
  void run(std::size_t first, std::size_t last) {
    using namespace lanes;
    const bool left = first < n_;
    const std::size_t i0 = left ? first : first - n_;
    const std::size_t count = last - first;
    const double* xs = left ? lx_ : rx_;
    const double* ys = left ? ly_ : ry_;
    // The run's points relative to the sensor (padded to an even count):
    // offset, squared distance, a cheap bound on the distance, whether the
    // point lies behind the field of view (by more than the margin), and
    // the beam position of its direction.
    alignas(16) double wx[kPoints], wy[kPoints], r2[kPoints], l1[kPoints], pos[kPoints];
    alignas(16) std::int64_t behind[kPoints];
    for (std::size_t v = 0; v <= count; ++v) {
      const std::size_t i = i0 + v == n_ ? 0 : i0 + v;
      wx[v] = xs[i] - x_;
      wy[v] = ys[i] - y_;
    }
    wx[count + 1] = wx[count];
    wy[count + 1] = wy[count];
    const Pair c = both(c_), s = both(s_), ec = both(edge_c_), es = both(edge_s_);
    const Mask wide = {wide_ ? -1 : 0, wide_ ? -1 : 0};
    Mask all_behind = wide;
    for (std::size_t v = 0; v <= count; v += 2) {
      const Pair x = load(wx + v), y = load(wy + v);
      store(r2 + v, (x * x) + (y * y));
      const Pair l = abs(x) + abs(y);
      store(l1 + v, l);
      const Pair ahead = (c * x) + (s * y);
      const Pair side = (c * y) - (s * x);
      // Behind both edge beams: left of the left edge's direction turned
      // on, right of the right edge's.
      const Pair tol = both(kMargin) * l;
      const Mask b =
          wide & (((ec * side) - (es * ahead)) > tol) & (((ec * side) + (es * ahead)) < -tol);
      store(behind + v, b);
      all_behind &= b;
      store(pos + v, (approx_atan2(side, ahead) - both(fan_.first_angle)) * both(inv_step_));
    }
    if (all_behind[0] != 0 && all_behind[1] != 0) return;  // in the wedge no beam looks into
    if (every_beam_) {
      for (std::size_t v = 0; v < count; ++v) whole(segment(xs, ys, i0, v, wx, wy), 0, fan_.beams);
      return;
    }
    for (std::size_t v = 0; v < count; ++v) {
      if (behind[v] != 0 && behind[v + 1] != 0) continue;
      const Seg g = segment(xs, ys, i0, v, wx, wy);
      // The arc between the ends' directions, the short way round, and the
      // beams within the margin of it: usually none (the segment lies
      // between two beams) or a few.
      double d = pos[v + 1] - pos[v];
      d = d - (d > 0.5 * period_ ? period_ : 0.0) + (d < -0.5 * period_ ? period_ : 0.0);
      const double lo = d >= 0.0 ? pos[v] : pos[v + 1];
      const double hi = lo + std::fabs(d);
      const std::int64_t k0 = ceil_at(lo - margin_);
      const std::int64_t k1 = floor_at(hi + margin_);
      // The rare cases, tested together: the arc reaches round past the
      // back of the sensor (beams near both ends of a full circle), spans
      // half a turn (the sensor is on the segment's line), or an end is at
      // the sensor (its direction is noise). L1 norms bound the lengths
      // from above (|e|1 <= |a|1 + |b|1), so the test errs towards caution.
      const double reach = 2.0 * kClose * (l1[v] + l1[v + 1]);
      const bool rare = (lo - margin_ < top_ - period_) | (hi + margin_ > period_ - 1.0) |
                        (std::fabs(d) > (0.5 * period_) - margin_) |
                        !(std::min(r2[v], r2[v + 1]) > reach * reach);
      if (!rare) {
        if (k0 > k1) continue;
        const double l1e = std::fabs(g.ex) + std::fabs(g.ey);
        if (std::fabs(g.num_t) > kClose * l1e * (l1[v] + l1e + fan_.max_range)) {
          arc(g, lo, hi, k0, k1);
          continue;
        }
      }
      whole(g, 0, fan_.beams);
    }
  }

  // The hits deferred so far (see defer), each beam's by its segment's
  // numbers.
  void flush() {
    using namespace lanes;
    const double* cs = fan_.cos;
    const double* sn = fan_.sin;
    double* out = out_;
    const Pair c = both(c_), s = both(s_);
    // Two beams' hits at a time (their divisions go two to an
    // instruction), each then kept in turn: a beam may come twice.
    std::size_t p = 0;
    for (; p + 2 <= pairs_; p += 2) {
      const std::size_t k0 = pair_[p] & kBeamBits, a0 = pair_[p] >> kBeamShift;
      const std::size_t k1 = pair_[p + 1] & kBeamBits, a1 = pair_[p + 1] >> kBeamShift;
      const Pair bc = {cs[k0], cs[k1]}, bs = {sn[k0], sn[k1]};
      const Pair dx = (c * bc) - (s * bs);
      const Pair dy = (s * bc) + (c * bs);
      const Pair ey = {arc_ey_[a0], arc_ey_[a1]}, ex = {arc_ex_[a0], arc_ex_[a1]};
      const Pair t = Pair{arc_num_t_[a0], arc_num_t_[a1]} / ((dx * ey) - (dy * ex));
      out[k0] = (t[0] >= 0.0 && t[0] < out[k0]) ? t[0] : out[k0];
      out[k1] = (t[1] >= 0.0 && t[1] < out[k1]) ? t[1] : out[k1];
    }
    for (; p < pairs_; ++p) {
      const std::size_t k = pair_[p] & kBeamBits;
      const std::size_t a = pair_[p] >> kBeamShift;
      const double dx = (c_ * cs[k]) - (s_ * sn[k]);
      const double dy = (s_ * cs[k]) + (c_ * sn[k]);
      const double t = arc_num_t_[a] / ((dx * arc_ey_[a]) - (dy * arc_ex_[a]));
      out[k] = (t >= 0.0 && t < out[k]) ? t : out[k];
    }
    pairs_ = 0;
    arcs_ = 0;
  }

 private:
  struct Seg {
    double ex, ey, wx, wy, num_t;
  };

  // A run's points and segments, and the hits one flush takes.
  static constexpr std::size_t kPoints = BoundaryIndex::kRun + 2;
  static constexpr std::size_t kBlock = 16;   // beams an arc defers at most
  static constexpr std::size_t kArcs = 128;   // arcs deferred at most
  static constexpr std::size_t kPairs = 1024;  // beams deferred at most
  // A deferred beam k of arc a is a << kBeamShift | k.
  static constexpr unsigned kBeamShift = 12;
  static constexpr std::uint32_t kBeamBits = (1u << kBeamShift) - 1;
  static_assert(kMaxBeams <= (1u << kBeamShift), "a beam's index fits its bits");
  static_assert(kArcs << kBeamShift <= UINT32_MAX, "an arc's index fits the rest");

  // Segment v of the run from point i0 of xs, ys.
  Seg segment(const double* xs, const double* ys, std::size_t i0, std::size_t v, const double* wx,
              const double* wy) const {
    const std::size_t i = i0 + v;
    const std::size_t j = i + 1 == n_ ? 0 : i + 1;
    Seg g;
    g.ex = xs[j] - xs[i];
    g.ey = ys[j] - ys[i];
    g.wx = wx[v];
    g.wy = wy[v];
    g.num_t = (g.wx * g.ey) - (g.wy * g.ex);
    return g;
  }

  // ceil and floor of a position clamped to [-1, beams], as integers.
  std::int64_t ceil_at(double p) const {
    p = std::min(std::max(p, -1.0), top_);
    const auto k = static_cast<std::int64_t>(p);
    return k + static_cast<std::int64_t>(static_cast<double>(k) < p);
  }
  std::int64_t floor_at(double p) const {
    p = std::min(std::max(p, -1.0), top_);
    const auto k = static_cast<std::int64_t>(p);
    return k - static_cast<std::int64_t>(static_cast<double>(k) > p);
  }

  // Beams k0 to k1, those whose position lies within the margin of
  // [lo, hi]: the whole formula near the ends, the hit alone in between
  // (deferred when there are few such beams).
  void arc(const Seg& g, double lo, double hi, std::int64_t k0, std::int64_t k1) {
    k0 = std::max<std::int64_t>(k0, 0);
    k1 = std::min<std::int64_t>(k1, static_cast<std::int64_t>(fan_.beams) - 1);
    const std::int64_t i0 = std::clamp(ceil_at(lo + margin_), k0, k1 + 1);
    const std::int64_t i1 = std::clamp(floor_at(hi - margin_), i0 - 1, k1);
    whole(g, static_cast<std::size_t>(k0), static_cast<std::size_t>(i0));
    const auto count = static_cast<std::size_t>(i1 + 1 - i0);
    if (count <= kBlock) {
      defer(g, static_cast<std::size_t>(i0), count);
    } else {
      inner(g, static_cast<std::size_t>(i0), static_cast<std::size_t>(i1 + 1));
    }
    whole(g, static_cast<std::size_t>(i1 + 1), static_cast<std::size_t>(k1 + 1));
  }

  // The formula as written, beams [k0, k1).
  void whole(const Seg& g, std::size_t k0, std::size_t k1) {
    for (std::size_t k = k0; k < k1; ++k) {
      const double dx = (c_ * fan_.cos[k]) - (s_ * fan_.sin[k]);
      const double dy = (s_ * fan_.cos[k]) + (c_ * fan_.sin[k]);
      const double denom = (dx * g.ey) - (dy * g.ex);
      if (denom == 0.0) continue;
      const double t = g.num_t / denom;
      const double u = ((g.wx * dy) - (g.wy * dx)) / denom;
      if (t >= 0.0 && u >= 0.0 && u <= 1.0 && t < out_[k]) out_[k] = t;
    }
  }

  // Beams well inside the segment's arc, where 0 <= u <= 1 holds and denom
  // is far from zero: the hit alone.
  void inner(const Seg& g, std::size_t k0, std::size_t k1) {
    const double* cs = fan_.cos;
    const double* sn = fan_.sin;
    double* out = out_;
    using namespace lanes;
    const Pair c = both(c_), s = both(s_), ex = both(g.ex), ey = both(g.ey);
    const Pair num = both(g.num_t), zero = both(0.0);
    std::size_t k = k0;
    for (; k + 2 <= k1; k += 2) {  // two beams at a time: distinct beams
      const Pair bc = load(cs + k), bs = load(sn + k);
      const Pair dx = (c * bc) - (s * bs);
      const Pair dy = (s * bc) + (c * bs);
      const Pair t = num / ((dx * ey) - (dy * ex));
      const Pair o = load(out + k);
      store(out + k, pick((t >= zero) & (t < o), t, o));
    }
    for (; k < k1; ++k) {
      const double dx = (c_ * cs[k]) - (s_ * sn[k]);
      const double dy = (s_ * cs[k]) + (c_ * sn[k]);
      const double t = g.num_t / ((dx * g.ey) - (dy * g.ex));
      out[k] = (t >= 0.0 && t < out[k]) ? t : out[k];
    }
  }

  // inner() for beams [k, k + count), count <= kBlock, later: each short
  // arc's loop would end at a count the processor cannot foresee, and one
  // loop over every deferred beam (flush) has no such ends. Which segment
  // gives a beam its least t does not depend on the order: a tie is the
  // same bits, and the hit alone is never 0, its numerator not being 0.
  void defer(const Seg& g, std::size_t k, std::size_t count) {
    if (arcs_ == kArcs || pairs_ + kBlock > kPairs) flush();
    const std::size_t a = arcs_++;
    arc_ex_[a] = g.ex;
    arc_ey_[a] = g.ey;
    arc_num_t_[a] = g.num_t;
    const auto beam = static_cast<std::uint32_t>((a << kBeamShift) | k);
    // A whole block, whatever the count: the entries past it are written
    // over by the next arc, or never read.
    std::uint32_t* p = pair_ + pairs_;
    for (std::uint32_t j = 0; j < kBlock; ++j) p[j] = beam + j;
    pairs_ += count;
  }

  const BeamFan& fan_;
  double x_, y_, c_, s_;
  double* out_;
  std::size_t n_;
  const double *lx_, *ly_, *rx_, *ry_;
  bool every_beam_ = false;
  double inv_step_ = 0.0, period_ = 0.0, margin_ = 0.0, top_ = 0.0;
  bool wide_ = false;
  double edge_c_ = 0.0, edge_s_ = 0.0;  // cosine and sine of half the field of view
  DepthTiles tiles_;
  std::size_t arcs_ = 0, pairs_ = 0;
  double arc_ex_[kArcs], arc_ey_[kArcs], arc_num_t_[kArcs];
  std::uint32_t pair_[kPairs];
};

}  // namespace

void fill_beams(const Track& track, const BeamFan& fan, double x, double y, double cos_yaw,
                double sin_yaw, double* out) {
  std::fill(out, out + fan.beams, fan.max_range);
  if (fan.beams == 0 || !std::isfinite(x) || !std::isfinite(y) || !std::isfinite(cos_yaw) ||
      !std::isfinite(sin_yaw)) {
    return;
  }
  Filler filler(track, fan, x, y, cos_yaw, sin_yaw, out);
  const BoundaryIndex& index = track.boundary_index();
  const auto meet = [&](std::size_t first, std::size_t last) { filler.run(first, last); };
  // A heading that is not a unit vector scales t: no segment is out of
  // reach, and none is hidden.
  const double norm2 = (cos_yaw * cos_yaw) + (sin_yaw * sin_yaw);
  if (!(std::fabs(norm2 - 1.0) < 1e-9) || fan.beams > kMaxBeams) {
    index.visit_kept(
        [&](double x0, double y0, double x1, double y1, bool) {
          return !filler.behind(x0, y0, x1, y1);
        },
        meet);
    filler.flush();
    return;
  }
  const double reach = (fan.max_range * 1.001) + 1e-6;
  // The runs near enough, but for those behind the field of view: those
  // within the first ring, then those beyond it that its walls do not
  // hide. A box above the runs is kept for the second search while a run
  // under it may lie beyond the first ring (its farthest corner beyond
  // it, with room for rounding).
  const double ring = std::min(kFirstRing, reach);
  index.visit_kept(
      [&](double x0, double y0, double x1, double y1, bool) {
        return BoundaryIndex::near(x0, y0, x1, y1, x, y, ring) && !filler.behind(x0, y0, x1, y1);
      },
      meet);
  if (reach > ring) {
    filler.take_tiles();
    const double within2 = (ring * (1.0 - 1e-9)) * (ring * (1.0 - 1e-9));
    index.visit_kept(
        [&](double x0, double y0, double x1, double y1, bool leaf) {
          if (!BoundaryIndex::near(x0, y0, x1, y1, x, y, reach)) return false;
          if (leaf) {
            if (BoundaryIndex::near(x0, y0, x1, y1, x, y, ring)) return false;
          } else {
            const double fx = std::max(std::fabs(x0 - x), std::fabs(x1 - x));
            const double fy = std::max(std::fabs(y0 - y), std::fabs(y1 - y));
            if ((fx * fx) + (fy * fy) <= within2) return false;
          }
          return !filler.behind(x0, y0, x1, y1) && !filler.hidden(x0, y0, x1, y1);
        },
        meet);
  }
  filler.flush();
}

}  // namespace tarsk::race
