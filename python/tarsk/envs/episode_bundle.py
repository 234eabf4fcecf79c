"""Race environment episodes as run bundles.

An environment made with ``record=True`` keeps, natively and with no Python
call per step, each car's start state and the command it received at every
step of its episode (and of the episode before). :func:`save_episode_bundle`
turns that record into a run: one agent per car, starting from the recorded
state, its commands held for ``substeps`` model steps each, on the
environment's track with its sectors, laps timed every environment step
from where the environment started timing them. The run is replayed once,
natively, and written as a run bundle (``tarsk.runs.write_bundle``) with the
track and the race result; ``tarsk verify`` then replays it without the
policy, and ``tarsk plot`` draws it.

The bundle's trajectory hash is the run's (the simulation's hash of every
model step), not the environment's own episode hash, which hashes states
after every environment step; the states, the lap times and the sector
times are the environment's to the bit.
"""

from __future__ import annotations

import os
import tempfile
from collections.abc import Mapping
from pathlib import Path
from typing import Any

import numpy as np

from .. import _native
from .._names import INTEGRATORS
from .._tarsk import AgentSpec, Simulation, SimulationConfig, VehicleState
from ..cars import Car, Origin
from ..cars.origin import level_for
from ..recording import Recorder
from ..runs.execute import RunResult, _recorded
from ..runs.race import RaceTrack, agent_results
from ..runs.spec import STATE_FIELDS, AgentRunSpec, RunSpec
from .randomise import NUMBER_FIELDS

_WHEELS = ("fl", "fr", "rl", "rr")


def state_values(s: VehicleState) -> dict[str, float]:
    """Every field of a state, by the names a run file's ``initial_state`` uses."""
    vectors = {"pos": s.pos, "vel": s.vel_body, "rates": s.rates}
    values = {
        "pos_x": vectors["pos"].x, "pos_y": vectors["pos"].y, "pos_z": vectors["pos"].z,
        "yaw": s.yaw, "pitch": s.pitch, "roll": s.roll,
        "vx": vectors["vel"].x, "vy": vectors["vel"].y, "vz": vectors["vel"].z,
        "roll_rate": vectors["rates"].x, "pitch_rate": vectors["rates"].y,
        "yaw_rate": vectors["rates"].z,
        "steer": s.steer, "steer_rate": s.steer_rate, "soc": s.soc, "pack_v": s.pack_v,
    }
    for array in ("omega_w", "Fz", "alpha_lag"):
        for wheel, v in zip(_WHEELS, getattr(s, array)):
            values[f"{array}_{wheel}"] = v
    assert set(values) == set(STATE_FIELDS)
    return {k: float(values[k]) for k in STATE_FIELDS}


def _track_csv_bytes(track: Any) -> bytes:
    with tempfile.TemporaryDirectory() as d:
        file = Path(d) / "track.csv"
        track.to_csv(file)
        return file.read_bytes()


