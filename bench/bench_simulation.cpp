// Throughput and footprint of the lockstep simulation.
//
//   BM_Advance/<tier>/<agents>   agent-steps per second of the full advance
//                                (native step-steer policy, hash every step)
//   BM_Overhead/<tier>/<agents>  the simulation's own cost per agent-step:
//                                advance without hashing minus the model
//                                steps alone (median over batches); the
//                                L0 rows, with the cheapest model, resolve
//                                it best
//   BM_MemoryPerAgent/<tier>     heap bytes per agent (logging off), from a
//                                counting global operator new
//   BM_HashEach/<form>           1024 states' hashes, four side by side: the
//                                bytes by a counter's shift (0), as
//                                TrajectoryHash::update_each takes them (1)
//
// Run: build-sim/bench/bench_simulation --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include <time.h>

#include <tarsk/sim/fp_env.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/manoeuvres.hpp>
#include <tarsk/vehicle_model.hpp>

// ---- heap accounting ------------------------------------------------------------
// Every allocation carries its size in a 16-byte prefix (keeping the
// fundamental alignment), so live bytes can be tracked net of frees.

namespace {
std::atomic<std::int64_t> g_live_bytes{0};
constexpr std::size_t kPrefix = 16;

void* counted_alloc(std::size_t n) {
  void* raw = std::malloc(n + kPrefix);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  g_live_bytes.fetch_add(static_cast<std::int64_t>(n), std::memory_order_relaxed);
  return static_cast<char*>(raw) + kPrefix;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  void* raw = static_cast<char*>(p) - kPrefix;
  g_live_bytes.fetch_sub(static_cast<std::int64_t>(*static_cast<std::size_t*>(raw)),
                         std::memory_order_relaxed);
  std::free(raw);
}
}  // namespace

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }

