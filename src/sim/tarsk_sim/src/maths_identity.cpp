#include <tarsk/sim/maths_identity.hpp>

#include <tarsk/libm.hpp>

#if defined(__x86_64__) || defined(__i386__)
#if defined(__GLIBC__) && __has_include(<sys/platform/x86.h>)
// A C header whose functions return _Bool, which g++ knows as an extension
// and clang++ does not: for clang it is spelt bool while the header is read.
#if defined(__clang__)
#define _Bool bool
#endif
#include <sys/platform/x86.h>
#if defined(__clang__)
#undef _Bool
#endif
#define TARSK_GLIBC_CPU_FEATURES 1
#endif
#endif

namespace tarsk::sim {

namespace {

[[maybe_unused]] void add(std::string& out, const char* name, bool on) {
  if (!out.empty()) out += ' ';
  out += on ? '+' : '-';
  out += name;
}

// The features glibc's x86 maths dispatch chooses by (2.36): its FMA code
// needs fma and avx2, then come the fma4 and the avx code, then the
// baseline. glibc's own view is read where the C library offers it, so a
// feature turned off by GLIBC_TUNABLES=glibc.cpu.hwcaps=-FMA reads as off;
// elsewhere on x86 the processor's view stands in for it.
std::string dispatch_features() {
  std::string out;
#if defined(TARSK_GLIBC_CPU_FEATURES)
  add(out, "fma", CPU_FEATURE_ACTIVE(FMA));
  add(out, "avx2", CPU_FEATURE_ACTIVE(AVX2));
  add(out, "fma4", CPU_FEATURE_ACTIVE(FMA4));
  add(out, "avx", CPU_FEATURE_ACTIVE(AVX));
#elif defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  add(out, "fma", __builtin_cpu_supports("fma"));
  add(out, "avx2", __builtin_cpu_supports("avx2"));
  add(out, "fma4", __builtin_cpu_supports("fma4"));
  add(out, "avx", __builtin_cpu_supports("avx"));
#endif
  return out;
}

}  // namespace

MathsIdentity maths_identity() {
  MathsIdentity id;
  if (libm::kPortable) {
    id.mode = "portable";
  } else {
    id.mode = "libc";
    id.cpu_features = dispatch_features();
  }
  return id;
}

}  // namespace tarsk::sim
