#!/usr/bin/env python3
"""Race environments from Python, one run, figures side by side.

1. Single-environment step at L1 (observation and reward included, no
   ranges), made by gymnasium.make (with Gymnasium's checker and
   order-enforcing wrappers) and unwrapped, beside the bare model step
   called from Python and the native model step. Target: at most 5 us.
2. The native vector environment at L1 with N = 1024: car-steps per second
   on one core, without ranges (target at least 1e6) and with a 64-beam
   range sensor (stated).
3. RaceParallelEnv (PettingZoo) with 1, 2 and 8 cars beside the single
   environment, one model step per environment step: the parallel
   environment crosses into native code once per step for all cars
   (AgentStepper.step steps them and builds PettingZoo's five dicts).
   Target: two cars at most 2x one single env. With --against REV, the
   RaceParallelEnv of revision REV (its race_parallel.py loaded from git
   beside the current one, on the current native module) is measured
   beside it in the same run.
4. The field's best-known simulator (f1tenth_gym), the peer, is measured
   beside tarsk in one run by bench/bench_peer.py (when it is installed).

Every figure is the best of --repeat runs of the process's CPU time (the
machine is shared and often overloaded: wall time there measures the other
users); the wall-clock figure of the same best run is shown beside it.

Usage: python bench/bench_race.py [--repeat N] [--quick] [--against REV]
"""

from __future__ import annotations

import argparse
import importlib.util
import subprocess
import time
from collections.abc import Callable
from typing import Any

from pathlib import Path
from types import ModuleType

import gymnasium as gym
import numpy as np

import tarsk
import tarsk.envs

SINGLE_TARGET_US = 5.0
VECTOR_TARGET = 1.0e6
ROOT = Path(__file__).resolve().parents[1]


def best_of(repeat: int, fn: Callable[[], object]) -> tuple[float, float]:
    """(CPU time, wall time) of the run with the least CPU time of `repeat` runs [s]."""
    best = (float("inf"), float("inf"))
    for _ in range(repeat):
        wall = time.perf_counter()
        start = time.process_time()
        fn()
        cpu = time.process_time() - start
        if cpu < best[0]:
            best = (cpu, time.perf_counter() - wall)
    return best


def single_step_us(env: gym.Env[Any, Any], steps: int, repeat: int) -> tuple[float, float]:
    env.reset(seed=0)
    action = np.array([0.02, 0.5], dtype=np.float32)

    def run() -> None:
        step = env.step
        for _ in range(steps):
            step(action)

    cpu, wall = best_of(repeat, run)
    return cpu / steps * 1e6, wall / steps * 1e6


def model_step_us(steps: int, repeat: int) -> tuple[float, float]:
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, tarsk.VehicleParams())
    state = tarsk.VehicleState()
    state.vel_body.x = 3.0
    command = tarsk.DriveInput(0.02, 0.5)
    diag = tarsk.StepDiagnostics()

    def run() -> None:
        step = model.step
        for _ in range(steps):
            step(state, command, 0.001, diag)

    cpu, wall = best_of(repeat, run)
    return cpu / steps * 1e6, wall / steps * 1e6


def vector_rate(num: int, ranges: int, steps: int, repeat: int) -> tuple[float, float]:
    envs = gym.make_vec("tarsk/Race-v0", num_envs=num, vectorization_mode="vector_entry_point",
                        ranges=ranges, random_start=True, start_speed=3.0, time_limit=5.0,
                        substeps=1, normalise_actions=False, num_threads=1)
    envs.reset(seed=0)
    actions = np.tile(np.array([0.0, 0.5], dtype=np.float32), (num, 1))

    def run() -> None:
        step = envs.step
        for _ in range(steps):
            step(actions)

    cpu, wall = best_of(repeat, run)
    return num * steps / cpu, num * steps / wall


def race_parallel_at(rev: str) -> ModuleType:
    """tarsk.envs.race_parallel as it was at git revision rev, loaded beside the current one."""
    source = subprocess.run(["git", "show", f"{rev}:python/tarsk/envs/race_parallel.py"],
                            cwd=ROOT, capture_output=True, text=True, check=True).stdout
    spec = importlib.util.spec_from_loader(f"tarsk.envs._race_parallel_{rev}", loader=None)
    assert spec is not None
    module = importlib.util.module_from_spec(spec)
    module.__package__ = "tarsk.envs"  # its relative imports are the current package's
    exec(compile(source, f"{rev}:python/tarsk/envs/race_parallel.py", "exec"), module.__dict__)
    return module


