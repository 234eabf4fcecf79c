#include <tarsk/sim/hash.hpp>

namespace tarsk::sim {

namespace {

// The words TrajectoryHash::update(const VehicleState&) feeds, in order.
constexpr std::size_t kStateWords = [] {
  std::size_t n = 0;
  TrajectoryHash::for_each_word(VehicleState{}, [&n](std::uint64_t) { ++n; });
  return n;
}();
static_assert(kStateWords == 28, "a state is fed as 28 words");

void state_words(const VehicleState& s, std::uint64_t* out) {
  TrajectoryHash::for_each_word(s, [&out](std::uint64_t word) { *out++ = word; });
}

}  // namespace

void TrajectoryHash::update_each(TrajectoryHash* const* hashes, const VehicleState* const* states,
                                 std::size_t count) noexcept {
  for (std::size_t k = 0; k < count; k += 4) {
    if (k + 1 == count) {  // one left: its chain alone, without spare lanes' work
      hashes[k]->update(*states[k]);
      return;
    }
    // Four chains take the time of one: short of four hashes, the spare
    // lanes hash a state again into hashes of their own.
    TrajectoryHash spare[4];
    TrajectoryHash* h[4];
    std::uint64_t words[4][kStateWords];
    for (std::size_t j = 0; j < 4; ++j) {
      const bool real = k + j < count;
      h[j] = real ? hashes[k + j] : &spare[j];
      state_words(*states[real ? k + j : k], words[j]);
    }
    std::uint64_t h0 = h[0]->state_, h1 = h[1]->state_, h2 = h[2]->state_, h3 = h[3]->state_;
    for (std::size_t w = 0; w < kStateWords; ++w) {
      const std::uint64_t w0 = words[0][w], w1 = words[1][w], w2 = words[2][w], w3 = words[3][w];
      if ((w0 | w1 | w2 | w3) == 0) {  // a field zero in all four (as a lower tier's unused ones)
        h0 *= kPrime8;
        h1 *= kPrime8;
        h2 *= kPrime8;
        h3 *= kPrime8;
        continue;
      }
      // Low byte first, each word shifted down a byte a time (a shift by
      // a constant: one instruction where a shift by a counter takes more).
      std::uint64_t v0 = w0, v1 = w1, v2 = w2, v3 = w3;
      for (int b = 0; b < 8; ++b) {
        h0 = (h0 ^ (v0 & 0xFFu)) * kPrime;
        h1 = (h1 ^ (v1 & 0xFFu)) * kPrime;
        h2 = (h2 ^ (v2 & 0xFFu)) * kPrime;
        h3 = (h3 ^ (v3 & 0xFFu)) * kPrime;
        v0 >>= 8;
        v1 >>= 8;
        v2 >>= 8;
        v3 >>= 8;
      }
    }
    h[0]->state_ = h0;
    h[1]->state_ = h1;
    h[2]->state_ = h2;
    h[3]->state_ = h3;
  }
}

}  // namespace tarsk::sim
