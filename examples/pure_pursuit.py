#!/usr/bin/env python3
"""A pure-pursuit controller driving laps of a shipped track at L1 and L2.

The controller steers towards the centre-line point one look-ahead
distance ahead of the car's progress (the classic pure-pursuit law,
steer = atan(2 L sin(alpha) / l_d) for wheelbase L and the bearing alpha of
the target in the car's frame) and holds a speed limited by the curvature
ahead (v = sqrt(a_lat / |kappa|)). It runs ``tarsk/Race-v0`` at 100 Hz
control (10 model steps of 1 ms per environment step) and prints the lap
and sector times.

Usage: python examples/pure_pursuit.py [--track aurora] [--laps 3] [--tiers L1 L2]
"""

from __future__ import annotations

import argparse
import math

import gymnasium as gym
import numpy as np

import tarsk.envs  # noqa: F401  (registers tarsk/Race-v0)
from tarsk.envs import RaceEnv


def pure_pursuit(env: RaceEnv, lookahead: float = 1.2, v_max: float = 6.0,
                 a_lat: float = 4.0, speed_gain: float = 3.0) -> np.ndarray:
    """The command (steer [rad], accel [m/s^2]) for the car's current state."""
    state = env.state
    p = env.projection
    params = env.config.params
    tx, ty, _ = env.track.pose_at(p.s + lookahead)
    dx, dy = tx - state.pos.x, ty - state.pos.y
    alpha = math.atan2(dy, dx) - state.yaw
    distance = math.hypot(dx, dy)
    steer = math.atan2(2.0 * params.wheelbase * math.sin(alpha), distance)
    kappa = max(abs(env.track.curvature_at(p.s + d)) for d in (0.0, 1.0, 2.0, 3.0))
    v_target = min(v_max, math.sqrt(a_lat / max(kappa, 1e-6)))
    accel = speed_gain * (v_target - state.vx)
    return np.array([steer, accel], dtype=np.float32)


def drive_laps(track: str = "aurora", tier: str = "L1", laps: int = 3,
               time_limit: float = 120.0) -> tuple[list[float], list[list[float]]]:
    """Drives until `laps` laps are recorded (or the time limit); returns lap and sector times."""
    env = gym.make("tarsk/Race-v0", track=track, tier=tier, substeps=10,
                   time_limit=time_limit)
    race: RaceEnv = env.unwrapped  # type: ignore[assignment]
    env.reset(seed=0)
    while True:
        _, _, terminated, truncated, info = env.step(pure_pursuit(race))
        if info["lap_count"] >= laps or terminated or truncated:
            break
    if terminated:
        raise RuntimeError(f"{tier}: the car left the track at progress {info['progress']:.1f} m")
    return race.lap_times(), race.sector_times()


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--track", default="aurora")
    parser.add_argument("--laps", type=int, default=3)
    parser.add_argument("--tiers", nargs="+", default=["L1", "L2"])
    args = parser.parse_args()
    for tier in args.tiers:
        laps, sectors = drive_laps(args.track, tier, args.laps)
        print(f"{args.track} at {tier}:")
        for k, (lap, secs) in enumerate(zip(laps, sectors), start=1):
            split = "  ".join(f"{s:6.3f}" for s in secs)
            print(f"  lap {k}: {lap:7.3f} s   sectors {split}")


if __name__ == "__main__":
    main()
