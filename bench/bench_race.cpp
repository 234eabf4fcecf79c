// Tracks and the batched race stepper: projection with and without the
// previous projection as a hint on a 1000-point track, 64- and 1080-beam
// scans (1080 beams also the old way, a grid walk per beam, side by side),
// building tracks of up to a million points, the crossing search on a long
// zig-zag, and one step of 1024 cars at L1 with and without the scan.
//
//   build/bench/bench_race --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include <tarsk/vectors.hpp>
#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/footprint_beams.hpp>
#include <tarsk/sim/fp_env.hpp>
#include <tarsk/vehicle_model.hpp>
#include <tarsk/race/polyline_crossing.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/sim/rng.hpp>

namespace {

using tarsk::race::Track;
using tarsk::race::TrackPoint;


// A 1000-point wobbly loop of about 200 m.
std::shared_ptr<const Track> thousand_points() {
  std::vector<TrackPoint> pts;
  for (int i = 0; i < 1000; ++i) {
    const double a = 2.0 * tarsk::kPi * i / 1000.0;
    const double r = 30.0 * (1.0 + 0.25 * std::cos(3.0 * a) + 0.08 * std::sin(5.0 * a));
    pts.push_back({r * std::cos(a), r * std::sin(a), 1.1, 1.1});
  }
  return std::make_shared<const Track>(pts);
}

// Positions of a car at 5 m/s sampled every 1 ms, wandering across the track.
std::vector<std::pair<double, double>> path(const Track& t) {
  std::vector<std::pair<double, double>> out;
  for (int k = 0; k < 40000; ++k) {
    const double s = 0.005 * k;
    const auto p = t.pose_at(s);
    const double off = 0.8 * std::sin(s * 0.7);
    out.emplace_back(p.x - std::sin(p.heading) * off, p.y + std::cos(p.heading) * off);
  }
  return out;
}

void BM_ProjectHinted(benchmark::State& state) {
  const auto track = thousand_points();
  const auto pts = path(*track);
  std::size_t k = 0;
  std::int64_t hint = track->project(pts[0].first, pts[0].second, 0.0, -1).segment;
  for (auto _ : state) {
    const auto p = track->project(pts[k].first, pts[k].second, 0.0, hint);
    hint = p.segment;
    benchmark::DoNotOptimize(p);
    if (++k == pts.size()) k = 0;
  }
}
BENCHMARK(BM_ProjectHinted);

void BM_ProjectFullSearch(benchmark::State& state) {
  const auto track = thousand_points();
  const auto pts = path(*track);
  std::size_t k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(track->project(pts[k].first, pts[k].second, 0.0, -1));
    if (++k == pts.size()) k = 0;
  }
}
BENCHMARK(BM_ProjectFullSearch);

void BM_Scan64(benchmark::State& state) {
  const auto track = thousand_points();
  const auto pts = path(*track);
  tarsk::race::RangeSensorSpec spec;
  spec.beams = 64;
  const tarsk::race::RangeSensor sensor(spec);
  tarsk::sim::Rng rng(1);
  std::vector<double> out(64);
  std::size_t k = 0;
  for (auto _ : state) {
    const double s = 0.005 * static_cast<double>(k);
    const double h = track->pose_at(s).heading;
    sensor.scan(*track, pts[k].first, pts[k].second, std::cos(h), std::sin(h), rng, out.data());
    benchmark::DoNotOptimize(out.data());
    k = (k + 97) % pts.size();
  }
}
BENCHMARK(BM_Scan64);

// A 1080-beam scan over 270 degrees (f1tenth_gym's default laser) out to
// max_range, as the sensor does it (the beams filled segment by segment)
// and as it did before (a walk through the track's grid for each beam).
void scan_1080(benchmark::State& state, bool per_beam) {
  const auto track = thousand_points();
  const auto pts = path(*track);
  tarsk::race::RangeSensorSpec spec;
  spec.beams = 1080;
  spec.max = static_cast<double>(state.range(0));
  const tarsk::race::RangeSensor sensor(spec);
  std::vector<double> bc(1080), bs(1080);
  for (std::size_t k = 0; k < 1080; ++k) {
    bc[k] = std::cos(sensor.beam_angle(k));
    bs[k] = std::sin(sensor.beam_angle(k));
  }
  // Poses along the path, heading along the track, made before the timing.
  struct Pose {
    double x, y, c, s;
  };
  std::vector<Pose> poses;
  for (std::size_t k = 0; k < pts.size(); k += 97) {
    const double h = track->pose_at(0.005 * static_cast<double>(k)).heading;
    poses.push_back({pts[k].first, pts[k].second, std::cos(h), std::sin(h)});
  }
  tarsk::sim::Rng rng(1);
  std::vector<double> out(1080);
  std::size_t k = 0;
  for (auto _ : state) {
    const Pose& p = poses[k];
    if (per_beam) {
      for (std::size_t b = 0; b < 1080; ++b) {
        out[b] = track->cast_ray(p.x, p.y, p.c * bc[b] - p.s * bs[b], p.s * bc[b] + p.c * bs[b],
                                 spec.max);
      }
    } else {
      sensor.scan(*track, p.x, p.y, p.c, p.s, rng, out.data());
    }
    benchmark::DoNotOptimize(out.data());
    if (++k == poses.size()) k = 0;
  }
}
void BM_Scan1080(benchmark::State& state) { scan_1080(state, false); }
void BM_Scan1080PerBeamGrid(benchmark::State& state) { scan_1080(state, true); }
BENCHMARK(BM_Scan1080)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Scan1080PerBeamGrid)->Arg(10)->Arg(30)->Unit(benchmark::kMicrosecond);

