#include <tarsk/race/batch_env.hpp>

#include <algorithm>
#include <cmath>

#include <tarsk/libm.hpp>
#include <tarsk/sim/fp_env.hpp>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarsk::race {

namespace {

constexpr std::size_t kChunk = 64;  // cars a part takes at a time

const Track& checked(const std::shared_ptr<const Track>& track) {
  if (!track) throw std::invalid_argument("race: no track");
  return *track;
}

std::string num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

// The configuration's checks, made before the fleet is built; then the
// fleet of independent episodes: substeps model steps per environment step,
// no diagnostics, every state hashed when hash_states is on.
sim::FleetConfig fleet_config(const RaceConfig& config, std::size_t cars) {
  if (cars < 1) throw std::invalid_argument("race: at least one car");
  if (!(config.dt > 0.0) || !std::isfinite(config.dt)) {
    throw std::invalid_argument("race: dt must be positive and finite");
  }
  if (config.substeps < 1) throw std::invalid_argument("race: substeps must be at least 1");
  if (!(config.time_limit >= 0.0) || !std::isfinite(config.time_limit)) {
    throw std::invalid_argument("race: time_limit must be non-negative and finite");
  }
  for (double d : config.preview) {
    if (!std::isfinite(d)) throw std::invalid_argument("race: preview distances must be finite");
  }
  if (config.action_delay > 1000000u) {
    throw std::invalid_argument("race: action_delay must be at most 1000000 steps");
  }
  if (!(config.speed_gain > 0.0) || !std::isfinite(config.speed_gain)) {
    throw std::invalid_argument("race: speed_gain must be positive and finite");
  }
  if (config.action_mode != ActionMode::kAccel && config.action_mode != ActionMode::kSpeed) {
    throw std::invalid_argument("race: unknown action_mode");
  }
  if (!(config.accel_scale >= 0.0) || !std::isfinite(config.accel_scale) ||
      !(config.brake_scale >= 0.0) || !std::isfinite(config.brake_scale)) {
    throw std::invalid_argument("race: accel_scale and brake_scale must be finite and >= 0");
  }
  const std::pair<const char*, double> weights[] = {
      {"reward progress", config.reward.progress},
      {"reward time", config.reward.time},
      {"reward off_track", config.reward.off_track},
      {"reward collision", config.reward.collision},
      {"reward action_rate", config.reward.action_rate},
      {"reward slip", config.reward.slip},
      {"start_speed", config.start_speed}};
  for (const auto& [name, value] : weights) {
    if (!std::isfinite(value)) throw std::invalid_argument(std::string("race: ") + name + " must be finite");
  }
  if (!(config.footprint_length > 0.0) || !(config.footprint_width > 0.0) ||
      !std::isfinite(config.footprint_length) || !std::isfinite(config.footprint_width)) {
    throw std::invalid_argument("race: the footprint must have positive finite sides");
  }
  sim::FleetConfig fleet;
  fleet.dt = config.dt;
  fleet.substeps = config.substeps;
  fleet.hash_stride = config.hash_states ? 1 : 0;
  fleet.diagnostics = false;
  return fleet;
}

}  // namespace

ActionScale action_scale(const RaceConfig& config) {
  return ActionScale{config.accel_scale > 0.0 ? config.accel_scale : config.params.accel_max,
                     config.brake_scale > 0.0 ? config.brake_scale : config.params.decel_max};
}

