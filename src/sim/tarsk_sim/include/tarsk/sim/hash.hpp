#pragma once
// FNV-1a 64 over canonical bit patterns. Trivial to reimplement elsewhere,
// which is the point: every binding must agree digit for digit. It detects
// divergence; it does not resist forgery.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <type_traits>

#include <tarsk/state.hpp>
#include <tarsk/state_fields.hpp>

namespace tarsk::sim {

class TrajectoryHash {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
  static constexpr std::uint64_t kPrime = 0x100000001B3ull;
  // kPrime^8 (mod 2^64): eight zero bytes' steps, (h ^ 0) * kPrime eight
  // times, are h * kPrime8, exactly.
  static constexpr std::uint64_t kPrime8 = [] {
    std::uint64_t p = 1;
    for (int k = 0; k < 8; ++k) p *= kPrime;
    return p;
  }();

  TrajectoryHash() = default;

  // Little-endian byte order whatever the host's.
  void update_u64(std::uint64_t bits) { state_ = fed_word(state_, bits); }

  // h after the eight bytes of word, low byte first: a zero word (most of
  // a lower tier's state) in one multiplication instead of eight.
  static constexpr std::uint64_t fed_word(std::uint64_t h, std::uint64_t word) {
    if (word == 0) return h * kPrime8;
    for (int k = 0; k < 8; ++k) h = (h ^ ((word >> (8 * k)) & 0xFFu)) * kPrime;
    return h;
  }

  // -0.0 hashes as +0.0; NaN keeps its own bit pattern.
  void update(double v) { update_u64(canonical_bits(v)); }

  // Bytes up to the first NUL; no length or terminator is fed.
  void update(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) feed(static_cast<unsigned char>(*c));
  }
  void update(const std::string& text) { update(text.c_str()); }

  // The 28 doubles in declaration order.
  void update(const VehicleState& s) { update_fields(s); }

  // Feeds *states[k] into *hashes[k] for every k < count, leaving each hash
  // as hashes[k]->update(*states[k]) would (the hashes distinct). Each
  // byte's step waits for the one before, so one hash is a chain of
  // dependent multiplications; here the chains of four hashes run side by
  // side, which a processor overlaps.
  // Allocates nothing.
  static void update_each(TrajectoryHash* const* hashes, const VehicleState* const* states,
                          std::size_t count) noexcept;

  // Every field of a record with a field list, in the list's order: a
  // double as above, an array element by element, a nested record field by
  // field, an enumeration as its 32-bit value sign-extended to 64 bits.
  template <HasFieldList Record>
  void update_fields(const Record& r) {
    for_each_word(r, [this](std::uint64_t word) { this->update_u64(word); });
  }

  // Calls put(word) for each 64-bit word update_fields feeds for r, in order.
  template <HasFieldList Record, class Put>
  static constexpr void for_each_word(const Record& r, Put&& put) {
    FieldList<Record>::visit(
        [&r, &put](const char*, auto member, const char*) { put_field(r.*member, put); });
  }

  std::uint64_t value() const { return state_; }

  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) out[i] = kDigits[(state_ >> (4 * (15 - i))) & 0xFu];
    return out;
  }

 private:
  static constexpr std::uint64_t canonical_bits(double v) {
    return v != 0.0 ? std::bit_cast<std::uint64_t>(v) : 0;
  }
  template <class Put>
  static constexpr void put_field(double v, Put& put) {
    put(canonical_bits(v));
  }
  template <class E, class Put>
    requires std::is_enum_v<E>
  static constexpr void put_field(E e, Put& put) {
    put(static_cast<std::uint64_t>(static_cast<std::int32_t>(e)));
  }
  template <class T, std::size_t N, class Put>
  static constexpr void put_field(const std::array<T, N>& a, Put& put) {
    for (const T& v : a) put_field(v, put);
  }
  template <HasFieldList Record, class Put>
  static constexpr void put_field(const Record& r, Put& put) {
    for_each_word(r, put);
  }

  void feed(unsigned char b) { state_ = (state_ ^ b) * kPrime; }

  std::uint64_t state_ = kOffsetBasis;
};

inline std::string hash_text(const std::string& text) {
  TrajectoryHash h;
  h.update(text);
  return h.hex();
}

}  // namespace tarsk::sim
