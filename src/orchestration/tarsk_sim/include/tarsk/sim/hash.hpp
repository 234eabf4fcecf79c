#pragma once
// FNV-1a 64 over canonical bit patterns. Trivial to reimplement elsewhere,
// which is the point: every binding must agree digit for digit. It detects
// divergence; it does not resist forgery.

#include <cstdint>
#include <cstring>
#include <string>

#include <tarsk/state.hpp>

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
  void update(const VehicleState& s) {
    update(s.pos.x); update(s.pos.y); update(s.pos.z);
    update(s.yaw); update(s.pitch); update(s.roll);
    update(s.vel_body.x); update(s.vel_body.y); update(s.vel_body.z);
    update(s.rates.x); update(s.rates.y); update(s.rates.z);
    for (double w : s.omega_w) update(w);
    update(s.steer); update(s.steer_rate); update(s.soc); update(s.pack_v);
    for (double f : s.Fz) update(f);
    for (double a : s.alpha_lag) update(a);
  }

  std::uint64_t value() const { return state_; }

  std::string hex() const {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out(16, '0');
    for (int i = 15; i >= 0; --i) out[i] = kDigits[(state_ >> (4 * (15 - i))) & 0xFu];
    return out;
  }

 private:
  void feed(unsigned char b) { state_ = (state_ ^ b) * kPrime; }

  std::uint64_t state_ = kOffsetBasis;
};

inline std::string hash_text(const std::string& text) {
  TrajectoryHash h;
  h.update(text);
  return h.hex();
}

}  // namespace tarsk::sim
