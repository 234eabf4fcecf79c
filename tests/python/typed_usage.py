"""Checked by mypy, never run: typical user code must type-check against the stubs."""

from __future__ import annotations

import tarsk


def policy(state: tarsk.VehicleState, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
    noise = rng.normal(0.0, 0.01) + rng.uniform(-0.1, 0.1) * rng.uniform()
    return tarsk.DriveInput(steer_cmd=0.1 + noise, accel_cmd=tarsk.hold_speed(state, 5.0))


def main() -> str:
    params = tarsk.VehicleParams()
    params.tyre_front.mu_y0 = 1.0
    params.layout = tarsk.DriveLayout.AllWheelDrive
    reason: str | None = params.validate()
    model = tarsk.VehicleModel.create(tarsk.Tier.L2_DoubleTrack, params)
    state = tarsk.VehicleState()
    state.omega_w = (1.0, 2.0, 3.0, 4.0)
    wheel_speeds: list[float] = state.omega_w
    diagnostics = tarsk.StepDiagnostics()
    model.step(state, tarsk.DriveInput(), 0.001, diagnostics)
    saturated: list[bool] = diagnostics.tyre_saturated
    x, y, z = state.pos

    spec = tarsk.AgentSpec()
    spec.policy = policy
    spec.policy = tarsk.step_steer(tarsk.StepSteerSpec())
    config = tarsk.SimulationConfig()
    config.master_seed = 7
    sim = tarsk.Simulation(config)
    index: int = sim.add_agent(spec)
    sim.set_input_logging(True)
    sim.run_for(0.5)
    sim.replay(sim.input_log())
    manifest = sim.manifest()
    names = [agent.name for agent in manifest.agents]
    ok: bool = manifest.write("/tmp/manifest.json")
    tyre = tarsk.make_mf_lite(params.tyre_rear, 200.0, 8.6)
    force = tarsk.friction_ellipse(tarsk.mf_lite_fy(tyre, 0.1, 8.6), 0.0, 5.0, 5.0)
    h = tarsk.TrajectoryHash()
    h.update_state(sim.state(index))
    seed: int = tarsk.derive_seed(manifest.master_seed, index)
    run = tarsk.make_conformance_run()
    car = tarsk.load_car("default")
    tarsk.save_car(car, "/tmp/car", name="copy")
    presets: list[str] = tarsk.list_cars()
    return " ".join([str(reason), str(wheel_speeds), str(saturated), str(x + y + z),
                     str(names), str(ok), str(force.saturated), h.hex(), str(seed),
                     run.trajectory_hash(), tarsk.__version__, str(presets)])