namespace {

using tarsk::Tier;
using tarsk::sim::AgentSpec;
using tarsk::sim::Simulation;
using tarsk::sim::SimulationConfig;

AgentSpec step_steer_agent(Tier tier) {
  AgentSpec spec;
  spec.tier = tier;
  spec.initial_state.vel_body.x = 5.0;
  spec.policy = tarsk::sim::step_steer(tarsk::sim::StepSteerSpec{});
  return spec;
}

Simulation make_sim(Tier tier, std::size_t agents) {
  Simulation sim(SimulationConfig{});
  for (std::size_t i = 0; i < agents; ++i) sim.add_agent(step_steer_agent(tier));
  return sim;
}

// Advances per batch: enough agent-steps per batch that the loop's own
// bookkeeping is negligible, few enough that 10 000 agents stay quick.
std::int64_t batch_for(std::size_t agents) {
  return agents >= 10000 ? 1 : agents >= 100 ? 20 : 1000;
}

void BM_Advance(benchmark::State& state) {
  const auto tier = static_cast<Tier>(state.range(0));
  const auto agents = static_cast<std::size_t>(state.range(1));
  Simulation sim = make_sim(tier, agents);
  sim.run(10);  // past the first-step transients, into steady running
  const std::int64_t batch = batch_for(agents);
  while (state.KeepRunningBatch(batch)) {
    for (std::int64_t k = 0; k < batch; ++k) sim.advance();
  }
  benchmark::DoNotOptimize(sim.trajectory_hash());
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(agents));
  state.counters["ns_per_agent_step"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * static_cast<double>(agents),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The simulation's own cost per agent-step: everything an advance does
// beyond the model step and the state hash (the policy call, the
// pending-input bookkeeping, the agent indirection, the clock, the stride
// check). Measured by difference over the very same agents, models and
// memory:
//   advance_ns  one advance with hashing switched off (hash_stride 2^64-1:
//               only the stride check remains, which is overhead)
//   model_ns    the same models stepped directly on the same states
//   hash_ns     the state hash alone, for reference
//   overhead_ns advance_ns - model_ns
// Both loops run back to back in every batch on the thread's CPU clock (so
// time the thread spends descheduled does not count), and the reported
// figures are medians over batches, which keeps a preempted batch from
// swamping a difference of a few nanoseconds.
double thread_cpu_ns() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void BM_Overhead(benchmark::State& state) {
  const auto tier = static_cast<Tier>(state.range(0));
  const auto agents = static_cast<std::size_t>(state.range(1));
  SimulationConfig config;
  config.hash_stride = ~std::uint64_t{0};
  Simulation sim(config);
  for (std::size_t i = 0; i < agents; ++i) sim.add_agent(step_steer_agent(tier));
  sim.run(10);

  std::vector<tarsk::StepDiagnostics> diags(agents);
  std::vector<tarsk::DriveInput> inputs(agents);
  const tarsk::sim::Policy policy = tarsk::sim::step_steer(tarsk::sim::StepSteerSpec{});
  tarsk::sim::Rng rng(0);
  std::vector<tarsk::sim::TrajectoryHash> hashes(agents);
  const std::int64_t batch = batch_for(agents);
  const double per_batch = static_cast<double>(batch) * static_cast<double>(agents);

  std::vector<double> advance_ns, model_ns, hash_ns, overhead_ns;
  while (state.KeepRunningBatch(batch)) {
    state.PauseTiming();
    for (std::size_t i = 0; i < agents; ++i) inputs[i] = policy(sim.state(i), sim.time(), rng);
    state.ResumeTiming();

    double t0 = thread_cpu_ns();
    for (std::int64_t k = 0; k < batch; ++k) sim.advance();
    double t1 = thread_cpu_ns();
    const double advance = (t1 - t0) / per_batch;

    t0 = thread_cpu_ns();
    for (std::int64_t k = 0; k < batch; ++k) {
      for (std::size_t i = 0; i < agents; ++i) {
        sim.model(i).step(sim.state(i), inputs[i], sim.dt(), &diags[i]);
      }
    }
    t1 = thread_cpu_ns();
    const double model = (t1 - t0) / per_batch;

    t0 = thread_cpu_ns();
    for (std::int64_t k = 0; k < batch; ++k) {
      for (std::size_t i = 0; i < agents; ++i) hashes[i].update(sim.state(i));
    }
    t1 = thread_cpu_ns();

    advance_ns.push_back(advance);
    model_ns.push_back(model);
    hash_ns.push_back((t1 - t0) / per_batch);
    overhead_ns.push_back(advance - model);
  }
  benchmark::DoNotOptimize(hashes.data());

  state.counters["advance_ns"] = median(advance_ns);
  state.counters["model_ns"] = median(model_ns);
  state.counters["hash_ns"] = median(hash_ns);
  state.counters["overhead_ns"] = median(overhead_ns);
}

// Net heap bytes retained per agent after adding N agents (specs built and
// dropped in the loop, as a caller would), logging off. Includes the
// model, the policy's captured StepSteerSpec, the agent record and the amortised
// growth of the simulation's per-agent vectors.
void BM_MemoryPerAgent(benchmark::State& state) {
  const auto tier = static_cast<Tier>(state.range(0));
  constexpr std::size_t kAgents = 10000;
  double per_agent = 0.0;
  for (auto _ : state) {
    Simulation sim(SimulationConfig{});
    const std::int64_t before = g_live_bytes.load();
    for (std::size_t i = 0; i < kAgents; ++i) sim.add_agent(step_steer_agent(tier));
    const std::int64_t after = g_live_bytes.load();
    per_agent = static_cast<double>(after - before) / static_cast<double>(kAgents);
    benchmark::DoNotOptimize(sim.agent_count());
  }
  state.counters["bytes_per_agent"] = per_agent;
}

void tier_and_agent_args(benchmark::internal::Benchmark* b) {
  b->ArgNames({"tier", "agents"});
  for (int tier : {0, 1, 2}) {
    for (int agents : {1, 100, 10000}) b->Args({tier, agents});
  }
}

}  // namespace

// The floating-point environment guard every advance, run, run_for and
// replay holds, side by side with what it guards: one L1 and one L2 step
// called directly, and the same step with a guard around it. The guard's
// cost is the difference; the environment is already canonical, as in any
// ordinary process.
void BM_FpEnvGuard(benchmark::State& state) {
  for (auto _ : state) {
    const tarsk::sim::CanonicalFpEnv guard;
    benchmark::ClobberMemory();
  }
}

void BM_StepWithFpEnvGuard(benchmark::State& state) {
  const auto tier = static_cast<tarsk::Tier>(state.range(0));
  const bool guarded = state.range(1) != 0;
  const auto model = tarsk::VehicleModel::create(tier, tarsk::VehicleParams{});
  tarsk::VehicleState s;
  s.vel_body.x = 5.0;
  const tarsk::DriveInput u{0.05, 0.5};
  for (auto _ : state) {
    if (guarded) {
      const tarsk::sim::CanonicalFpEnv guard;
      model->step(s, u, 0.001, nullptr);
    } else {
      model->step(s, u, 0.001, nullptr);
    }
    benchmark::DoNotOptimize(s);
  }
  state.SetLabel(guarded ? "guarded" : "bare");
}

// 1024 L1 states' hashes (every state word fed, low byte first), four
// chains side by side as TrajectoryHash::update_each runs them (Arg 1),
// beside the same four chains taking each byte by a shift by its counter
// (Arg 0, the form before). Both give the same values (checked once).
void BM_HashEach(benchmark::State& state) {
  using tarsk::sim::TrajectoryHash;
  constexpr std::size_t n = 1024;
  std::vector<tarsk::VehicleState> states(n);
  for (std::size_t i = 0; i < n; ++i) {  // the fields an L1 car moves, all different
    const double k = static_cast<double>(i);
    tarsk::VehicleState& v = states[i];
    v.pos.x = 3.1 + (0.37 * k);
    v.pos.y = -1.7 + (0.11 * k);
    v.yaw = 0.001 * k;
    v.vel_body.x = 4.0 + (0.013 * k);
    v.vel_body.y = 0.02 - (0.0001 * k);
    v.rates.z = 0.3 + (0.0007 * k);
    v.steer = 0.05 - (0.00003 * k);
  }
  const auto counter_shift = [&](std::uint64_t* h) {
    for (std::size_t k = 0; k < n; k += 4) {
      std::uint64_t words[4][28];  // the four states' words, as update_each takes them
      for (std::size_t j = 0; j < 4; ++j) {
        std::uint64_t* out = words[j];
        TrajectoryHash::for_each_word(states[k + j], [&out](std::uint64_t word) { *out++ = word; });
      }
      std::uint64_t h0 = h[k], h1 = h[k + 1], h2 = h[k + 2], h3 = h[k + 3];
      for (std::size_t w = 0; w < 28; ++w) {
        const std::uint64_t w0 = words[0][w], w1 = words[1][w], w2 = words[2][w],
                            w3 = words[3][w];
        if ((w0 | w1 | w2 | w3) == 0) {
          h0 *= TrajectoryHash::kPrime8;
          h1 *= TrajectoryHash::kPrime8;
          h2 *= TrajectoryHash::kPrime8;
          h3 *= TrajectoryHash::kPrime8;
          continue;
        }
        for (int b = 0; b < 64; b += 8) {
          h0 = (h0 ^ ((w0 >> b) & 0xFFu)) * TrajectoryHash::kPrime;
          h1 = (h1 ^ ((w1 >> b) & 0xFFu)) * TrajectoryHash::kPrime;
          h2 = (h2 ^ ((w2 >> b) & 0xFFu)) * TrajectoryHash::kPrime;
          h3 = (h3 ^ ((w3 >> b) & 0xFFu)) * TrajectoryHash::kPrime;
        }
      }
      h[k] = h0;
      h[k + 1] = h1;
      h[k + 2] = h2;
      h[k + 3] = h3;
    }
  };
  std::vector<TrajectoryHash> hashes(n);
  std::vector<TrajectoryHash*> hp(n);
  std::vector<const tarsk::VehicleState*> sp(n);
  for (std::size_t i = 0; i < n; ++i) {
    hp[i] = &hashes[i];
    sp[i] = &states[i];
  }
  std::vector<std::uint64_t> raw(n, TrajectoryHash::kOffsetBasis);
  TrajectoryHash::update_each(hp.data(), sp.data(), n);
  counter_shift(raw.data());
  for (std::size_t i = 0; i < n; ++i) {
    if (hashes[i].value() != raw[i]) state.SkipWithError("the two forms differ");
  }
  for (auto _ : state) {
    if (state.range(0) == 0) {
      counter_shift(raw.data());
      benchmark::DoNotOptimize(raw.data());
    } else {
      TrajectoryHash::update_each(hp.data(), sp.data(), n);
      benchmark::DoNotOptimize(hashes.data());
    }
  }
}

BENCHMARK(BM_FpEnvGuard);
BENCHMARK(BM_HashEach)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StepWithFpEnvGuard)->ArgNames({"tier", "guard"})->ArgsProduct({{1, 2}, {0, 1}});
BENCHMARK(BM_Advance)->Apply(tier_and_agent_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Overhead)->Apply(tier_and_agent_args)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemoryPerAgent)->ArgName("tier")->DenseRange(0, 2)->Iterations(3)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
