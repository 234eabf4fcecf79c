#include <tarsk/race/track_generator.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <utility>

#include <tarsk/libm.hpp>
#include <tarsk/sim/fp_env.hpp>
#include <tarsk/sim/rng.hpp>

#include "circuit_shape.hpp"

namespace tarsk::race {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr std::size_t kSamples = 4096;  // of the polar curve before resampling
constexpr int kHarmonics = 4;           // of orders 2 to 5
constexpr std::size_t kAveraged = 11;   // points in the curvature average

// The draws of one draft, in the order they are taken from the stream.
struct Draft {
  double amp[kHarmonics];
  double phase[kHarmonics];
  double length;
  int width_order;
  double width_phase;
};

Draft draw(sim::Rng& rng, const GeneratorOptions& o) {
  Draft d{};
  for (double& a : d.amp) a = rng.uniform();
  for (double& p : d.phase) p = rng.uniform(0.0, kTwoPi);
  const double total_amp = rng.uniform(0.2, 0.45);
  double sum = 0.0;
  for (double a : d.amp) sum += a;
  for (double& a : d.amp) a = a * (total_amp / sum);
  d.length = rng.uniform(o.length_min, o.length_max);
  d.width_order = 1 + static_cast<int>(rng.uniform() * 3.0);
  d.width_phase = rng.uniform(0.0, kTwoPi);
  return d;
}

// The draft's centre line resampled every length / n metres.
std::vector<TrackPoint> centre_line(const Draft& d, const GeneratorOptions& o) {
  std::vector<double> theta(kSamples + 1), x(kSamples + 1), y(kSamples + 1);
  for (std::size_t k = 0; k < kSamples; ++k) {
    theta[k] = static_cast<double>(k) * (kTwoPi / static_cast<double>(kSamples));
    double r = 1.0;
    for (int h = 0; h < kHarmonics; ++h) {
      r += d.amp[h] * libm::cos((static_cast<double>(h + 2) * theta[k]) + d.phase[h]);
    }
    const maths::SinCos sc = libm::sincos(theta[k]);
    x[k] = r * sc.cos;
    y[k] = r * sc.sin;
  }
  theta[kSamples] = kTwoPi;
  x[kSamples] = x[0];
  y[kSamples] = y[0];
  std::vector<double> s(kSamples + 1, 0.0);
  for (std::size_t k = 0; k < kSamples; ++k) {
    s[k + 1] = s[k] + libm::hypot(x[k + 1] - x[k], y[k + 1] - y[k]);
  }
  const double scale = d.length / s[kSamples];
  for (std::size_t k = 0; k <= kSamples; ++k) {
    x[k] *= scale;
    y[k] *= scale;
    s[k] *= scale;
  }
  const double total = s[kSamples];
  const auto n = std::max<std::size_t>(16, static_cast<std::size_t>(std::nearbyint(total / o.spacing)));
  const double step = total / static_cast<double>(n);
  std::vector<TrackPoint> pts(n);
  std::size_t k = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double at = static_cast<double>(i) * step;
    while (k + 1 < kSamples && s[k + 1] <= at) ++k;
    const double f = (at - s[k]) / (s[k + 1] - s[k]);
    const double th = theta[k] + (f * (theta[k + 1] - theta[k]));
    const double full =
        o.width_min + ((o.width_max - o.width_min) *
                       (0.5 + (0.5 * libm::cos((static_cast<double>(d.width_order) * th) +
                                               d.width_phase))));
    pts[i] = TrackPoint{x[k] + (f * (x[k + 1] - x[k])), y[k] + (f * (y[k + 1] - y[k])),
                        full * 0.5, full * 0.5};
  }
  return pts;
}

// The draft as a track starting where it is straightest, or nullopt.
std::optional<std::vector<TrackPoint>> accept(std::vector<TrackPoint> pts,
                                              const GeneratorOptions& o) {
  std::optional<Track> built;
  try {
    built.emplace(pts);
  } catch (const TrackError&) {
    return std::nullopt;
  }
  const Track& draft = *built;
  if (!draft.boundary_folds().empty()) return std::nullopt;
  const std::vector<double>& kappa = draft.point_curvature();
  const std::size_t n = kappa.size();
  std::vector<double> averaged(n);
  double tightest = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    double sum = 0.0;
    for (std::size_t m = 0; m < kAveraged; ++m) sum += kappa[(i + n + m - (kAveraged / 2)) % n];
    averaged[i] = std::fabs(sum / static_cast<double>(kAveraged));
    tightest = std::max(tightest, averaged[i]);
  }
  const double radius = 1.0 / std::max(tightest, 1e-12);
  if (radius < std::max(o.min_radius, 1.5 * draft.max_half_width())) return std::nullopt;
  const auto start = static_cast<std::ptrdiff_t>(
      std::min_element(averaged.begin(), averaged.end()) - averaged.begin());
  std::rotate(pts.begin(), pts.begin() + start, pts.end());
  return pts;
}

}  // namespace

const char* validate(const GeneratorOptions& o) {
  if (!(0.0 < o.length_min && o.length_min <= o.length_max && std::isfinite(o.length_max))) {
    return "length must be (min, max) with 0 < min <= max";
  }
  if (!(0.0 < o.width_min && o.width_min <= o.width_max && std::isfinite(o.width_max))) {
    return "width must be (min, max) with 0 < min <= max";
  }
  if (!(0.0 < o.spacing && std::isfinite(o.spacing)) || o.spacing * 10.0 > o.length_min) {
    return "spacing must be positive and under a tenth of the length";
  }
  if (!(o.min_radius >= 0.0 && std::isfinite(o.min_radius))) {
    return "min_radius must be non-negative";
  }
  if (o.length_max / o.spacing > static_cast<double>(kMaxTrackPoints)) {
    return "length over spacing must be at most the most points a track may have";
  }
  return nullptr;
}

std::optional<std::vector<TrackPoint>> generate_track(std::uint64_t seed,
                                                      const GeneratorOptions& options) {
  const sim::CanonicalFpEnv fp_env;
  if (const char* problem = validate(options)) throw std::invalid_argument(problem);
  sim::Rng rng(seed);
  for (std::size_t attempt = 0; attempt < options.max_attempts; ++attempt) {
    std::vector<TrackPoint> draft = options.shape == TrackShape::kCircuit
                                        ? detail::circuit_centre_line(rng, options)
                                        : centre_line(draw(rng, options), options);
    if (auto track = accept(std::move(draft), options)) return track;
  }
  return std::nullopt;
}

}  // namespace tarsk::race
