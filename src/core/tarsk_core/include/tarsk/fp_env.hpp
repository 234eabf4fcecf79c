#pragma once
// The canonical floating-point environment's guard, in the core because
// VehicleModel::create holds one while a tier forms the constants its steps
// use. tarsk/sim/fp_env.hpp describes the environment and who holds the
// guard, and names it tarsk::sim::CanonicalFpEnv.

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include <xmmintrin.h>
#define TARSK_FP_ENV_MXCSR 1
#elif defined(__aarch64__)
#define TARSK_FP_ENV_FPCR 1
#endif

namespace tarsk {

class CanonicalFpEnv {
 public:
  CanonicalFpEnv() noexcept : rounding_(std::fegetround()) {
#if defined(TARSK_FP_ENV_MXCSR)
    saved_ = _mm_getcsr();
#endif
    if (rounding_ != FE_TONEAREST) std::fesetround(FE_TONEAREST);
#if defined(TARSK_FP_ENV_MXCSR)
    const unsigned int now = rounding_ != FE_TONEAREST ? _mm_getcsr() : saved_;
    if ((now & kMxcsrMask) != 0) _mm_setcsr(now & ~kMxcsrMask);
#elif defined(TARSK_FP_ENV_FPCR)
    saved_ = read_fpcr();
    if ((saved_ & kFpcrMask) != 0) write_fpcr(saved_ & ~kFpcrMask);
#endif
  }

  ~CanonicalFpEnv() {
    if (rounding_ != FE_TONEAREST) std::fesetround(rounding_);
#if defined(TARSK_FP_ENV_MXCSR)
    const unsigned int now = _mm_getcsr();
    const unsigned int restored = saved_ | (now & kMxcsrFlags);
    if (now != restored) _mm_setcsr(restored);
#elif defined(TARSK_FP_ENV_FPCR)
    if ((saved_ & kFpcrMask) != 0) write_fpcr(saved_);
#endif
  }

  CanonicalFpEnv(const CanonicalFpEnv&) = delete;
  CanonicalFpEnv& operator=(const CanonicalFpEnv&) = delete;

 private:
  int rounding_;
#if defined(TARSK_FP_ENV_MXCSR)
  // MXCSR: flush-to-zero (bit 15), rounding control (bits 13-14),
  // denormals-are-zero (bit 6); the six exception flags (bits 0-5).
  static constexpr unsigned int kMxcsrMask = 0x8000u | 0x6000u | 0x0040u;
  static constexpr unsigned int kMxcsrFlags = 0x003Fu;
  unsigned int saved_ = 0;
#elif defined(TARSK_FP_ENV_FPCR)
  // FPCR: flush-to-zero (bit 24), rounding mode (bits 22-23).
  static constexpr std::uint64_t kFpcrMask = (1ull << 24) | (3ull << 22);
  static std::uint64_t read_fpcr() noexcept {
    std::uint64_t v;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(v));
    return v;
  }
  static void write_fpcr(std::uint64_t v) noexcept { __asm__ __volatile__("msr fpcr, %0" : : "r"(v)); }
  std::uint64_t saved_ = 0;
#endif
};

}  // namespace tarsk
