#pragma once
// The canonical floating-point environment: round to nearest, and
// subnormal numbers kept (on x86-64 the MXCSR's flush-to-zero and
// denormals-are-zero bits off; on aarch64 the FPCR's flush-to-zero bit off).
// Every published hash is computed in it. A library built with fast-math
// that is loaded into the process, or one fesetround call, changes that
// environment for the whole thread and with it every trajectory.
//
// CanonicalFpEnv sets the canonical environment for its lifetime and puts
// the caller's back when it ends (exception flags raised meanwhile stay
// raised). Simulation::advance, run, run_for and replay, and the Python
// module's VehicleModel.step, hold one. VehicleModel::step called directly
// from C++ holds none: it expects its caller to run in the canonical
// environment (hold a CanonicalFpEnv around a loop of steps).
//
// The cost is two register reads on entry and exit when the environment is
// already canonical; bench_simulation measures it beside a step.

#include <cfenv>
#include <cstdint>

#if defined(__x86_64__) || (defined(__i386__) && defined(__SSE2__))
#include <xmmintrin.h>
#define TARSK_FP_ENV_MXCSR 1
#elif defined(__aarch64__)
#define TARSK_FP_ENV_FPCR 1
#endif

namespace tarsk::sim {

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

}  // namespace tarsk::sim