// One other car in a 1080-beam scan over 270 degrees: its footprint (a
// 1/10 car, 2 m ahead and 0.5 m aside) cut into the ranges by trying every
// beam (Arg 0) and by trying the beams near it (Arg 1), the same ranges.
void BM_FootprintBeams1080(benchmark::State& state) {
  tarsk::race::RangeSensorSpec spec;
  spec.beams = 1080;
  const tarsk::race::RangeSensor sensor(spec);
  std::vector<double> bc(1080), bs(1080);
  for (std::size_t k = 0; k < 1080; ++k) {
    bc[k] = std::cos(sensor.beam_angle(k));
    bs[k] = std::sin(sensor.beam_angle(k));
  }
  tarsk::race::BeamFan fan;
  fan.beams = 1080;
  fan.cos = bc.data();
  fan.sin = bs.data();
  fan.first_angle = sensor.beam_angle(0);
  fan.step = spec.fov / 1079.0;
  fan.max_range = spec.max;
  const tarsk::race::Footprint car{2.0, 0.5, std::cos(0.3), std::sin(0.3), 0.25, 0.1};
  const double c = std::cos(0.1), s = std::sin(0.1);
  std::vector<double> ranges(1080);
  for (auto _ : state) {
    std::fill(ranges.begin(), ranges.end(), spec.max);
    if (state.range(0) == 0) {
      for (std::size_t k = 0; k < 1080; ++k) {
        const double dx = (c * bc[k]) - (s * bs[k]);
        const double dy = (s * bc[k]) + (c * bs[k]);
        const double d = tarsk::race::ray_to_footprint(0.0, 0.0, dx, dy, car);
        if (d < ranges[k]) ranges[k] = d;
      }
    } else {
      tarsk::race::cut_by_footprint(fan, 0.0, 0.0, c, s, car, ranges.data());
    }
    benchmark::DoNotOptimize(ranges.data());
  }
}
BENCHMARK(BM_FootprintBeams1080)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Building a track (the check, the boundaries, the grid, the folds) from a
// circle of n points: O(n log n).
void BM_BuildCircle(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<TrackPoint> pts;
  for (std::size_t i = 0; i < n; ++i) {
    const double a = 2.0 * tarsk::kPi * static_cast<double>(i) / static_cast<double>(n);
    pts.push_back({1000.0 * std::cos(a), 1000.0 * std::sin(a), 1.0, 1.0});
  }
  for (auto _ : state) benchmark::DoNotOptimize(Track(pts).length());
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildCircle)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

// The crossing search on a zig-zag whose every segment spans the whole
// width (as a 2.2 MB file of one: 55 000 points), which a sweep over x
// that compares each segment with every one overlapping it takes
// quadratic time on.
void BM_FindCrossingZigZag(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  std::vector<double> xs, ys;
  for (std::size_t i = 0; i < n; ++i) {
    xs.push_back(i % 2 == 0 ? 0.0 : 100.0);
    ys.push_back(0.001 * static_cast<double>(i));
  }
  const double top = ys.back();
  for (auto [x, y] : {std::pair{200.0, top}, {200.0, -1.0}, {0.0, -1.0}}) {
    xs.push_back(x);
    ys.push_back(y);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(tarsk::race::find_crossing(xs.data(), ys.data(), xs.size()));
  }
}
BENCHMARK(BM_FindCrossingZigZag)->Arg(55000)->Unit(benchmark::kMillisecond);

// 1024 cars at L1 on the thousand-point track, started at random, and their
// buffers: what the batch-step benchmarks step.
struct Batch {
  static constexpr std::size_t n = 1024;
  tarsk::race::BatchEnv env;
  std::vector<float> obs;
  std::vector<double> actions, rewards;
  std::unique_ptr<bool[]> term{new bool[n]}, trunc{new bool[n]};

