#pragma once
// FNV-1a 64 over canonical bit patterns. Trivial to reimplement elsewhere,
// which is the point: every binding must agree digit for digit. It detects
// divergence; it does not resist forgery.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

#include <tarsk/state.hpp>
#include <tarsk/state_fields.hpp>

namespace tarsk::sim {

class TrajectoryHash {
 public:
  static constexpr std::uint64_t kOffsetBasis = 0xCBF29CE484222325ull;
  static constexpr std::uint64_t kPrime = 0x100000001B3ull;

  TrajectoryHash() = default;

  // Little-endian byte order whatever the host's.
  void update_u64(std::uint64_t bits) {
    for (int k = 0; k < 8; ++k) feed(static_cast<unsigned char>((bits >> (8 * k)) & 0xFFu));
  }

  // -0.0 hashes as +0.0; NaN keeps its own bit pattern.
  void update(double v) {
    std::uint64_t bits = 0;
    if (v != 0.0) std::memcpy(&bits, &v, sizeof bits);
    update_u64(bits);
  }

  // Bytes up to the first NUL; no length or terminator is fed.
  void update(const char* text) {
    for (const char* c = text; *c != '\0'; ++c) feed(static_cast<unsigned char>(*c));
  }
  void update(const std::string& text) { update(text.c_str()); }

  // The 28 doubles in declaration order.
  void update(const VehicleState& s) { update_fields(s); }

  // Every field of a record with a field list, in the list's order: a
  // double as above, an array element by element, a nested record field by
  // field, an enumeration as its 32-bit value sign-extended to 64 bits.
  template <HasFieldList Record>
  void update_fields(const Record& r) {
    FieldList<Record>::visit(
        [this, &r](const char*, auto member, const char*) { this->update_field(r.*member); });
  }

  std::uint64_t value() const { return state_; }

  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) out[i] = kDigits[(state_ >> (4 * (15 - i))) & 0xFu];
    return out;
  }

 private:
  void update_field(double v) { update(v); }
  template <class E>
    requires std::is_enum_v<E>
  void update_field(E e) {
    update_u64(static_cast<std::uint64_t>(static_cast<std::int32_t>(e)));
  }
  template <class T, std::size_t N>
  void update_field(const std::array<T, N>& a) {
    for (const T& v : a) update_field(v);
  }
  template <HasFieldList Record>
  void update_field(const Record& r) {
    update_fields(r);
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
