#pragma once

#include <string>

namespace tarsk::sim {

// What decides the bits of the elementary functions (sin, pow, ...) in this
// process. In the default mode they come from the C library, and glibc
// picks its code for them by processor feature when the process starts, so
// the same binary on the same glibc can give other bits on another
// processor. In the portable mode they come from tarsk::maths and are the
// same on every machine.
struct MathsIdentity {
  // "libc" or "portable": the build's TARSK_MATHS.
  std::string mode;
  // In libc mode, the processor features the C library's maths dispatch
  // reads, each as +name (in use) or -name (absent or turned off), read at
  // run time. On x86 that is "+fma +avx2 -fma4 +avx" or the like, as glibc
  // sees them: a feature turned off with GLIBC_TUNABLES reads as off.
  // Empty where the C library's maths reads no processor feature, and in
  // portable mode, where none decides the bits.
  std::string cpu_features;
};

MathsIdentity maths_identity();

}  // namespace tarsk::sim