BatchEnv::BatchEnv(std::shared_ptr<const Track> track, const RaceConfig& config, std::size_t cars)
    : track_(std::move(track)),
      config_(config),
      observation_(checked(track_), config),
      fleet_(fleet_config(config_, cars)) {
  const sim::CanonicalFpEnv fp_env;
  // One model for every car: they share it through the fleet.
  fleet_.add_car(VehicleModel::create(config_.tier, config_.params, config_.integrator),
                 VehicleState{});
  for (std::size_t i = 1; i < cars; ++i) fleet_.add_car_like(0, VehicleState{});
  const LapTimer timer(track_->length(), config_.sectors);
  cars_.reserve(cars);
  for (std::size_t i = 0; i < cars; ++i) {
    cars_.emplace_back(timer);
    cars_.back().delayed.assign(config_.action_delay, DriveInput{});
  }
  step_duration_ = static_cast<double>(config_.substeps) * config_.dt;
  if (config_.time_limit > 0.0) {
    // A limit beyond 2^64 steps saturates: no episode is that long.
    const double n = std::ceil(config_.time_limit / step_duration_);
    max_steps_ = n >= 18446744073709551616.0 ? std::numeric_limits<std::uint64_t>::max()
                                              : static_cast<std::uint64_t>(n);
    if (max_steps_ < 1) max_steps_ = 1;
  }
  obs_size_ = observation_.size();
  sees_others_ = config_.shared_world &&
                 ((config_.opponents > 0 && (config_.obs_terms & kObsOpponents) != 0u) ||
                  (config_.ranges_see_cars && config_.ranges.beams > 0 &&
                   (config_.obs_terms & kObsRanges) != 0u));
  others_.assign(cars, OtherCar{});
  touched_.assign(cars, 0);
  stepped_.assign(cars, 0);
  chunks_ = std::make_unique<Chunks[]>(1);
}

double BatchEnv::action_low(std::size_t k) const {
  if (config_.normalise_actions) return -1.0;
  if (k == 0) return -config_.params.steer_max;
  return config_.action_mode == ActionMode::kSpeed ? 0.0 : -action_scale(config_).brake;
}

double BatchEnv::action_high(std::size_t k) const {
  if (config_.normalise_actions) return 1.0;
  if (k == 0) return config_.params.steer_max;
  return config_.action_mode == ActionMode::kSpeed ? config_.params.v_max : action_scale(config_).accel;
}

void BatchEnv::seed(std::size_t i, std::uint64_t master) {
  cars_[i].master_seed = master;
  cars_[i].sensor_rng = sim::Rng(sim::derive_seed(master, 0));
  cars_[i].start_rng = sim::Rng(sim::derive_seed(master, 1));
}

std::string BatchEnv::check_pose(const StartPose& pose) const {
  const sim::CanonicalFpEnv fp_env;
  if (!std::isfinite(pose.x) || !std::isfinite(pose.y) || !std::isfinite(pose.yaw) ||
      !std::isfinite(pose.speed)) {
    return "the pose must be finite, got x=" + num(pose.x) + " y=" + num(pose.y) +
           " yaw=" + num(pose.yaw) + " speed=" + num(pose.speed);
  }
  if (!std::isnan(pose.progress) &&
      !(pose.progress > -track_->length() && pose.progress < track_->length())) {
    return "the start progress must lie within one track length of the line, got " +
           num(pose.progress) + " m on a track of " + num(track_->length()) + " m";
  }
  const Projection p = track_->project(pose.x, pose.y, pose.yaw, -1);
  if (!p.inside) {
    return "the pose (" + num(pose.x) + ", " + num(pose.y) +
           ") is outside the track (lateral offset " + num(p.lateral) + " m, half widths " +
           num(p.half_width_right) + " m right, " + num(p.half_width_left) + " m left)";
  }
  return {};
}

void BatchEnv::reset(std::size_t i, const StartPose* pose, float* obs) {
  const sim::CanonicalFpEnv fp_env;
  reset_car(i, pose);
  refresh_others();
  observe(i, obs, observation_);
}

void BatchEnv::reset_cars(const StartPose* const* poses, float* obs) {
  const sim::CanonicalFpEnv fp_env;
  // Every car first, then every observation: each sees the others at their start.
  for (std::size_t i = 0; i < cars_.size(); ++i) reset_car(i, poses ? poses[i] : nullptr);
  refresh_others();
  for (std::size_t i = 0; i < cars_.size(); ++i) observe(i, obs + (i * obs_size_), observation_);
}

void BatchEnv::refresh_others() {
  if (!sees_others_) return;
  for (std::size_t i = 0; i < cars_.size(); ++i) {
    const VehicleState& s = fleet_.state(i);
    others_[i] = OtherCar{s.pos.x, s.pos.y, s.yaw, s.vel_body.x,
                          !cars_[i].done && finite_state(s)};
  }
}

