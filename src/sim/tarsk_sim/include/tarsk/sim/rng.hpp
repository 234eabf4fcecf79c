#pragma once
// SplitMix64 with a uniform and a Marsaglia-polar normal written out in
// full. Not <random>: its distributions are not specified to agree across
// implementations, which would break the determinism claim.

#include <cmath>
#include <cstdint>

#include <tarsk/libm.hpp>

namespace tarsk::sim {

namespace detail {
inline constexpr std::uint64_t kGolden = 0x9E3779B97F4A7C15ull;

inline constexpr std::uint64_t splitmix_finalise(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
}  // namespace detail

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}

  std::uint64_t next_u64() {
    state_ += detail::kGolden;
    return detail::splitmix_finalise(state_);
  }

  // A multiple of 2^-53 in [0, 1); 1.0 is never returned.
  double uniform() {
    return static_cast<double>(next_u64() >> 11) * 0x1.0p-53;
  }

  double uniform(double lo, double hi) {
    const double u = uniform();
    return (u * (hi - lo)) + lo;
  }

  // Marsaglia polar method; the second variate of each accepted pair is
  // cached and returned by the next call of either overload.
  double normal() {
    if (has_spare_) {
      has_spare_ = false;
      return spare_;
    }
    double u = 0.0;
    double v = 0.0;
    double s = 0.0;
    do {
      u = uniform(-1.0, 1.0);
      v = uniform(-1.0, 1.0);
      s = u * u + v * v;
    } while (s >= 1.0 || s == 0.0);
    const double factor = std::sqrt((libm::log(s) * -2.0) / s);
    spare_ = v * factor;
    has_spare_ = true;
    return u * factor;
  }

  double normal(double mean, double stddev) {
    const double z = normal();
    return (stddev * z) + mean;
  }

  // The counter only; a cached spare is not part of it.
  std::uint64_t state() const { return state_; }

 private:
  std::uint64_t state_;
  double spare_ = 0.0;
  bool has_spare_ = false;
};

// Seed of stream stream_index under master_seed: mixed rather than added,
// so adjacent agents do not get correlated streams. Equals the
// (stream_index + 1)-th word of a fresh Rng(master_seed).
inline std::uint64_t derive_seed(std::uint64_t master_seed, std::uint64_t stream_index) {
  const std::uint64_t z = stream_index * detail::kGolden + detail::kGolden + master_seed;
  return detail::splitmix_finalise(z);
}

}  // namespace tarsk::sim
