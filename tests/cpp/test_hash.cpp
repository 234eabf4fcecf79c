// FNV-1a 64 over canonical doubles, words, text and states, one hash at a
// time and several side by side.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include <tarsk/sim/hash.hpp>

namespace tarsk::sim {
namespace {

TEST(TrajectoryHash, FreshHashIsTheOffsetBasis) {
  const TrajectoryHash h;
  EXPECT_EQ(h.value(), 0xCBF29CE484222325ull);
  EXPECT_EQ(h.hex(), "cbf29ce484222325");
  EXPECT_EQ(hash_text(""), "cbf29ce484222325");
}

TEST(TrajectoryHash, PublishedTextVectors) {
  EXPECT_EQ(hash_text("a"), "af63dc4c8601ec8c");
  EXPECT_EQ(hash_text("abc"), "e71fa2190541574b");
  TrajectoryHash split;
  split.update("ab");
  split.update(std::string("c"));
  EXPECT_EQ(split.hex(), "e71fa2190541574b");
  // Text stops at the first NUL byte.
  EXPECT_EQ(hash_text(std::string("abc\0def", 7)), "e71fa2190541574b");
}

TEST(TrajectoryHash, DoublesAreFedAsLittleEndianBitPatterns) {
  TrajectoryHash one;
  one.update(1.0);
  EXPECT_EQ(one.value(), 0xAAB1693229BA1DB8ull);

  TrajectoryHash pz, nz;
  pz.update(0.0);
  nz.update(-0.0);
  EXPECT_EQ(pz.value(), nz.value());

  const double nan_a = std::bit_cast<double>(0x7FF8000000000000ull);
  const double nan_b = std::bit_cast<double>(0x7FF8000000000001ull);
  TrajectoryHash ha, hb;
  ha.update(nan_a);
  hb.update(nan_b);
  EXPECT_NE(ha.value(), hb.value());

  for (double d : {1.0, -2.5, 1e-300, std::numeric_limits<double>::infinity()}) {
    TrajectoryHash as_double, as_word;
    as_double.update(d);
    as_word.update_u64(std::bit_cast<std::uint64_t>(d));
    EXPECT_EQ(as_double.value(), as_word.value()) << d;
  }
}

TEST(TrajectoryHash, HexKeepsLeadingZeros) {
  // Hash states with a leading zero nibble come up about one time in
  // sixteen; compare the hand-rolled formatting with printf over many.
  TrajectoryHash h;
  for (std::uint64_t w = 0; w < 300; ++w) {
    h.update_u64(w * 0x0101010101ull);
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h.value()));
    ASSERT_EQ(h.hex(), buf);
  }
}

TEST(TrajectoryHash, StateFeedsAll28DoublesInDeclarationOrder) {
  VehicleState s;
  s.pos = Vec3{1, 2, 3};
  s.yaw = 4; s.pitch = 5; s.roll = 6;
  s.vel_body = Vec3{7, 8, 9};
  s.rates = Vec3{10, 11, 12};
  s.omega_w = {13, 14, 15, 16};
  s.steer = 17; s.steer_rate = 18; s.soc = 19; s.pack_v = 20;
  s.Fz = {21, 22, 23, 24};
  s.alpha_lag = {25, 26, 27, 28};
  TrajectoryHash by_state, by_value;
  by_state.update(s);
  for (int i = 1; i <= 28; ++i) by_value.update(static_cast<double>(i));
  EXPECT_EQ(by_state.value(), by_value.value());

  // A field no lower tier touches still takes part.
  VehicleState t = s;
  t.roll = 6.5;
  TrajectoryHash other;
  other.update(t);
  EXPECT_NE(other.value(), by_state.value());
}

// FNV-1a 64 byte by byte, as its definition reads: the reference for the
// shortcut taken on zero words.
std::uint64_t fnv1a(std::uint64_t h, const std::vector<std::uint64_t>& words) {
  for (std::uint64_t w : words) {
    for (int k = 0; k < 8; ++k) h = (h ^ ((w >> (8 * k)) & 0xFFu)) * 0x100000001B3ull;
  }
  return h;
}

