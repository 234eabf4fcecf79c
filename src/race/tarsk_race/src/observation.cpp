#include <tarsk/vectors.hpp>
#include <tarsk/race/observation.hpp>

#include <algorithm>
#include <limits>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <tarsk/libm.hpp>
#include <tarsk/race/footprint_beams.hpp>
#include <tarsk/sim/fp_env.hpp>

namespace tarsk::race {

namespace {


// v clipped to [lo, hi]; NaN reads 0.
float clip(double v, float lo, float hi) {
  if (v != v) return 0.0f;
  const double l = lo;
  const double h = hi;
  return static_cast<float>(v < l ? l : (v > h ? h : v));
}

}  // namespace

bool finite_state(const VehicleState& s) {
  return std::isfinite(s.pos.x) && std::isfinite(s.pos.y) && std::isfinite(s.yaw) &&
         std::isfinite(s.vel_body.x) && std::isfinite(s.vel_body.y) &&
         std::isfinite(s.rates.z) && std::isfinite(s.steer);
}

Observation::Observation(const Track& track, const RaceConfig& config)
    : preview_(config.preview), terms_(config.obs_terms), noise_(config.obs_noise),
      sensor_(config.ranges) {
  const sim::CanonicalFpEnv fp_env;
  static_cast<void>(track);  // the bounds never depend on the track
  if ((terms_ & ~kAllObsTerms) != 0u) {
    throw std::invalid_argument("race: obs_terms holds an unknown term bit");
  }
  if (!(noise_ >= 0.0) || !std::isfinite(noise_)) {
    throw std::invalid_argument("race: obs_noise must be finite and >= 0");
  }
  const VehicleParams& p = config.params;
  const double vb = (2.0 * p.v_max) + 10.0;
  const auto push = [&](double lo, double hi) {
    low_.push_back(static_cast<float>(lo));
    high_.push_back(static_cast<float>(hi));
  };
  if (terms_ & kObsVelocity) {
    push(-vb, vb);
    push(-vb, vb);
  }
  if (terms_ & kObsYawRate) push(-50.0, 50.0);
  if (terms_ & kObsSteer) push(-2.0 * p.steer_max, 2.0 * p.steer_max);
  if (terms_ & kObsProgress) push(0.0, 1.0);
  if (terms_ & kObsLateral) push(-kMaxLateral, kMaxLateral);
  if (terms_ & kObsHeadingError) push(-kPi, kPi);
  if (terms_ & kObsHalfWidths) {
    push(0.0, kMaxHalfWidth);
    push(0.0, kMaxHalfWidth);
  }
  if (terms_ & kObsPreview) {
    for (std::size_t k = 0; k < preview_.size(); ++k) push(-kMaxCurvature, kMaxCurvature);
  }
  values_.assign(low_.size(), 0.0);
  const std::size_t beams = (terms_ & kObsRanges) ? config.ranges.beams : 0;
  for (std::size_t k = 0; k < beams; ++k) push(0.0, config.ranges.max);
  ranges_.assign(beams, 0.0);
  if (config.opponents > kMaxOpponents) {
    throw std::invalid_argument("race: opponents must be at most 8");
  }
  opponents_ = (terms_ & kObsOpponents) ? config.opponents : 0;
  for (std::size_t k = 0; k < opponents_; ++k) {
    push(0.0, 1.0);
    push(-kMaxOpponentRange, kMaxOpponentRange);
    push(-kMaxOpponentRange, kMaxOpponentRange);
    push(-kPi, kPi);
    push(-vb, vb);
  }
  nearest_.reserve(kMaxOpponents + 1);
  see_cars_ = config.shared_world && config.ranges_see_cars && beams > 0;
  half_length_ = config.footprint_length * 0.5;
  half_width_ = config.footprint_width * 0.5;
  mount_x_ = config.ranges.mount_x;
}

void Observation::write(const Track& track, const VehicleState& s, const Projection& p,
                        sim::Rng& rng, float* obs, std::span<const OtherCar> others,
                        std::size_t self) {
  const float* lo = low_.data();
  const float* hi = high_.data();
  // The entries before the ranges, then their noise in layout order, then
  // each clipped to its bounds.
  double* v = values_.data();
  std::size_t k = 0;
  if (terms_ & kObsVelocity) {
    v[k++] = s.vel_body.x;
    v[k++] = s.vel_body.y;
  }
  if (terms_ & kObsYawRate) v[k++] = s.rates.z;
  if (terms_ & kObsSteer) v[k++] = s.steer;
  if (terms_ & kObsProgress) v[k++] = p.s / track.length();
  if (terms_ & kObsLateral) v[k++] = p.lateral;
  if (terms_ & kObsHeadingError) v[k++] = p.heading_error;
  if (terms_ & kObsHalfWidths) {
    v[k++] = p.half_width_left;
    v[k++] = p.half_width_right;
  }
  if (terms_ & kObsPreview) {
    for (double d : preview_) v[k++] = track.curvature_at(p.s + d, p.segment);
  }
  if (noise_ > 0.0) {
    for (std::size_t j = 0; j < k; ++j) v[j] += noise_ * rng.normal();
  }
  for (std::size_t j = 0; j < k; ++j) obs[j] = clip(v[j], lo[j], hi[j]);
  if (!ranges_.empty()) {
    if (!finite_state(s)) {
      std::fill(ranges_.begin(), ranges_.end(), 0.0);
    } else {
      // The heading's sine and cosine once, for the walls and the other cars.
      const maths::SinCos yaw = libm::sincos(s.yaw);
      sensor_.scan(track, s.pos.x, s.pos.y, yaw.cos, yaw.sin, rng, ranges_.data());
      if (see_cars_) {
        const double ox = s.pos.x + (mount_x_ * yaw.cos);
        const double oy = s.pos.y + (mount_x_ * yaw.sin);
        const BeamFan fan = sensor_.fan();
        for (std::size_t j = 0; j < others.size(); ++j) {
          if (j == self || !others[j].live) continue;
          const maths::SinCos h = libm::sincos(others[j].yaw);
          const Footprint f{others[j].x, others[j].y, h.cos, h.sin, half_length_, half_width_};
          cut_by_footprint(fan, ox, oy, yaw.cos, yaw.sin, f, ranges_.data());
        }
      }
    }
    for (double r : ranges_) {
      obs[k] = clip(r, lo[k], hi[k]);
      ++k;
    }
  }
  if (opponents_ > 0) write_opponents(s, obs + k, lo + k, hi + k, others, self);
}

void Observation::write_opponents(const VehicleState& s, float* obs, const float* lo,
                                  const float* hi, std::span<const OtherCar> others,
                                  std::size_t self) {
  nearest_.clear();
  if (finite_state(s)) {
    for (std::size_t j = 0; j < others.size(); ++j) {
      if (j == self || !others[j].live) continue;
      const double dx = others[j].x - s.pos.x;
      const double dy = others[j].y - s.pos.y;
      const std::pair<double, std::size_t> entry{(dx * dx) + (dy * dy), j};
      // Kept sorted, at most opponents_ long: nearest first, ties by index.
      auto at = std::upper_bound(nearest_.begin(), nearest_.end(), entry);
      if (nearest_.size() < opponents_) {
        nearest_.insert(at, entry);
      } else if (at != nearest_.end()) {
        nearest_.insert(at, entry);
        nearest_.pop_back();
      }
    }
  }
  const maths::SinCos yaw = libm::sincos(s.yaw);
  std::size_t k = 0;
  auto put = [&](double v) {
    obs[k] = clip(v, lo[k], hi[k]);
    ++k;
  };
  for (std::size_t slot = 0; slot < opponents_; ++slot) {
    if (slot >= nearest_.size()) {
      for (int e = 0; e < 5; ++e) obs[k++] = 0.0f;
      continue;
    }
    const OtherCar& o = others[nearest_[slot].second];
    const double dx = o.x - s.pos.x;
    const double dy = o.y - s.pos.y;
    put(1.0);
    put((yaw.cos * dx) + (yaw.sin * dy));
    put((yaw.cos * dy) - (yaw.sin * dx));
    put(angle_remainder(o.yaw - s.yaw));
    put(o.vx - s.vel_body.x);
  }
}

namespace {

std::shared_ptr<const Track> required(std::shared_ptr<const Track> track) {
  if (!track) throw std::invalid_argument("race: no track");
  return track;
}

}  // namespace

Observer::Observer(std::shared_ptr<const Track> track, const RaceConfig& config)
    : track_(required(std::move(track))), observation_(*track_, config) {}

void Observer::seed(std::uint64_t master) { rng_ = sim::Rng(sim::derive_seed(master, 0)); }

void Observer::reset(const VehicleState& s, float* obs) {
  const sim::CanonicalFpEnv fp_env;
  proj_ = track_->project(s.pos.x, s.pos.y, s.yaw, -1);
  observation_.write(*track_, s, proj_, rng_, obs);
}

void Observer::observe(const VehicleState& s, float* obs) {
  const sim::CanonicalFpEnv fp_env;
  if (finite_state(s)) proj_ = track_->project(s.pos.x, s.pos.y, s.yaw, proj_.segment);
  observation_.write(*track_, s, proj_, rng_, obs);
}

}  // namespace tarsk::race
