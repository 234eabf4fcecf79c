#!/usr/bin/env python3
"""Train PPO (Stable-Baselines3) to lap tracks, then drive one it has never seen.

The policy sees only what carries between tracks: speeds, yaw rate, steer,
lateral offset, heading error, the track half widths at the car and the
curvature ahead (no progress), in fixed bounds that do not depend on the
track; it decides 100 times a second with normalised actions (the
environments' defaults). Training runs on native vector environments,
one per training track, side by side in ``tarsk.envs.sb3_mixed.SB3MixedVecEnv``
(each track's copies stepped in one call), with observations and rewards
normalised by SB3's ``VecNormalize``. ``--train-tracks`` lists shipped
tracks and ``circuit:N``, N generated circuits (``Track.generate(100 + k,
shape="circuit")``: straights, hairpins and chicanes).

After every chunk of training the policy drives the first training track
from the start line, deterministically, and a line of the learning curve is
printed: timesteps, wall time, metres driven before leaving the track (or
the time limit), laps and the best lap. At the end the same is done on each
evaluation track, which the policy has never seen, and the model and the
normalisation are saved next to ``--out``.

Usage (needs the rl-train extra: pip install 'tarsk[rl-train]'):
    python examples/train_ppo.py [--train-tracks aurora,circuit:7] [--eval-tracks basalt,cinder]
                                 [--timesteps 300000] [--envs 16] [--seed 0] [--out ppo_race]
"""

from __future__ import annotations

import argparse
import time
from typing import Any

import numpy as np
from stable_baselines3 import PPO
from stable_baselines3.common.vec_env import VecMonitor, VecNormalize

from tarsk import Track
from tarsk.envs import RaceEnv
from tarsk.envs.sb3_mixed import SB3MixedVecEnv

#: Length of an evaluation episode [s].
EVAL_TIME = 60.0

#: The environment options of training and evaluation (see docs/rl.md).
OPTIONS: dict[str, Any] = dict(
    tier="L1",
    observe=["velocity", "yaw_rate", "steer", "lateral", "heading_error", "half_widths",
             "preview"],
    preview=(0.5, 1.0, 1.5, 2.0, 3.0, 4.0, 6.0),
    reward={"progress": 1.0, "off_track": 10.0},
)


def tracks(spec: str) -> list[str | Track]:
    """The tracks ``spec`` names: shipped names and ``circuit:N`` (N generated circuits)."""
    out: list[str | Track] = []
    for item in spec.split(","):
        if item.startswith("circuit:"):
            out += [Track.generate(100 + k, shape="circuit", name=f"circuit{100 + k}")
                    for k in range(int(item.removeprefix("circuit:")))]
        else:
            out.append(item)
    return out


def make_envs(train: list[str | Track], num: int, time_limit: float,
              random_start: bool) -> SB3MixedVecEnv:
    if num % len(train):
        raise SystemExit(f"--envs {num} must be a multiple of the {len(train)} training tracks")
    return SB3MixedVecEnv.make(train, num // len(train), time_limit=time_limit,
                               random_start=random_start, **OPTIONS)


def drive(model: PPO, norm: VecNormalize, track: str | Track, time_limit: float
          ) -> dict[str, Any]:
    """One deterministic episode from the start line on ``track``: lap times, how and when it
    ended, and its trajectory hash."""
    env = RaceEnv(track, time_limit=time_limit, **OPTIONS)
    obs, _ = env.reset(seed=0)
    while True:
        action, _ = model.predict(norm.normalize_obs(obs), deterministic=True)
        obs, _, terminated, truncated, info = env.step(action)
        if terminated or truncated:
            break
    return {"laps": env.lap_times(), "time": info["episode_time"],
            "ended": f"left the track at s = {info['progress']:.1f} m" if terminated
            else "time limit", "hash": env.trajectory_hash()}


def line(result: dict[str, Any]) -> str:
    laps = result["laps"]
    best = f"{min(laps):10.3f}" if laps else f"{'-':>10}"
    return f"{result['time']:9.2f} {len(laps):5d} {best}  {result['ended']}"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--train-tracks", default="aurora,circuit:7",
                        help="shipped tracks and circuit:N, comma-separated")
    parser.add_argument("--eval-tracks", default="basalt,cinder",
                        help="shipped tracks, never seen in training")
    parser.add_argument("--timesteps", type=int, default=300_000)
    parser.add_argument("--chunk", type=int, default=50_000, help="timesteps between evaluations")
    parser.add_argument("--envs", type=int, default=16)
    parser.add_argument("--off-track", type=float, default=10.0,
                        help="the reward's penalty for leaving the track")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--out", default="ppo_race")
    args = parser.parse_args()

    OPTIONS["reward"] = {**OPTIONS["reward"], "off_track": args.off_track}
    train_tracks = tracks(args.train_tracks)
    train = VecNormalize(VecMonitor(make_envs(train_tracks, args.envs, 20.0,
                                              random_start=True)))
    model = PPO("MlpPolicy", train, n_steps=512, batch_size=2048, n_epochs=5, gamma=0.995,
                learning_rate=3e-4, policy_kwargs={"log_std_init": -1.0}, seed=args.seed,
                device="cpu", verbose=0)
    print(f"PPO on {args.train_tracks!r}, {args.envs} copies, seed {args.seed}; "
          f"evaluation on {args.eval_tracks!r} (never seen in training)")
    print(f"{'':10} {'':8} {'training episodes':>19} | {'from the start line':<20}")
    print(f"{'timesteps':>10} {'wall s':>8} {'return':>9} {'steps':>9} | {'driven s':>9} {'laps':>5} "
          f"{'best lap s':>10}  end")
    start = time.perf_counter()
    done = 0
    while done < args.timesteps:
        step = min(args.chunk, args.timesteps - done)
        model.learn(total_timesteps=step, reset_num_timesteps=False)
        done += step
        result = drive(model, train, train_tracks[0], EVAL_TIME)
        episodes = list(model.ep_info_buffer or [])
        ret = np.mean([e["r"] for e in episodes]) if episodes else float("nan")
        length = np.mean([e["l"] for e in episodes]) if episodes else float("nan")
        print(f"{done:10d} {time.perf_counter() - start:8.0f} {ret:9.1f} {length:9.1f} | "
              f"{line(result)}")
    for name in args.eval_tracks.split(","):
        result = drive(model, train, name, EVAL_TIME)
        print(f"unseen track {name!r}:")
        print(f"{'':10} {'':8} {'':9} {'':9} | {line(result)}")
        print(f"evaluation trajectory hash {result['hash']} (the same seed gives the same)")
    model.save(args.out)
    train.save(f"{args.out}_vecnormalize.pkl")
    print(f"saved {args.out}.zip and {args.out}_vecnormalize.pkl "
          f"({time.perf_counter() - start:.0f} s in all)")


if __name__ == "__main__":
    main()