// Zero words (one multiplication for their eight bytes) among words with
// zero bytes, in runs and alone, one hash at a time and side by side.
TEST(TrajectoryHash, ZeroWordsHashAsTheirEightZeroBytes) {
  const std::vector<std::vector<std::uint64_t>> cases = {
      {0},
      {0, 0, 0},
      {1, 0, 0x100, 0},
      {0xFF00000000000000ull, 0, 0x00000000000000FFull},
      {0x8000000000000000ull, 0, 0, 0, 0xFFFFFFFFFFFFFFFFull},
  };
  for (const auto& words : cases) {
    TrajectoryHash h;
    for (std::uint64_t w : words) h.update_u64(w);
    EXPECT_EQ(h.value(), fnv1a(TrajectoryHash::kOffsetBasis, words)) << words.size();
  }
  // States whose zero words differ from car to car: at rest, moving, and
  // with every L2 field set.
  std::vector<VehicleState> states(6);
  states[1].vel_body.x = 3.0;
  states[2].omega_w = {1, 0, 2, 0};
  states[3].Fz = {10, 10, 10, 10};
  states[3].pos = Vec3{-0.0, 0.0, 1.0};
  states[4].alpha_lag[2] = 0.01;
  states[5].soc = 0.0;
  std::vector<TrajectoryHash> side(states.size());
  std::vector<TrajectoryHash*> hashes;
  std::vector<const VehicleState*> fed;
  for (std::size_t i = 0; i < states.size(); ++i) {
    std::vector<std::uint64_t> words;
    TrajectoryHash::for_each_word(states[i], [&words](std::uint64_t w) { words.push_back(w); });
    TrajectoryHash one;
    one.update(states[i]);
    EXPECT_EQ(one.value(), fnv1a(TrajectoryHash::kOffsetBasis, words)) << "state " << i;
    hashes.push_back(&side[i]);
    fed.push_back(&states[i]);
  }
  TrajectoryHash::update_each(hashes.data(), fed.data(), states.size());
  for (std::size_t i = 0; i < states.size(); ++i) {
    TrajectoryHash one;
    one.update(states[i]);
    EXPECT_EQ(side[i].value(), one.value()) << "state " << i;
  }
}

// Hashes fed side by side end as if fed one after another: any count (whole
// groups of four and what is left), hashes that start apart, and the words
// the canonical form changes (-0.0) or keeps (NaN payloads, infinities).
TEST(TrajectoryHash, SideBySideEqualsOneAfterAnother) {
  std::vector<VehicleState> states(11);
  for (std::size_t i = 0; i < states.size(); ++i) {
    VehicleState& s = states[i];
    s.pos = Vec3{1.5 * static_cast<double>(i), -0.0, 3.0};
    s.yaw = i % 2 == 0 ? -0.0 : std::bit_cast<double>(0x7FF8000000000001ull + i);
    s.vel_body.x = i % 3 == 0 ? std::numeric_limits<double>::infinity() : 1e-300;
    s.omega_w = {static_cast<double>(i), -static_cast<double>(i), 0.25, -1e300};
    s.alpha_lag[3] = std::numeric_limits<double>::denorm_min() * static_cast<double>(i);
  }
  for (std::size_t count = 0; count <= states.size(); ++count) {
    std::vector<TrajectoryHash> side(states.size()), serial(states.size());
    std::vector<TrajectoryHash*> hashes;
    std::vector<const VehicleState*> fed;
    for (std::size_t i = 0; i < states.size(); ++i) {
      side[i].update_u64(i);  // each hash starts from a value of its own
      serial[i].update_u64(i);
    }
    for (std::size_t i = 0; i < count; ++i) {
      hashes.push_back(&side[i]);
      fed.push_back(&states[i]);
      serial[i].update(states[i]);
    }
    TrajectoryHash::update_each(hashes.data(), fed.data(), count);
    for (std::size_t i = 0; i < states.size(); ++i) {
      EXPECT_EQ(side[i].value(), serial[i].value()) << "count " << count << ", hash " << i;
    }
  }
}

}  // namespace
}  // namespace tarsk::sim
