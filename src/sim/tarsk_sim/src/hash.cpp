#include <tarsk/sim/hash.hpp>

#include <bit>
#include <cstring>

namespace tarsk::sim {

namespace {

// The bytes TrajectoryHash::update(const VehicleState&) feeds, in order.
constexpr std::size_t kStateWords = [] {
  std::size_t n = 0;
  TrajectoryHash::for_each_word(VehicleState{}, [&n](std::uint64_t) { ++n; });
  return n;
}();
static_assert(kStateWords == 28, "a state is fed as 28 words");
constexpr std::size_t kStateBytes = 8 * kStateWords;

// The bytes update(const VehicleState&) feeds for s, in order.
void state_bytes(const VehicleState& s, unsigned char* out) {
  TrajectoryHash::for_each_word(s, [&out](std::uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) {
      std::memcpy(out, &word, sizeof word);
    } else {
      for (int k = 0; k < 8; ++k) out[k] = static_cast<unsigned char>(word >> (8 * k));
    }
    out += 8;
  });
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
    unsigned char bytes[4][kStateBytes];
    for (std::size_t j = 0; j < 4; ++j) {
      const bool real = k + j < count;
      h[j] = real ? hashes[k + j] : &spare[j];
      state_bytes(*states[real ? k + j : k], bytes[j]);
    }
    std::uint64_t h0 = h[0]->state_, h1 = h[1]->state_, h2 = h[2]->state_, h3 = h[3]->state_;
    for (std::size_t b = 0; b < kStateBytes; ++b) {
      h0 = (h0 ^ bytes[0][b]) * kPrime;
      h1 = (h1 ^ bytes[1][b]) * kPrime;
      h2 = (h2 ^ bytes[2][b]) * kPrime;
      h3 = (h3 ^ bytes[3][b]) * kPrime;
    }
    h[0]->state_ = h0;
    h[1]->state_ = h1;
    h[2]->state_ = h2;
    h[3]->state_ = h3;
  }
}

}  // namespace tarsk::sim
