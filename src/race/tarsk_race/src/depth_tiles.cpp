#include <tarsk/race/depth_tiles.hpp>

#include <tarsk/race/lane_pair.hpp>

namespace tarsk::race {

void DepthTiles::take(const double* ranges, std::size_t beams) {
  using namespace lanes;
  static_assert(kTile == 16, "a tile is the eight pairs below");
  const std::size_t whole = beams / kTile;
  for (std::size_t t = 0; t < whole; ++t) {
    const double* r = ranges + (t * kTile);
    // Four pairs side by side, then folded: the longest is the longest in
    // any order (ranges are never NaN).
    Pair a = load(r), b = load(r + 2), c = load(r + 4), d = load(r + 6);
    a = max(a, load(r + 8));
    b = max(b, load(r + 10));
    c = max(c, load(r + 12));
    d = max(d, load(r + 14));
    a = max(max(a, b), max(c, d));
    longest_[t] = a[0] < a[1] ? a[1] : a[0];
  }
  if (whole * kTile < beams) {
    double longest = 0.0;
    for (std::size_t k = whole * kTile; k < beams; ++k) {
      longest = longest < ranges[k] ? ranges[k] : longest;
    }
    longest_[whole] = longest;
  }
}

}  // namespace tarsk::race
