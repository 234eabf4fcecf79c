#pragma once
// Ready-made policies and the canonical conformance scenario. The scenario
// uses the provisional parameter defaults: it is a determinism check, not a
// physics claim.

#include <cstdint>
#include <utility>

#include <tarsk/params.hpp>
#include <tarsk/sim/simulation.hpp>
#include <tarsk/state.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::sim {

// Proportional hold on the body longitudinal velocity (not planar speed).
inline double hold_speed(const VehicleState& s, double target, double gain) {
  return (target - s.vx()) * gain;
}

struct StepSteerSpec {
  double target_speed = 5.0;  // [m/s]
  double steer = 0.1;         // held from t_step on, positive left [rad]
  double t_step = 1.0;        // [s]
  double speed_gain = 4.0;    // [1/s]
};

// Straight run-up, then one steer step held to the end. Never draws from
// the stream, so the run replays exactly.
inline Policy step_steer(const StepSteerSpec& spec) {
  return [spec](const VehicleState& s, double t, Rng&) {
    DriveInput u;
    u.steer_cmd = (t >= spec.t_step) ? spec.steer : 0.0;
    u.accel_cmd = hold_speed(s, spec.target_speed, spec.speed_gain);
    return u;
  };
}

struct ConformanceSpec {
  Tier tier = Tier::L1_Bicycle;
  Integrator integrator = Integrator::kRK4;
  double dt = 0.001;                   // [s]
  double duration = 5.0;               // for the caller's run_for [s]
  double initial_speed = 5.0;          // forward body velocity [m/s]
  std::uint64_t seed = 20260801;       // master seed
};

inline Simulation make_conformance_run(const ConformanceSpec& spec) {
  SimulationConfig config;
  config.dt = spec.dt;
  config.integrator = spec.integrator;
  config.master_seed = spec.seed;
  Simulation sim(std::move(config));

  AgentSpec agent;
  agent.name = "conformance";
  agent.tier = spec.tier;
  agent.params = VehicleParams{};
  agent.initial_state = VehicleState{};
  agent.initial_state.vel_body.x = spec.initial_speed;
  agent.policy = step_steer(StepSteerSpec{});
  sim.add_agent(std::move(agent));
  return sim;
}

}  // namespace tarsk::sim