void BatchEnv::observe(std::size_t i, float* obs, Observation& view) {
  Car& car = cars_[i];
  view.write(*track_, fleet_.state(i), car.proj, car.sensor_rng, obs,
             sees_others_ ? std::span<const OtherCar>(others_) : std::span<const OtherCar>(), i);
}

void BatchEnv::reset_car(std::size_t i, const StartPose* pose) {
  Car& car = cars_[i];
  StartPose start;
  if (pose != nullptr) {
    start = *pose;
  } else {
    const double s0 = config_.random_start ? car.start_rng.uniform(0.0, track_->length()) : 0.0;
    const TrackPose tp = track_->pose_at(s0);
    double lateral = 0.0;
    if (config_.random_start) {
      const Projection at = track_->project(tp.x, tp.y, 0.0, -1);
      lateral = car.start_rng.uniform(-0.5 * at.half_width_right, 0.5 * at.half_width_left);
    }
    const maths::SinCos h = libm::sincos(tp.heading);
    start.x = tp.x - (h.sin * lateral);
    start.y = tp.y + (h.cos * lateral);
    start.yaw = tp.heading;
    start.speed = config_.start_speed;
  }
  VehicleState st;
  st.pos.x = start.x;
  st.pos.y = start.y;
  st.yaw = start.yaw;
  st.vel_body.x = start.speed;
  for (double& w : st.omega_w) w = start.speed / config_.params.wheel_radius;
  fleet_.restart(i, st);
  car.proj = track_->project(st.pos.x, st.pos.y, st.yaw, -1);
  const double progress = std::isfinite(start.progress) ? start.progress : car.proj.s;
  car.lap.reset(progress, 0.0, car.proj.inside);
  if (recording_) record_start(i, progress);
  car.last_a0 = 0.0;
  car.last_a1 = 0.0;
  std::fill(car.delayed.begin(), car.delayed.end(), DriveInput{});
  car.delay_head = 0;
  car.done = false;
  car.contact = false;
  if (config_.hash_states) fleet_.hash_state(i);
}

DriveInput BatchEnv::command(std::size_t i, double a0, double a1) const {
  const VehicleParams& p = config_.params;
  const ActionScale scale = action_scale(config_);
  const double steer = config_.normalise_actions ? a0 * p.steer_max : a0;
  if (config_.action_mode == ActionMode::kSpeed) {
    // The native speed controller: proportional, within the accel bounds.
    const double target = config_.normalise_actions ? ((a1 + 1.0) * 0.5) * p.v_max : a1;
    const double a = config_.speed_gain * (target - fleet_.state(i).vel_body.x);
    return DriveInput{steer, a < -scale.brake ? -scale.brake : (a > scale.accel ? scale.accel : a)};
  }
  if (!config_.normalise_actions) return DriveInput{a0, a1};
  return DriveInput{steer, a1 >= 0.0 ? a1 * scale.accel : a1 * scale.brake};
}

DriveInput BatchEnv::take_command(std::size_t i, double a0, double a1) {
  Car& car = cars_[i];
  DriveInput u = command(i, a0, a1);
  if (!car.delayed.empty()) {  // the command decided action_delay steps ago takes effect
    std::swap(u, car.delayed[car.delay_head]);
    car.delay_head = (car.delay_head + 1) % car.delayed.size();
  }
  if (recording_) car.current.commands.push_back(u);
  return u;
}

StepOutcome BatchEnv::settle(std::size_t i, double a0, double a1) {
  Car& car = cars_[i];
  const VehicleState& state = fleet_.state(i);
  const std::uint64_t steps = fleet_.steps(i);
  const bool finite = finite_state(state);
  double progress = 0.0;
  if (finite) {
    car.proj = track_->project(state.pos.x, state.pos.y, state.yaw, car.proj.segment);
    progress = car.lap.update(car.proj.s, static_cast<double>(steps) * step_duration_,
                              car.proj.inside);
  }
  const bool off = !finite || !car.proj.inside;
  StepOutcome out;
  out.reward = (config_.reward.progress * progress) - (config_.reward.time * step_duration_);
  if (config_.reward.action_rate != 0.0) {
    const double d0 = a0 - car.last_a0;
    const double d1 = a1 - car.last_a1;
    out.reward -= config_.reward.action_rate * ((d0 * d0) + (d1 * d1));
  }
  if (config_.reward.slip != 0.0 && finite) {
    const double beta = libm::atan2(state.vel_body.y, std::fabs(state.vel_body.x));
    out.reward -= config_.reward.slip * std::fabs(beta);
  }
  car.last_a0 = a0;
  car.last_a1 = a1;
  if (off) out.reward -= config_.reward.off_track;
  out.terminated = off;
  out.truncated = !off && max_steps_ > 0 && steps >= max_steps_;
  car.done = out.terminated || out.truncated;
  car.current.ended = car.done;
  car.contact = false;
  return out;
}

