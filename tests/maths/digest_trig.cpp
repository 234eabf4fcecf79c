// Development check that tarsk::maths sin, cos, sincos, tan, atan and atan2
// give the same bits on every machine, compiler and optimisation level:
// prints an FNV-1a digest of their results over two million arguments (any
// bit pattern, and [-20, 20]). Not part of the suite (the suite's
// cross-machine check is the conformance hashes); build it with each
// toolchain and compare the printed digests, e.g.
//
//   S=src/core/tarsk_core/src/maths
//   aarch64-linux-gnu-g++ -O2 -std=c++20 -ffp-contract=off -fno-math-errno -static
//       -Isrc/core/tarsk_core/include tests/maths/digest_trig.cpp $S/reduce_pi2.cpp
//       $S/sin_cos.cpp $S/tan.cpp $S/atan.cpp $S/atan2.cpp -o /tmp/digest
//   qemu-aarch64-static /tmp/digest

#include <bit>
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include <tarsk/maths.hpp>

int main() {
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  std::uint64_t digest = 1469598103934665603ULL;
  const auto mix = [&digest](double v) {
    digest = (digest ^ std::bit_cast<std::uint64_t>(v)) * 1099511628211ULL;
  };
  for (int i = 0; i < 1000000; ++i) {
    state ^= state << 13;  // xorshift64
    state ^= state >> 7;
    state ^= state << 17;
    const double any = std::bit_cast<double>(state);
    const double model = static_cast<double>(state >> 11) * 0x1p-53 * 40.0 - 20.0;
    for (double x : {any, model}) {
      mix(tarsk::maths::sin(x));
      mix(tarsk::maths::cos(x));
      mix(tarsk::maths::tan(x));
      mix(tarsk::maths::atan(x));
      mix(tarsk::maths::atan2(x, model));
      mix(tarsk::maths::atan2(model, x));
      const tarsk::maths::SinCos sc = tarsk::maths::sincos(x);
      mix(sc.sin);
      mix(sc.cos);
    }
  }
  std::printf("%016llx\n", static_cast<unsigned long long>(digest));
  return 0;
}
