// The two maths modes side by side, in one run:
// - each elementary function, the C library's beside tarsk::maths, on
//   arguments from the ranges the vehicle models use;
// - the L0, L1 and L2 RK4 steps with the core built in libc mode and in
//   portable mode (two copies of the core in this one binary).
// The run ends with a table of portable / libc per function and per step,
// each side its fastest repetition (interference only adds time). Run as
//   bench_maths --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <tarsk/maths.hpp>

#include "fastest_reporter.hpp"
#include "maths_step_loop.hpp"

namespace {

constexpr benchmark::IterationCount kBatch = 64;
constexpr std::size_t kPool = 4096;

// Arguments drawn once with a fixed generator: every run times the same values.
struct Pool {
  std::array<double, kPool> x{};
  std::array<double, kPool> y{};
  Pool(double xlo, double xhi, double ylo, double yhi) {
    std::uint64_t s = 0x9E3779B97F4A7C15ull;
    auto uniform = [&s](double lo, double hi) {
      s ^= s << 13;
      s ^= s >> 7;
      s ^= s << 17;
      return lo + (hi - lo) * (static_cast<double>(s >> 11) * 0x1.0p-53);
    };
    for (std::size_t i = 0; i < kPool; ++i) {
      x[i] = uniform(xlo, xhi);
      y[i] = uniform(ylo, yhi);
    }
  }
};

template <double (*F)(double)>
void unary(benchmark::State& state, const Pool* p) {
  std::size_t k = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (benchmark::IterationCount n = 0; n < kBatch; ++n) {
      benchmark::DoNotOptimize(F(p->x[k++ & (kPool - 1)]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

template <double (*F)(double, double)>
void binary(benchmark::State& state, const Pool* p) {
  std::size_t k = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (benchmark::IterationCount n = 0; n < kBatch; ++n) {
      const std::size_t i = k++ & (kPool - 1);
      benchmark::DoNotOptimize(F(p->x[i], p->y[i]));
    }
  }
  state.SetItemsProcessed(state.iterations());
}

double libc_sin(double x) { return std::sin(x); }
double libc_cos(double x) { return std::cos(x); }
double libc_tan(double x) { return std::tan(x); }
double libc_atan(double x) { return std::atan(x); }
double libc_atan2(double y, double x) { return std::atan2(y, x); }
double libc_pow(double x, double y) { return std::pow(x, y); }
double libc_hypot(double x, double y) { return std::hypot(x, y); }
double libc_tanh(double x) { return std::tanh(x); }
double libc_log(double x) { return std::log(x); }

void step(benchmark::State& state, bool portable, int tier) {
  const auto loop = portable ? bench_maths::make_portable_loop(tier)
                             : bench_maths::make_libc_loop(tier);
  while (state.KeepRunningBatch(kBatch)) loop->run(static_cast<int>(kBatch));
  benchmark::DoNotOptimize(loop->checksum());
  state.SetItemsProcessed(state.iterations());
}

// Pairs in registration order: the name both sides share.
std::vector<std::string>& pairs() {
  static std::vector<std::string> names;
  return names;
}

class RatioReporter : public FastestReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-12s %12s %14s %16s\n", "", "libc [ns]", "portable [ns]", "portable / libc");
    for (const std::string& base : pairs()) {
      const double* l = fastest(base + "/libc");
      const double* p = fastest(base + "/portable");
      if (l == nullptr || p == nullptr) continue;  // filtered out
      std::printf("%-12s %12.1f %14.1f %16.3f\n", base.c_str(), *l, *p, *p / *l);
    }
  }
};

void register_pair(const std::string& base, auto libc, auto portable) {
  pairs().push_back(base);
  benchmark::RegisterBenchmark((base + "/libc").c_str(), libc);
  benchmark::RegisterBenchmark((base + "/portable").c_str(), portable);
}

template <double (*L)(double), double (*P)(double)>
void register_unary(const char* name, const Pool* pool) {
  register_pair(name, [pool](benchmark::State& s) { unary<L>(s, pool); },
                [pool](benchmark::State& s) { unary<P>(s, pool); });
}

template <double (*L)(double, double), double (*P)(double, double)>
void register_binary(const char* name, const Pool* pool) {
  register_pair(name, [pool](benchmark::State& s) { binary<L>(s, pool); },
                [pool](benchmark::State& s) { binary<P>(s, pool); });
}

void register_all() {
  // Ranges as the tiers see them (see tests/maths/accuracy.cpp).
  static const Pool heading(-3.5, 3.5, 0, 0);
  static const Pool steer(-0.4, 0.4, 0, 0);
  static const Pool shape(-3.0, 3.0, 0, 0);             // B times a slip angle
  static const Pool velocities(-1.0, 1.0, 0.5, 6.0);    // lateral, forward [m/s]
  static const Pool loads(4.0, 14.0, 0.85, 0.85);       // load [N], 1 - k_mu
  static const Pool forces(-20.0, 20.0, -20.0, 20.0);   // ellipse demands
  static const Pool roll(-12.0, 12.0, 0, 0);            // vx / v_eps
  static const Pool unit(0x1p-53, 1.0, 0, 0);           // polar method's s

  register_unary<libc_sin, tarsk::maths::sin>("sin", &heading);
  register_unary<libc_cos, tarsk::maths::cos>("cos", &heading);
  register_unary<libc_tan, tarsk::maths::tan>("tan", &steer);
  register_unary<libc_atan, tarsk::maths::atan>("atan", &shape);
  register_binary<libc_atan2, tarsk::maths::atan2>("atan2", &velocities);
  register_binary<libc_pow, tarsk::maths::pow>("pow", &loads);
  register_binary<libc_hypot, tarsk::maths::hypot>("hypot", &forces);
  register_unary<libc_tanh, tarsk::maths::tanh>("tanh", &roll);
  register_unary<libc_log, tarsk::maths::log>("log", &unit);

  const char* tiers[] = {"L0_rk4", "L1_rk4", "L2_rk4"};
  for (int t = 0; t < 3; ++t) {
    register_pair(tiers[t], [t](benchmark::State& s) { step(s, false, t); },
                  [t](benchmark::State& s) { step(s, true, t); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