void BatchEnv::record_start(std::size_t i, double progress) {
  Car& car = cars_[i];
  if (!car.current.commands.empty()) std::swap(car.previous, car.current);
  car.current.start = fleet_.state(i);
  car.current.start_progress = progress;
  car.current.seed = car.master_seed;
  car.current.commands.clear();
  car.current.ended = false;
}

void BatchEnv::set_recording(bool on) {
  recording_ = on;
  if (on) return;
  for (Car& car : cars_) {
    car.current = EpisodeRecord{};
    car.previous = EpisodeRecord{};
  }
}

StepOutcome BatchEnv::step(std::size_t i, double a0, double a1, float* obs) {
  const sim::CanonicalFpEnv fp_env;
  fleet_.step(i, take_command(i, a0, a1));
  const StepOutcome out = settle(i, a0, a1);
  refresh_others();
  observe(i, obs, observation_);
  return out;
}

bool BatchEnv::footprints_overlap(std::size_t i, std::size_t j) const {
  const VehicleState& a = fleet_.state(i);
  const VehicleState& b = fleet_.state(j);
  const double hl = config_.footprint_length * 0.5;
  const double hw = config_.footprint_width * 0.5;
  const double dx = b.pos.x - a.pos.x;
  const double dy = b.pos.y - a.pos.y;
  const double reach = 2.0 * ((hl * hl) + (hw * hw));
  if ((dx * dx) + (dy * dy) > 2.0 * reach) return false;
  // sincos: the bits of sin and cos, from one argument reduction each.
  const auto [sa, ca] = libm::sincos(a.yaw);
  const auto [sb, cb] = libm::sincos(b.yaw);
  // Separating axis test over the two rectangles' four edge normals.
  const double axes[4][2] = {{ca, sa}, {-sa, ca}, {cb, sb}, {-sb, cb}};
  for (const auto& ax : axes) {
    const double centre = std::fabs((dx * ax[0]) + (dy * ax[1]));
    const double ra = (hl * std::fabs((ca * ax[0]) + (sa * ax[1]))) +
                      (hw * std::fabs((-sa * ax[0]) + (ca * ax[1])));
    const double rb = (hl * std::fabs((cb * ax[0]) + (sb * ax[1]))) +
                      (hw * std::fabs((-sb * ax[0]) + (cb * ax[1])));
    if (centre > ra + rb) return false;
  }
  return true;
}

