// tarsk::maths sin, cos, sincos, tan, atan and atan2 beside the C
// library's, in one run, on arguments like the vehicle models' (yaw and
// steering angles, slip ratios, tyre-formula arguments) and on a wide
// range that needs the full reduction. Time per call over an array of
// 1024 varying arguments: the "per_call" counter, for independent calls
// (throughput) and for calls that each wait for the previous result
// ("latency", as in sin(c atan(b x - e (b x - atan(b x))))). sin+cos:
// own sincos (one reduction) against the C library's sin and cos.
//   bench_maths_trig --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <string>
#include <vector>

#include <tarsk/maths.hpp>

namespace {

constexpr std::size_t kCount = 1024;

std::vector<double> uniform(double lo, double hi, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> d(lo, hi);
  std::vector<double> v(kCount);
  for (double& x : v) x = d(rng);
  return v;
}

// Ranges: yaw over a few turns, steering angle, tyre-formula and slip
// arguments, and a wide range for the reduction's general path.
const std::vector<double>& angles() { static const auto v = uniform(-20.0, 20.0, 1); return v; }
// A yaw angle as a simulation sees it: slowly turning, the quadrant
// changing only now and then.
const std::vector<double>& sweep() {
  static const auto v = [] {
    std::vector<double> s(kCount);
    for (std::size_t i = 0; i < kCount; ++i) s[i] = -20.0 + 40.0 * static_cast<double>(i) / kCount;
    return s;
  }();
  return v;
}
const std::vector<double>& steering() { static const auto v = uniform(-0.5, 0.5, 2); return v; }
const std::vector<double>& slopes() { static const auto v = uniform(-10.0, 10.0, 3); return v; }
const std::vector<double>& wide() { static const auto v = uniform(-1e5, 1e5, 4); return v; }
const std::vector<double>& huge() { static const auto v = uniform(1e6, 1e300, 5); return v; }
const std::vector<double>& lateral() { static const auto v = uniform(-3.0, 3.0, 6); return v; }
const std::vector<double>& forward() { static const auto v = uniform(0.5, 25.0, 7); return v; }

void per_call(benchmark::State& state) {
  state.counters["per_call"] = benchmark::Counter(
      kCount, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void unary(benchmark::State& state, double (*f)(double), const std::vector<double>& xs) {
  for (auto _ : state) {
    double acc = 0.0;
    for (double x : xs) acc += f(x);
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

// Latency: each argument waits for the previous result (0 * result is 0,
// but the compiler must keep it: the result could be a NaN or infinite).
void unary_chained(benchmark::State& state, double (*f)(double), const std::vector<double>& xs) {
  for (auto _ : state) {
    double prev = 0.0;
    for (double x : xs) prev = f(x + 0.0 * prev);
    benchmark::DoNotOptimize(prev);
  }
  per_call(state);
}

void binary(benchmark::State& state, double (*f)(double, double)) {
  const std::vector<double>& ys = lateral();
  const std::vector<double>& xs = forward();
  for (auto _ : state) {
    double acc = 0.0;
    for (std::size_t i = 0; i < kCount; ++i) acc += f(ys[i], xs[i]);
    benchmark::DoNotOptimize(acc);
  }
  per_call(state);
}

double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tan(double x) { return std::tan(x); }
double c_atan(double x) { return std::atan(x); }
double c_atan2(double y, double x) { return std::atan2(y, x); }
double own_sincos(double x) {
  const tarsk::maths::SinCos sc = tarsk::maths::sincos(x);
  return sc.sin + sc.cos;
}
double c_sin_and_cos(double x) { return std::sin(x) + std::cos(x); }

struct Case {
  const char* name;
  double (*own)(double);
  double (*libc)(double);
  const std::vector<double>& (*args)();
};

const Case kCases[] = {
    {"sin_angle", tarsk::maths::sin, c_sin, angles},
    {"sin_sweep", tarsk::maths::sin, c_sin, sweep},
    {"sin_steer", tarsk::maths::sin, c_sin, steering},
    {"sin_wide", tarsk::maths::sin, c_sin, wide},
    {"sin_huge", tarsk::maths::sin, c_sin, huge},
    {"cos_angle", tarsk::maths::cos, c_cos, angles},
    {"cos_steer", tarsk::maths::cos, c_cos, steering},
    {"sin+cos_angle", own_sincos, c_sin_and_cos, angles},
    {"sin+cos_sweep", own_sincos, c_sin_and_cos, sweep},
    {"tan_steer", tarsk::maths::tan, c_tan, steering},
    {"tan_angle", tarsk::maths::tan, c_tan, angles},
    {"atan_slope", tarsk::maths::atan, c_atan, slopes},
};

}  // namespace

int main(int argc, char** argv) {
  for (const Case& c : kCases) {
    const std::string name = c.name;
    benchmark::RegisterBenchmark((name + "/own").c_str(),
                                 [c](benchmark::State& s) { unary(s, c.own, c.args()); });
    benchmark::RegisterBenchmark((name + "/libc").c_str(),
                                 [c](benchmark::State& s) { unary(s, c.libc, c.args()); });
    benchmark::RegisterBenchmark((name + "/own/latency").c_str(),
                                 [c](benchmark::State& s) { unary_chained(s, c.own, c.args()); });
    benchmark::RegisterBenchmark((name + "/libc/latency").c_str(),
                                 [c](benchmark::State& s) { unary_chained(s, c.libc, c.args()); });
  }
  benchmark::RegisterBenchmark("atan2_slip/own",
                               [](benchmark::State& s) { binary(s, tarsk::maths::atan2); });
  benchmark::RegisterBenchmark("atan2_slip/libc", [](benchmark::State& s) { binary(s, c_atan2); });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
