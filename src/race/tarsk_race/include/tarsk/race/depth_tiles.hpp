#pragma once
// A coarse bound on a scan's ranges: the longest range in each tile of
// kTile consecutive beams. A scan's ranges only shorten as it goes on, so a
// bound taken earlier stays a bound; walls farther away than the bound over
// every beam that points at them cannot shorten any range.

#include <cstddef>

#include <tarsk/race/range_sensor.hpp>

namespace tarsk::race {

class DepthTiles {
 public:
  static constexpr std::size_t kTile = 16;  // beams per tile
  static_assert(kMaxBeams % kTile == 0, "whole tiles up to the most beams");

  // Takes the longest of each tile of ranges[0, beams), beams <= kMaxBeams.
  void take(const double* ranges, std::size_t beams);

  // At least the longest range of beams k0 to k1 (k0 <= k1 < beams): the
  // longest of the tiles they fall in.
  double bound(std::size_t k0, std::size_t k1) const {
    double longest = 0.0;
    for (std::size_t t = k0 / kTile; t <= k1 / kTile; ++t) {
      longest = longest < longest_[t] ? longest_[t] : longest;
    }
    return longest;
  }

 private:
  double longest_[kMaxBeams / kTile];
};

}  // namespace tarsk::race