void BatchEnv::step_range(const StepJob& job, std::size_t begin, std::size_t end,
                          Observation& view) {
  if (job.observing) {  // the second pass: every car has moved
    for (std::size_t i = begin; i < end; ++i) {
      if (touched_[i]) observe(i, job.obs + (i * obs_size_), view);
    }
    return;
  }
  // A few cars at a time: their commands, then their model steps and
  // hashes together (the fleet hashes them side by side), then the rest of
  // their steps. Cars are independent, so this is car by car's result.
  constexpr std::size_t kBlock = 4;
  for (std::size_t b = begin; b < end; b += kBlock) {
    const std::size_t e = b + kBlock < end ? b + kBlock : end;
    std::size_t cars[kBlock];
    DriveInput inputs[kBlock];
    std::size_t count = 0;
    for (std::size_t i = b; i < e; ++i) {
      stepped_[i] = 0;
      touched_[i] = 0;
      if (job.active != nullptr && !job.active[i]) continue;
      if (cars_[i].done) {
        if (!job.autoreset) continue;
        reset_car(i, nullptr);
        job.rewards[i] = 0.0;
        job.terminated[i] = false;
        job.truncated[i] = false;
        touched_[i] = 1;
        if (!sees_others_) observe(i, job.obs + (i * obs_size_), view);
        continue;
      }
      inputs[count] = take_command(i, job.actions[2 * i], job.actions[(2 * i) + 1]);
      cars[count++] = i;
    }
    fleet_.step_cars(cars, inputs, count);
    for (std::size_t k = 0; k < count; ++k) {
      const std::size_t i = cars[k];
      const StepOutcome out = settle(i, job.actions[2 * i], job.actions[(2 * i) + 1]);
      job.rewards[i] = out.reward;
      job.terminated[i] = out.terminated;
      job.truncated[i] = out.truncated;
      stepped_[i] = 1;
      touched_[i] = 1;
      // Alone on the track, a car's observation needs no other car: written at once.
      if (!sees_others_) observe(i, job.obs + (i * obs_size_), view);
    }
  }
}

// Cars in chunks of kChunk: each part steps its own share of them, the
// same cars every step (their records stay in that processor's caches),
// then takes what is left of the others' shares (a thread the machine
// holds back leaves its cars to the others). 64 cars of every per-car
// output array fill whole cache lines, so no two threads write one.
void BatchEnv::run_part(void* context, std::size_t part) {
  StepJob& job = *static_cast<StepJob*>(context);
  BatchEnv& env = *job.env;
  const std::size_t n = env.cars_.size();
  const std::size_t parts = env.threads();
  Observation& view = part == 0 ? env.observation_ : env.views_[part - 1];
  for (std::size_t k = 0; k < parts; ++k) {
    Chunks& share = env.chunks_[(part + k) % parts];
    for (;;) {
      const std::size_t chunk = share.next.fetch_add(1, std::memory_order_relaxed);
      if (chunk >= share.end) break;
      const std::size_t begin = chunk * kChunk;
      env.step_range(job, begin, begin + kChunk < n ? begin + kChunk : n, view);
    }
  }
}

void BatchEnv::set_threads(std::size_t threads) {
  const std::size_t n = threads < 1 ? 1 : threads;
  if (n == this->threads()) return;
  pool_ = n > 1 ? std::make_unique<WorkerPool>(n) : nullptr;
  views_.assign(n - 1, observation_);
  chunks_ = std::make_unique<Chunks[]>(n);
}

void BatchEnv::step_all(const double* actions, float* obs, double* rewards, bool* terminated,
                        bool* truncated, bool autoreset, const bool* active) {
  const sim::CanonicalFpEnv fp_env;
  const std::size_t n = cars_.size();
  StepJob job{this, actions, obs, rewards, terminated, truncated, active, autoreset, false};
  // Cars are independent until contact is checked: whichever part steps a
  // car, the result is the same on any thread count.
  const auto run = [&] {
    const std::size_t parts = threads();
    const std::size_t chunks = (n + kChunk - 1) / kChunk;
    for (std::size_t p = 0; p < parts; ++p) {
      chunks_[p].next.store((chunks * p) / parts, std::memory_order_relaxed);
      chunks_[p].end = (chunks * (p + 1)) / parts;
    }
    if (pool_ && n > kChunk) {
      pool_->run(&BatchEnv::run_part, &job);
    } else {
      run_part(&job, 0);
    }
  };
  run();
  if (sees_others_) {  // then every observation, each seeing the others where they now are
    refresh_others();
    job.observing = true;
    run();
  }
  if (!config_.shared_world) return;
  for (std::size_t i = 0; i < n; ++i) {
    if (!stepped_[i]) continue;
    for (std::size_t j = i + 1; j < n; ++j) {
      if (!stepped_[j] || !footprints_overlap(i, j)) continue;
      for (std::size_t k : {i, j}) {
        Car& c = cars_[k];
        if (!c.contact) {
          c.contact = true;
          rewards[k] -= config_.reward.collision;
        }
        terminated[k] = true;
        truncated[k] = false;
        c.done = true;
      }
    }
  }
}

}  // namespace tarsk::race
