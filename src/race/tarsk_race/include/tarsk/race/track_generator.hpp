#pragma once
// Random closed tracks that cannot cross themselves, drawn from a seed. The
// star shape's centre line is a star-shaped curve, a radius of the polar angle made of a
// few random harmonics, scaled to a drawn length and resampled at an even
// spacing; the full width varies smoothly between two bounds. A draft is
// refused, and the next drawn from the same stream, when it is not a track
// (check_track), when its tightest bend (curvature averaged over 11 points)
// has a radius under min_radius or under 1.5 times the largest half width,
// or when a boundary folds over itself. Point 0 is put where the averaged
// curvature is least. The circuit shape (circuit_shape.hpp) has straights,
// hairpins and chicanes, rounded corners joined by straights; its drafts
// pass the same checks.
//
// All arithmetic is the library's own and the elementary functions are
// tarsk::libm's, so a portable build (TARSK_MATHS=portable) gives the same
// track on every machine; a libc build, the same track wherever the C
// library gives the same sines, cosines and hypotenuses.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <tarsk/race/track.hpp>

namespace tarsk::race {

enum class TrackShape {
  kStar,     // a smooth loop: a radius made of a few harmonics of the polar angle
  kCircuit,  // rounded corners, straights, hairpins and chicanes
};

struct GeneratorOptions {
  double length_min = 60.0;   // centre-line length drawn from [min, max] [m]
  double length_max = 120.0;
  double width_min = 1.6;     // full width between these [m]
  double width_max = 2.6;
  double spacing = 0.2;       // between consecutive points [m]
  double min_radius = 2.0;    // tightest averaged bend at least [m]
  std::size_t max_attempts = 200;
  TrackShape shape = TrackShape::kStar;
};

// Null when options are usable, otherwise a message naming the option.
const char* validate(const GeneratorOptions& options);

// The points of the first draft that passes, drawn from sim::Rng(seed), or
// nullopt when none of max_attempts drafts does. Throws
// std::invalid_argument for options validate refuses.
std::optional<std::vector<TrackPoint>> generate_track(std::uint64_t seed,
                                                      const GeneratorOptions& options);

}  // namespace tarsk::race
