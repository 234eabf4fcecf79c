// tarsk::maths log, pow, hypot and tanh beside the C library's, on the same
// inputs in one run: the time per call over arrays of arguments the vehicle
// models use (pow of a wheel load to a load exponent, hypot of a velocity or
// a force demand, tanh of a speed ratio) and over wider ranges.
//   bench_maths_log_pow --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

#include <tarsk/maths.hpp>

namespace {

constexpr std::size_t kN = 1024;

std::vector<double> uniform(double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(kN);
  for (double& x : v) x = d(rng);
  return v;
}

// Called through a pointer: neither side is inlined into the loop.
void unary(benchmark::State& state, double (*f)(double), double lo, double hi) {
  const std::vector<double> x = uniform(lo, hi, 1);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kN; ++i) sum += f(x[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kN));
}

void binary(benchmark::State& state, double (*f)(double, double), double xlo, double xhi, double ylo,
            double yhi) {
  const std::vector<double> x = uniform(xlo, xhi, 1);
  const std::vector<double> y = uniform(ylo, yhi, 2);
  for (auto _ : state) {
    double sum = 0.0;
    for (std::size_t i = 0; i < kN; ++i) sum += f(x[i], y[i]);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kN));
}

double libc_log(double x) { return std::log(x); }
double libc_tanh(double x) { return std::tanh(x); }
double libc_pow(double x, double y) { return std::pow(x, y); }
double libc_hypot(double x, double y) { return std::hypot(x, y); }

// Wheel loads [N] to exponents 1 - k_mu and k_mu.
BENCHMARK_CAPTURE(binary, pow_tarsk_load, tarsk::maths::pow, 1.0, 60.0, 0.05, 0.95);
BENCHMARK_CAPTURE(binary, pow_libc_load, libc_pow, 1.0, 60.0, 0.05, 0.95);
BENCHMARK_CAPTURE(binary, pow_tarsk_wide, tarsk::maths::pow, 1e-3, 1e4, -3.0, 3.0);
BENCHMARK_CAPTURE(binary, pow_libc_wide, libc_pow, 1e-3, 1e4, -3.0, 3.0);
BENCHMARK_CAPTURE(unary, log_tarsk, tarsk::maths::log, 1e-3, 1e6);
BENCHMARK_CAPTURE(unary, log_libc, libc_log, 1e-3, 1e6);
BENCHMARK_CAPTURE(binary, hypot_tarsk, tarsk::maths::hypot, -20.0, 20.0, -20.0, 20.0);
BENCHMARK_CAPTURE(binary, hypot_libc, libc_hypot, -20.0, 20.0, -20.0, 20.0);
BENCHMARK_CAPTURE(unary, tanh_tarsk, tarsk::maths::tanh, -20.0, 20.0);
BENCHMARK_CAPTURE(unary, tanh_libc, libc_tanh, -20.0, 20.0);
BENCHMARK_CAPTURE(unary, tanh_tarsk_small, tarsk::maths::tanh, -1.0, 1.0);
BENCHMARK_CAPTURE(unary, tanh_libc_small, libc_tanh, -1.0, 1.0);

}  // namespace

BENCHMARK_MAIN();
