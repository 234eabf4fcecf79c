// Time per model step, per tier and integrator, with and without a
// diagnostics record, each beside a "maths floor": the C library calls one
// step of that tier cannot avoid (same functions, same counts, realistic
// varying arguments) and nothing else. The ratio step / floor is printed
// at the end of the run, so both come from the same machine state. On a
// busy machine run it as
//   bench_models --benchmark_repetitions=5 --benchmark_enable_random_interleaving=true
// so that step and floor sample the same conditions.
//
// The double-track tier also gets a naive floor: every call of a literal
// reading, evaluated afresh in each of the two force passes of a
// derivative, with seven pow per wheel. The tier evaluates the calls that
// do not depend on the wheel loads once per derivative and shares pow
// results down to two per wheel and pass plus one per axle.

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

#include "fastest_reporter.hpp"

namespace {

using tarsk::DriveInput;
using tarsk::Integrator;
using tarsk::StepDiagnostics;
using tarsk::Tier;
using tarsk::VehicleModel;
using tarsk::VehicleParams;
using tarsk::VehicleState;

constexpr benchmark::IterationCount kBatch = 64;
constexpr double kDt = 0.001;  // [s]

// ---------------------------------------------------------------- steps

// The conformance manoeuvre's steady part: 5 m/s held, 0.1 rad left steer,
// so the car circles for as long as the benchmark runs and every step takes
// the branches of a car cornering at about 7 m/s^2.
void step_benchmark(benchmark::State& state, Tier tier, Integrator integ, bool diagnostics,
                    int libm_calls) {
  const auto model = VehicleModel::create(tier, VehicleParams{}, integ);
  VehicleState s;
  s.vel_body.x = 5.0;
  for (double& w : s.omega_w) w = 100.0;
  StepDiagnostics d;
  StepDiagnostics* out = diagnostics ? &d : nullptr;
  while (state.KeepRunningBatch(kBatch)) {
    for (benchmark::IterationCount n = 0; n < kBatch; ++n) {
      DriveInput u;
      u.steer_cmd = 0.1;
      u.accel_cmd = (5.0 - s.vel_body.x) * 4.0;
      model->step(s, u, kDt, out);
    }
    benchmark::DoNotOptimize(s);
    benchmark::DoNotOptimize(d);
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["libm_calls"] = libm_calls;
}

// ---------------------------------------------------------------- floors

// Argument pools, filled once with a fixed generator so every run sees the
// same values: small angles, headings, patch velocities, loads near the
// static per-wheel load, load ratios, normalised demands.
struct Pools {
  static constexpr std::size_t kSize = 4096;
  static constexpr std::size_t kMask = kSize - 1;
  std::array<double, kSize> angle{};    // [-0.3, 0.3] rad
  std::array<double, kSize> heading{};  // [-3, 3] rad
  std::array<double, kSize> lateral{};  // [-1, 1] m/s
  std::array<double, kSize> forward{};  // [0.5, 6] m/s
  std::array<double, kSize> load{};     // [4, 14] N
  std::array<double, kSize> ratio{};    // [0.5, 1.5]
  std::array<double, kSize> slip{};     // [-3, 3], B times a slip angle
  std::array<double, kSize> tanh_arg{}; // [-12, 12], vx / v_eps

  Pools() {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    auto uniform = [&x](double lo, double hi) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      return lo + (hi - lo) * (static_cast<double>(x >> 11) * 0x1.0p-53);
    };
    for (std::size_t i = 0; i < kSize; ++i) {
      angle[i] = uniform(-0.3, 0.3);
      heading[i] = uniform(-3.0, 3.0);
      lateral[i] = uniform(-1.0, 1.0);
      forward[i] = uniform(0.5, 6.0);
      load[i] = uniform(4.0, 14.0);
      ratio[i] = uniform(0.5, 1.5);
      slip[i] = uniform(-3.0, 3.0);
      tanh_arg[i] = uniform(-12.0, 12.0);
    }
  }
};

const Pools& pools() {
  static const Pools p;
  return p;
}

template <class T>
inline void keep(T v) {
  benchmark::DoNotOptimize(v);
}

// Kinematic tier: tan, atan2, cos of the sideslip and the planar speed per
// step; sin and cos of the course angle per derivative; sin of the
// sideslip and the yaw wrap (sin, cos, atan2) at the write-back.
int l0_calls(int derivs) { return 4 + 2 * derivs + 4; }

void l0_floor(benchmark::State& state, int derivs) {
  const Pools& p = pools();
  std::size_t k = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (benchmark::IterationCount n = 0; n < kBatch; ++n) {
      const std::size_t i = (k++) & Pools::kMask;
      keep(std::tan(p.angle[i]));
      keep(std::atan2(p.angle[i], 0.32));
      keep(std::cos(p.angle[(i + 1) & Pools::kMask]));
      keep(std::hypot(p.forward[i], p.lateral[i]));
      for (int j = 0; j < derivs; ++j) {
        const double a = p.heading[(i + j) & Pools::kMask];
        keep(std::cos(a));
        keep(std::sin(a));
      }
      keep(std::sin(p.angle[(i + 2) & Pools::kMask]));
      const double yaw = p.heading[(i + 7) & Pools::kMask];
      keep(std::atan2(std::sin(yaw), std::cos(yaw)));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["libm_calls"] = l0_calls(derivs);
}

// Bicycle tier: sin and cos of the steer angle per step; per derivative
// two slip-angle atan2, the rolling-resistance tanh and sin, cos of the
// heading; the yaw wrap at the write-back.
int l1_calls(int derivs) { return 2 + 5 * derivs + 3; }

void l1_floor(benchmark::State& state, int derivs) {
  const Pools& p = pools();
  std::size_t k = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (benchmark::IterationCount n = 0; n < kBatch; ++n) {
      const std::size_t i = (k++) & Pools::kMask;
      keep(std::cos(p.angle[i]));
      keep(std::sin(p.angle[i]));
      for (int j = 0; j < derivs; ++j) {
        const std::size_t m = (i + 3 * j) & Pools::kMask;
        keep(std::atan2(p.lateral[m], p.forward[m]));
        keep(std::atan2(p.lateral[(m + 1) & Pools::kMask], p.forward[m]));
        keep(std::tanh(p.tanh_arg[m]));
        keep(std::cos(p.heading[m]));
        keep(std::sin(p.heading[m]));
      }
      const double yaw = p.heading[(i + 7) & Pools::kMask];
      keep(std::atan2(std::sin(yaw), std::cos(yaw)));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["libm_calls"] = l1_calls(derivs);
}

// Double-track tier, per derivative: sin and cos of the heading, then two
// force evaluations on the same state. Each evaluation needs sin and cos of
// the steer angle, the rolling-resistance tanh, four ellipse hypot calls
// (the rear-wheel-drive open differential re-spends nothing while neither
// wheel is cut back) and per wheel the kinematic atan2, the two atan and
// the sin of the tyre's shape, and its pow calls. Plus the sag square root
// and the yaw wrap per step.
//
// Naive: everything per evaluation, seven pow per wheel (two per peak
// force, two more for the lateral force's own peak, one for the slip
// stiffness). Shared, as the tier does it: the load-independent calls
// once per derivative (steer sin/cos, tanh, atan2, the shape),
// pow(fz_nom, k_mu) per axle once per step, and per evaluation and wheel
// only pow(fz, 1 - k_mu) and pow(fz / fz_nom, 1 - k_mu).
constexpr int kHypotPerEval = 4;
int l2_calls(int derivs, bool shared) {
  const int per_derivative = shared ? 2 + (2 + 1 + 4 * 4) + 2 * (kHypotPerEval + 4 * 2)
                                    : 2 + 2 * (2 + 1 + kHypotPerEval + 4 * (4 + 7));
  const int per_step = shared ? 1 + 2 : 1;  // sag sqrt; shared: the nominal pows
  return per_step + derivs * per_derivative + 3;
}

void l2_floor(benchmark::State& state, int derivs, bool shared) {
  const Pools& p = pools();
  constexpr double kFzNom = 8.5813;  // static per-wheel load of the default car [N]
  constexpr double kExp = 0.85;      // 1 - k_mu
  // The load-independent calls of one evaluation.
  auto kinematic_calls = [&p](std::size_t m) {
    keep(std::cos(p.angle[m]));
    keep(std::sin(p.angle[m]));
    keep(std::tanh(p.tanh_arg[m]));
    for (int w = 0; w < 4; ++w) {
      const std::size_t q = (m + w) & Pools::kMask;
      keep(std::atan2(p.lateral[q], p.forward[q]));
      const double bx = p.slip[q];
      keep(std::atan(bx));
      keep(std::atan(bx * 0.9));
      keep(std::sin(p.angle[q] * 5.0));
    }
  };
  // The load-dependent calls of one evaluation.
  auto load_calls = [&p](std::size_t m, int pows_per_wheel) {
    for (int h = 0; h < kHypotPerEval; ++h) {
      keep(std::hypot(p.ratio[(m + h) & Pools::kMask], p.angle[(m + h) & Pools::kMask]));
    }
    for (int w = 0; w < 4; ++w) {
      const std::size_t q = (m + w) & Pools::kMask;
      for (int r = 0; r < pows_per_wheel; ++r) {
        switch (r % 3) {
          case 0: keep(std::pow(p.load[q], kExp)); break;
          case 1: keep(std::pow(p.ratio[q], kExp)); break;
          default: keep(std::pow(kFzNom, 0.15)); break;
        }
      }
    }
  };
  std::size_t k = 0;
  while (state.KeepRunningBatch(kBatch)) {
    for (benchmark::IterationCount n = 0; n < kBatch; ++n) {
      const std::size_t i = (k++) & Pools::kMask;
      keep(std::sqrt(158.0 - p.load[i]));
      if (shared) {
        keep(std::pow(kFzNom + p.ratio[i], 0.15));
        keep(std::pow(kFzNom * 1.1 + p.ratio[i], 0.15));
      }
      for (int j = 0; j < derivs; ++j) {
        const std::size_t m0 = (i + 17 * j) & Pools::kMask;
        keep(std::cos(p.heading[m0]));
        keep(std::sin(p.heading[m0]));
        if (shared) kinematic_calls(m0);
        for (int pass = 0; pass < 2; ++pass) {
          const std::size_t m = (m0 + 5 * pass) & Pools::kMask;
          if (!shared) kinematic_calls(m);
          load_calls(m, shared ? 2 : 7);
        }
      }
      const double yaw = p.heading[(i + 7) & Pools::kMask];
      keep(std::atan2(std::sin(yaw), std::cos(yaw)));
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["libm_calls"] = l2_calls(derivs, shared);
}

// ---------------------------------------------------------------- ratios

// Step benchmarks in registration order, for the ratio table.
std::vector<std::string>& step_names() {
  static std::vector<std::string> names;
  return names;
}

// Console output as usual, and at the end a table of each step's time over
// its floor, each side its fastest repetition.
class RatioReporter : public FastestReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\n%-28s %12s %12s %8s\n", "step", "step [ns]", "floor [ns]", "ratio");
    for (const std::string& name : step_names()) {
      const double* step = fastest(name);
      if (step == nullptr) continue;  // filtered out
      const std::string base = name.substr(0, name.rfind("/step"));
      for (const char* floor : {"/floor", "/floor_naive"}) {
        const double* f = fastest(base + floor);
        if (f == nullptr) continue;
        std::printf("%-28s %12.1f %12.1f %8.3f  (over %s)\n", base.c_str(), *step, *f, *step / *f,
                    floor + 1);
      }
    }
  }
};

void register_all() {
  struct Scheme {
    Integrator integ;
    const char* name;
    int derivs_l0;  // derivative evaluations per step
    int derivs_l1;  // without diagnostics; the record adds one
    int derivs_l2;  // the final evaluation included
  };
  const Scheme schemes[] = {{Integrator::kRK4, "rk4", 4, 4, 5},
                            {Integrator::kSemiImplicitEuler, "sie", 2, 2, 3}};
  for (const Scheme& sc : schemes) {
    for (bool diag : {false, true}) {
      const std::string tail = std::string("/") + sc.name + (diag ? "/diag" : "/nodiag");
      const int d1 = sc.derivs_l1 + (diag ? 1 : 0);
      for (const char* tier : {"L0", "L1", "L2"}) step_names().push_back(tier + tail + "/step");

      benchmark::RegisterBenchmark(("L0" + tail + "/step").c_str(), step_benchmark,
                                   Tier::L0_Kinematic, sc.integ, diag, l0_calls(sc.derivs_l0));
      benchmark::RegisterBenchmark(("L0" + tail + "/floor").c_str(), l0_floor, sc.derivs_l0);

      benchmark::RegisterBenchmark(("L1" + tail + "/step").c_str(), step_benchmark,
                                   Tier::L1_Bicycle, sc.integ, diag, l1_calls(d1));
      benchmark::RegisterBenchmark(("L1" + tail + "/floor").c_str(), l1_floor, d1);

      benchmark::RegisterBenchmark(("L2" + tail + "/step").c_str(), step_benchmark,
                                   Tier::L2_DoubleTrack, sc.integ, diag, l2_calls(sc.derivs_l2, true));
      benchmark::RegisterBenchmark(("L2" + tail + "/floor").c_str(), l2_floor, sc.derivs_l2, true);
      benchmark::RegisterBenchmark(("L2" + tail + "/floor_naive").c_str(), l2_floor,
                                   sc.derivs_l2, false);
    }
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