def parallel_step_us(cars: int, steps: int, repeat: int, substeps: int = 1,
                     module: ModuleType | None = None) -> tuple[float, float]:
    """Per step of all cars [us] of RaceParallelEnv (module's, or the current one) on
    'cinder', cars far enough apart."""
    from tarsk.envs import race_parallel

    env = (module or race_parallel).RaceParallelEnv("cinder", cars=cars, grid_gap=3.0, time_limit=0.0, substeps=substeps,
                          normalise_actions=False)
    # Standing cars: none leaves the track or meets another, the model steps all the same.
    actions = {a: np.zeros(2, dtype=np.float32) for a in env.possible_agents}

    def run() -> None:
        env.reset(seed=0)
        step = env.step
        for _ in range(steps):
            step(actions)

    cpu, wall = best_of(repeat, run)
    assert len(env.agents) == cars, "a car left the race during the benchmark"
    return cpu / steps * 1e6, wall / steps * 1e6


def parallel_rows(single_us: float, steps: int, repeat: int, substeps: int,
                  before: ModuleType | None, rev: str | None) -> None:
    """The RaceParallelEnv table's header and rows for 1, 2 and 8 cars; with before, that
    module's step measured just before the current one, in columns of its own."""
    extra = f" {f'{rev} CPU us':>14} {'x single env':>13}" if before is not None else ""
    print(f"{'cars':6} {'CPU us':>8} {'(wall)':>8} {'us/car':>8} {'x single env':>13} "
          f"{'target':>8}{extra}")
    for cars in (1, 2, 8):
        extra = ""
        if before is not None:
            old, _ = parallel_step_us(cars, steps, repeat, substeps, before)
            extra = f" {old:14.2f} {old / single_us:12.2f}x"
        us, wall = parallel_step_us(cars, steps, repeat, substeps)
        ratio = us / single_us
        target = "<= 2" if cars == 2 else "-"
        verdict = ("ok" if ratio <= 2.0 else "MISSED") if cars == 2 else ""
        print(f"{cars:6d} {us:8.2f} {wall:8.2f} {us / cars:8.2f} {ratio:12.2f}x {target:>8} "
              f"{verdict:6}{extra}")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=7)
    parser.add_argument("--quick", action="store_true", help="fewer steps, for a smoke run")
    parser.add_argument("--against", metavar="REV",
                        help="also measure RaceParallelEnv as it was at git revision REV")
    args = parser.parse_args()
    before = race_parallel_at(args.against) if args.against else None
    steps = 2000 if args.quick else 20000
    vsteps = 5 if args.quick else 40

    # One model step per environment step and physical actions, so figures are per model step.
    made = gym.make("tarsk/Race-v0", track="cinder", substeps=1, normalise_actions=False)
    rows = [
        ("gymnasium.make (wrapped)", single_step_us(made, steps, args.repeat)),
        ("RaceEnv (unwrapped)", single_step_us(made.unwrapped, steps, args.repeat)),
        ("VehicleModel.step from Python (model only)", model_step_us(steps, args.repeat)),
    ]
    print("Single environment, L1 rk4, dt 1 ms, no ranges, track 'cinder' (964 points)")
    print(f"{'what':44} {'CPU us':>7} {'wall us':>8} {'x model':>8} {'target':>7}")
    model_us = rows[2][1][0]
    for name, (us, wall) in rows:
        env_row = "Env" in name or "make" in name
        target = f"<= {SINGLE_TARGET_US:g}" if env_row else "-"
        verdict = ("ok" if us <= SINGLE_TARGET_US else "MISSED") if env_row else ""
        print(f"{name:44} {us:7.2f} {wall:8.2f} {us / model_us:7.2f}x {target:>7} {verdict}")

    print()
    print("Native vector environment, L1 rk4, N = 1024, one core (one Python call per step)")
    print(f"{'ranges':8} {'car-steps/s':>12} {'(wall)':>10} {'us/car-step':>12} {'target':>10}")
    for beams in (0, 64):
        rate, wall_rate = vector_rate(1024, beams, vsteps, args.repeat)
        target = f">= {VECTOR_TARGET:.0e}" if beams == 0 else "stated"
        verdict = "" if beams else (" ok" if rate >= VECTOR_TARGET else " MISSED")
        print(f"{beams:8d} {rate:12.3e} {wall_rate:10.2e} {1e6 / rate:12.3f} {target:>10}{verdict}")
    print()
    single_us = rows[1][1][0]
    print("RaceParallelEnv (PettingZoo), L1 rk4, no ranges, track 'cinder', per step of all cars")
    parallel_rows(single_us, steps // 4, args.repeat, 1, before, args.against)
    print()
    print("The same at the environments' default of 10 model steps per environment step "
          "(100 decisions a second)")
    default = gym.make("tarsk/Race-v0", track="cinder", substeps=10,
                       normalise_actions=False).unwrapped
    single10, wall10 = single_step_us(default, steps // 10, args.repeat)
    print(f"{'single':6} {single10:8.2f} {wall10:8.2f} {single10:8.2f} {1.0:12.2f}x")
    parallel_rows(single10, steps // 40, args.repeat, 10, before, args.against)
    print()
    print("The peer, f1tenth_gym, beside tarsk in one run: python bench/bench_peer.py")


if __name__ == "__main__":
    main()
