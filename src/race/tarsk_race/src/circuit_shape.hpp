#pragma once
// The circuit shape of the track generator: a star-shaped polygon of 5 to
// 10 corners about the origin (about one in five drawn deep towards the
// middle, which makes hairpins; about one edge in four given a chicane, an
// S of two extra corners), every corner rounded by a circular arc between
// straights (long straights where corners are far apart), scaled to a drawn
// length and resampled at an even spacing. Draws come from rng in a fixed
// order; the elementary functions are tarsk::libm's.
//
// An empty result is a draft that cannot be drawn (a corner turning back
// on itself, or an arc narrower than min_radius or 1.5 times the widest
// half width); the caller's checks refuse it like any other bad draft.

#include <vector>

#include <tarsk/race/track.hpp>
#include <tarsk/race/track_generator.hpp>
#include <tarsk/sim/rng.hpp>

namespace tarsk::race::detail {

std::vector<TrackPoint> circuit_centre_line(sim::Rng& rng, const GeneratorOptions& options);

}  // namespace tarsk::race::detail