def episode_result(core: _native.BatchEnv, config: _native.RaceConfig, cars: list[int],
                   names: list[str], *, track: Any, car: Car, run_name: str,
                   previous: bool = False) -> RunResult:
    """The run an environment's recorded episodes describe, replayed natively.

    ``cars`` are the car indices of ``core`` to take (the episode in
    progress, or the one before with ``previous``), named ``names``.
    Raises ValueError when recording is off or a car has no recorded step.
    """
    if not core.recording:
        raise ValueError("nothing recorded: make the environment with record=True")
    records = [core.episode(i, previous) for i in cars]
    for i, r in zip(cars, records):
        if len(r["commands"]) == 0:
            which = "previous" if previous else "current"
            raise ValueError(f"car {i} has no recorded step in its {which} episode")
    period = int(config.substeps)
    steps = [len(r["commands"]) for r in records]
    longest = max(steps)
    model_steps = longest * period
    commands = np.zeros((model_steps, len(cars), 2), dtype=np.float64)
    for k, r in enumerate(records):
        commands[: steps[k] * period, k, :] = np.repeat(r["commands"], period, axis=0)
    tier = config.tier.name
    agents = tuple(
        AgentRunSpec(name=name, car=car.name, tier=tier, initial_state=state_values(r["start"]),
                     start_progress=float(r["start_progress"]),
                     end_step=steps[k] * period if steps[k] < longest else None)
        for k, (name, r) in enumerate(zip(names, records))
    )
    data = _track_csv_bytes(track)
    import hashlib

    race = RaceTrack(ref=getattr(track, "name", "") or "track", track=track, data=data,
                     sha256=hashlib.sha256(data).hexdigest())
    spec = RunSpec(name=run_name, duration=model_steps * config.dt, agents=agents, dt=config.dt,
                   integrator=_integrator_name(config.integrator), record_every=period,
                   track=race.ref, sectors=int(config.sectors), control_period=period)
    if spec.steps != model_steps:  # duration / dt rounds back to the step count
        raise ValueError(f"{model_steps} steps of {config.dt!r} s do not round-trip")
    sim = Simulation(_sim_config(config.dt, config.integrator))
    for agent in agents:
        a = AgentSpec()
        a.name = agent.name
        a.tier = config.tier
        a.params = config.params
        from ..runs.execute import initial_state

        a.initial_state = initial_state(agent.initial_state)
        sim.add_agent(a)
    laps = _native.LapObserver(sim, track, spec.sectors, period,
                               [float(r["start_progress"]) for r in records],
                               [a.end_step or 0 for a in agents] if any(a.end_step for a in agents) else [])
    recorder = Recorder(sim, period)
    recorder.reserve(longest)
    sim.set_input_logging(True)
    _native.replay_commands(sim, commands)
    laps.detach()
    return RunResult(spec=spec, sim=sim, params=[config.params] * len(cars), commands=commands,
                     trajectories=_recorded(recorder, len(cars)),
                     manifest_json=sim.manifest().to_json(), cars=[car] * len(cars), race=race,
                     laps=agent_results(laps, list(names)))


def _sim_config(dt: float, integrator: Any) -> SimulationConfig:
    c = SimulationConfig()
    c.dt = dt
    c.integrator = integrator
    return c


def _integrator_name(integrator: Any) -> str:
    return next(name for name, value in INTEGRATORS.items() if value == integrator)


def save_episode_bundle(path: str | os.PathLike[str], result: RunResult, *, force: bool = False) -> Path:
    """Write ``result`` (from :func:`episode_result`) as a run bundle; return its path."""
    from ..runs.bundle import write_bundle

    return write_bundle(result, path, force=force)


def env_car(params: Any, car: Any, randomise: Mapping[str, Any] | None = None) -> Car:
    """The car record of an environment's parameter set: a preset's or car directory's own
    record (its provenance kept) when the environment was given one, else a bare record.
    With ``randomise`` (the environment's option) the fields it draws say so: each keeps its
    provenance and source, its note gives the range, and the description names them."""
    from ..cars import read_car

    if isinstance(car, (str, os.PathLike)):
        record = read_car(car)
        out = Car(name=record.name, params=params, description=record.description,
                  source=record.source, origins=record.origins)
    else:
        out = Car(name="car", params=params,
                  description="the car of a race environment episode")
    if not randomise:
        return out
    origins = dict(out.origins)
    fallback = Origin(level_for(params.provenance))
    for name, (low, high) in randomise.items():
        key = NUMBER_FIELDS[name].key
        was = origins.get(key, fallback)
        origins[key] = Origin(was.provenance, was.source,
                              f"drawn for this episode, uniformly from [{float(low)!r}, "
                              f"{float(high)!r}] (randomise)")
    drawn = ", ".join(randomise)
    description = f"{out.description} (this episode's draw of {drawn})".strip()
    return Car(name=out.name, params=params, description=description, source=out.source,
               origins=origins)


__all__ = ["env_car", "episode_result", "save_episode_bundle", "state_values"]