  static tarsk::race::RaceConfig config(std::size_t beams, std::uint32_t substeps) {
    tarsk::race::RaceConfig c;
    c.ranges.beams = beams;
    c.substeps = substeps;
    c.random_start = true;
    c.start_speed = 3.0;
    c.time_limit = 5.0;
    return c;
  }
  Batch(std::size_t beams, std::size_t threads, std::uint32_t substeps = 1)
      : env(thousand_points(), config(beams, substeps), n), actions(2 * n, 0.0), rewards(n) {
    env.set_threads(threads);
    obs.resize(n * env.obs_size());
    for (std::size_t i = 0; i < n; ++i) {
      env.seed(i, i);
      env.reset(i, nullptr, obs.data() + i * env.obs_size());
      actions[2 * i + 1] = 0.5;
    }
  }
  void step() {
    env.step_all(actions.data(), obs.data(), rewards.data(), term.get(), trunc.get(), true,
                 nullptr);
  }
};

void BM_BatchStepL1(benchmark::State& state) {
  const std::size_t n = Batch::n;
  Batch batch(static_cast<std::size_t>(state.range(0)), 1);
  for (auto _ : state) batch.step();
  state.counters["car_steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BatchStepL1)->Arg(0)->Arg(64)->Arg(1080)->Unit(benchmark::kMicrosecond);

// BM_BatchStepL1/0 with ten model steps per environment step (decisions at
// 100 Hz, the Python environments' default), per model step: the
// observation, projection, reward, laps and hash come once per ten steps.
void BM_BatchStepL1Decide100Hz(benchmark::State& state) {
  const std::size_t n = Batch::n;
  Batch batch(0, 1, 10);
  for (auto _ : state) batch.step();
  state.counters["model_steps_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * n * 10), benchmark::Counter::kIsRate);
  state.counters["per_1024_model_steps_us"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * 10.0,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::OneK::kIs1000);
}
BENCHMARK(BM_BatchStepL1Decide100Hz)->Unit(benchmark::kMicrosecond);

// The same 1024 cars' bare model steps (L1, RK4, 1 ms), no track, no observation: what
// BM_BatchStepL1/0 costs beyond the physics is its observation, projection, reward and laps.
void BM_BareStepL1(benchmark::State& state) {
  const std::size_t n = 1024;
  const tarsk::race::RaceConfig c;
  const auto model = tarsk::VehicleModel::create(c.tier, c.params, c.integrator);
  std::vector<tarsk::VehicleState> states(n);
  for (std::size_t i = 0; i < n; ++i) states[i].vel_body.x = 3.0 + (0.001 * static_cast<double>(i));
  const tarsk::DriveInput u{0.0, 0.5};
  const tarsk::sim::CanonicalFpEnv fp_env;
  for (auto _ : state) {
    for (auto& s : states) model->step(s, u, c.dt, nullptr);
    benchmark::DoNotOptimize(states.data());
  }
  state.counters["car_steps_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareStepL1)->Unit(benchmark::kMicrosecond);

// The same bare model steps on the states the batch's cars have after 300
// of its steps (speeds, slip and steer as the batch steps them; the L1
// tier's C library calls cost more there than on BM_BareStepL1's straight
// runs), put back every 300 steps: the physics of BM_BatchStepL1/0 alone.
void BM_BareStepL1BatchStates(benchmark::State& state) {
  Batch batch(0, 1);
  for (int k = 0; k < 300; ++k) batch.step();
  const tarsk::race::RaceConfig& c = batch.env.config();
  const auto model = tarsk::VehicleModel::create(c.tier, c.params, c.integrator);
  std::vector<tarsk::VehicleState> start(Batch::n);
  for (std::size_t i = 0; i < Batch::n; ++i) start[i] = batch.env.state(i);
  std::vector<tarsk::VehicleState> states = start;
  const tarsk::DriveInput u{0.0, 0.5};
  const tarsk::sim::CanonicalFpEnv fp_env;
  int k = 0;
  for (auto _ : state) {
    for (auto& s : states) model->step(s, u, c.dt, nullptr);
    benchmark::DoNotOptimize(states.data());
    if (++k == 300) {
      state.PauseTiming();
      states = start;
      k = 0;
      state.ResumeTiming();
    }
  }
  state.counters["car_steps_per_s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * Batch::n), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareStepL1BatchStates)->Unit(benchmark::kMicrosecond);

// BM_BatchStepL1 on one thread and on every hardware thread, side by side,
// timed by the wall clock; the CPU time is the whole process's (every
// thread's work, waiting included).
void BM_BatchStepL1Threads(benchmark::State& state) {
  Batch batch(static_cast<std::size_t>(state.range(1)),
              state.range(0) == 0 ? tarsk::race::hardware_threads() : 1);
  for (auto _ : state) batch.step();
  state.counters["threads"] = static_cast<double>(batch.env.threads());
}
BENCHMARK(BM_BatchStepL1Threads)
    ->Args({1, 0})->Args({0, 0})->Args({1, 1080})->Args({0, 1080})
    ->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
