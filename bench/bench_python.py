#!/usr/bin/env python3
"""Timings of the Python layer against the native one, in one run.

1. The conformance scenario run from Python (make_conformance_run + run_for)
   against the native tarsk-conformance executable running the same scenario.
   Target: Python within 1.1x of native.
2. The cost per agent-step of Python policies against the same native policy
   (step_steer), with 1 and 100 agents. Target: the bridge adds at most
   1.5 us per agent-step.

The native executable's own start-up (loading, argument parsing, building
the simulation) is measured with a zero-length run and subtracted, so both
sides time the stepping. Every figure is the best of --repeat runs.

Usage: python bench/bench_python.py [--native PATH] [--repeat N] [--quick]
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path

import tarsk

ROOT = Path(__file__).resolve().parent.parent
CONFORMANCE_TARGET = 1.1
BRIDGE_TARGET_US = 1.5


def best_of(repeat: int, fn: Callable[[], object]) -> float:
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def find_native(explicit: str | None) -> Path:
    if explicit:
        path = Path(explicit)
        if not path.is_file():
            sys.exit(f"bench_python: no executable at {path}")
        return path
    # Prefer the default build; skip sanitizer and unoptimised builds, whose
    # timings say nothing about the release code.
    candidates = [ROOT / "build" / "tools" / "tarsk-conformance"]
    candidates += sorted(ROOT.glob("build*/tools/tarsk-conformance"))
    for path in candidates:
        name = path.parent.parent.name
        if path.is_file() and not any(tag in name for tag in ("asan", "san", "O0", "debug")):
            return path
    sys.exit("bench_python: tarsk-conformance not found; build it (cmake --build build) "
             "or pass --native PATH")


def native_run(exe: Path, duration: float) -> str:
    out = subprocess.run(
        [str(exe), "--tier", "L1", "--integrator", "rk4", "--duration", repr(duration)],
        check=True, capture_output=True, text=True,
    ).stdout
    return out.strip()


def python_run(duration: float) -> tarsk.Simulation:
    sim = tarsk.make_conformance_run()
    sim.run_for(duration)
    return sim


def bench_conformance(exe: Path, repeat: int, durations: list[float]) -> bool:
    print(f"Conformance scenario (L1, rk4) -- native: {exe}")
    # The two must be running the same thing before their times mean anything.
    line = native_run(exe, 5.0).split()
    sim = python_run(5.0)
    if line[2:] != [str(sim.step_count), sim.trajectory_hash()]:
        sys.exit(f"bench_python: native and Python disagree: {line} vs "
                 f"{sim.step_count} {sim.trajectory_hash()}")

    startup = best_of(repeat, lambda: native_run(exe, 0.0))
    print(f"  native start-up (zero-step run, subtracted): {startup * 1e3:8.3f} ms")
    print(f"  {'duration':>9} {'steps':>7} {'python ms':>10} {'native ms':>10} {'ratio':>7}")
    ok = True
    for duration in durations:
        py = best_of(repeat, lambda: python_run(duration))
        native = max(best_of(repeat, lambda: native_run(exe, duration)) - startup, 1e-9)
        ratio = py / native
        ok = ok and ratio <= CONFORMANCE_TARGET
        steps = round(duration / 0.001)
        print(f"  {duration:>8g}s {steps:>7} {py * 1e3:>10.3f} {native * 1e3:>10.3f} "
              f"{ratio:>6.3f}x")
    print(f"  target: python / native <= {CONFORMANCE_TARGET}x -> {'met' if ok else 'MISSED'}")
    return ok


def policies() -> dict[str, object]:
    spec = tarsk.StepSteerSpec()

    def mirror(state: tarsk.VehicleState, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
        steer = spec.steer if time >= spec.t_step else 0.0
        return tarsk.DriveInput(steer, (spec.target_speed - state.vx) * spec.speed_gain)

    command = tarsk.DriveInput(0.1, 1.0)

    def constant(state: tarsk.VehicleState, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
        return command

    return {
        "native step_steer": tarsk.step_steer(spec),
        "python step_steer": mirror,
        "python constant": constant,
    }


def per_agent_step(policy: object, agents: int, steps: int, repeat: int) -> float:
    def run() -> None:
        sim = tarsk.Simulation()
        for _ in range(agents):
            spec = tarsk.AgentSpec()
            spec.initial_state.vel_body.x = 5.0
            spec.policy = policy  # type: ignore[assignment]
            sim.add_agent(spec)
        sim.run(steps)

    return best_of(repeat, run) / (agents * steps) * 1e6


def bench_policies(repeat: int, agent_steps: int) -> bool:
    print("Policy bridge, L1 agents, microseconds per agent-step")
    found = policies()
    names = list(found)
    print(f"  {'agents':>6} " + " ".join(f"{n:>18}" for n in names)
          + f" {'bridge (same policy)':>21} {'bridge (constant)':>18}")
    ok = True
    for agents in (1, 100):
        steps = max(agent_steps // agents, 10)
        cost = {name: per_agent_step(found[name], agents, steps, repeat) for name in names}
        same = cost["python step_steer"] - cost["native step_steer"]
        bare = cost["python constant"] - cost["native step_steer"]
        ok = ok and same <= BRIDGE_TARGET_US
        print(f"  {agents:>6} " + " ".join(f"{cost[n]:>18.3f}" for n in names)
              + f" {same:>21.3f} {bare:>18.3f}")
    print(f"  target: the same policy in Python costs at most {BRIDGE_TARGET_US} us more per "
          f"agent-step -> {'met' if ok else 'MISSED'}")
    print("  (python step_steer includes the policy's own Python work; python constant is "
          "the bridge alone)")
    return ok


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--native", help="path of the tarsk-conformance executable")
    parser.add_argument("--repeat", type=int, default=15, help="runs per figure (best is kept)")
    parser.add_argument("--quick", action="store_true", help="fewer and shorter runs")
    args = parser.parse_args()
    repeat = 5 if args.quick else args.repeat
    durations = [5.0] if args.quick else [5.0, 60.0]
    agent_steps = 5_000 if args.quick else 50_000

    print(f"tarsk {tarsk.__version__}, Python {sys.version.split()[0]}")
    conformance_ok = bench_conformance(find_native(args.native), repeat, durations)
    print()
    bridge_ok = bench_policies(repeat, agent_steps)
    return 0 if conformance_ok and bridge_ok else 1


if __name__ == "__main__":
    sys.exit(main())
