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
the time limit), laps and the best lap; then it drives each evaluation
track, which it has never seen, and the metres driven and laps are printed
too (and plotted with ``--plot``). At the end the evaluation tracks are
driven once more with the whole result, and the model and the
normalisation are saved next to ``--out`` (after every chunk too).

``--action speed`` makes the second action a target speed (a share of
``--top-speed``, the car's ``v_max``) held by the native speed controller,
and ``--ranges N`` adds N range-sensor beams to the observation. Training
and the policy run on ``--threads`` threads (default one).

Usage (needs the rl-train extra: pip install 'tarsk[rl-train]'):
    python examples/train_ppo.py [--train-tracks aurora,circuit:7] [--eval-tracks basalt,cinder]
                                 [--timesteps 300000] [--envs 16] [--seed 0] [--out ppo_race]
                                 [--action speed] [--top-speed 8] [--ranges 16] [--plot curve.png]
"""

from __future__ import annotations

import argparse
import time
from typing import Any

import numpy as np
import torch
from stable_baselines3 import PPO
from stable_baselines3.common.vec_env import VecMonitor, VecNormalize

from tarsk import Track, load_car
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


def make_envs(train: list[str | Track], num: int, time_limit: float, random_start: bool,
              threads: int) -> SB3MixedVecEnv:
    if num % len(train):
        raise SystemExit(f"--envs {num} must be a multiple of the {len(train)} training tracks")
    return SB3MixedVecEnv.make(train, num // len(train), time_limit=time_limit,
                               random_start=random_start, num_threads=threads, **OPTIONS)


def drive(model: PPO, norm: VecNormalize, track: str | Track, time_limit: float
          ) -> dict[str, Any]:
    """One deterministic episode from the start line on ``track``: lap times, how and when it
    ended, the metres driven along the centre line, and its trajectory hash."""
    env = RaceEnv(track, time_limit=time_limit, **OPTIONS)
    obs, _ = env.reset(seed=0)
    while True:
        action, _ = model.predict(norm.normalize_obs(obs), deterministic=True)
        obs, _, terminated, truncated, info = env.step(action)
        if terminated or truncated:
            break
    return {"laps": env.lap_times(), "time": info["episode_time"],
            "metres": info["lap_count"] * env.track.length + info["progress"],
            "ended": f"left the track at s = {info['progress']:.1f} m" if terminated
            else "time limit", "hash": env.trajectory_hash()}


def line(result: dict[str, Any]) -> str:
    laps = result["laps"]
    best = f"{min(laps):10.3f}" if laps else f"{'-':>10}"
    return f"{result['time']:9.2f} {len(laps):5d} {best}  {result['ended']}"


def plot(path: str, curve: list[tuple[int, float, dict[str, float]]], title: str) -> None:
    """The learning curve: training return, and metres driven from the start line on every
    track driven (the first training track and the unseen ones) against timesteps."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    steps = [c[0] for c in curve]
    fig, (top, bottom) = plt.subplots(2, 1, sharex=True, figsize=(7, 6))
    top.plot(steps, [c[1] for c in curve], marker="o")
    top.set_ylabel("training return")
    top.set_title(title, fontsize=9)
    for name in curve[0][2]:
        bottom.plot(steps, [c[2][name] for c in curve], marker="o", label=name)
    bottom.set_ylabel("metres driven in 60 s\nfrom the start line")
    bottom.set_xlabel("timesteps")
    bottom.legend()
    fig.tight_layout()
    fig.savefig(path, dpi=80)
    plt.close(fig)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--train-tracks", default="aurora,circuit:7",
                        help="shipped tracks and circuit:N, comma-separated")
    parser.add_argument("--eval-tracks", default="basalt,cinder",
                        help="shipped tracks, never seen in training")
    parser.add_argument("--timesteps", type=int, default=300_000)
    parser.add_argument("--chunk", type=int, default=50_000,
                        help="timesteps between evaluations (each drives the first training "
                             "track and the unseen tracks)")
    parser.add_argument("--envs", type=int, default=16)
    parser.add_argument("--off-track", type=float, default=10.0,
                        help="the reward's penalty for leaving the track")
    parser.add_argument("--action", choices=("accel", "speed"), default="accel",
                        help="the second action entry: an acceleration command, or a target "
                             "speed held by the native speed controller")
    parser.add_argument("--top-speed", type=float, default=None,
                        help="the car's v_max [m/s] (default: the car's own, 20): speed targets "
                             "are shares of it and it cuts acceleration above it")
    parser.add_argument("--ranges", type=int, default=0,
                        help="range-sensor beams added to the observation (0: none)")
    parser.add_argument("--threads", type=int, default=1,
                        help="PyTorch threads and native threads stepping the cars")
    parser.add_argument("--plot", default=None, help="write the learning curve to this PNG")
    parser.add_argument("--seed", type=int, default=0)
    parser.add_argument("--out", default="ppo_race")
    args = parser.parse_args()

    torch.set_num_threads(args.threads)
    OPTIONS["reward"] = {**OPTIONS["reward"], "off_track": args.off_track}
    OPTIONS["action_mode"] = args.action
    if args.top_speed is not None:
        car = load_car("default")
        car.v_max = args.top_speed
        OPTIONS["car"] = car
    if args.ranges:
        OPTIONS["observe"] = [*OPTIONS["observe"], "ranges"]
        OPTIONS["ranges"] = args.ranges
    train_tracks = tracks(args.train_tracks)
    eval_tracks = args.eval_tracks.split(",")
    train = VecNormalize(VecMonitor(make_envs(train_tracks, args.envs, 20.0,
                                              random_start=True, threads=args.threads)))
    model = PPO("MlpPolicy", train, n_steps=512, batch_size=2048, n_epochs=5, gamma=0.995,
                learning_rate=3e-4, policy_kwargs={"log_std_init": -1.0}, seed=args.seed,
                device="cpu", verbose=0)
    print(f"PPO on {args.train_tracks!r}, {args.envs} copies, seed {args.seed}, action "
          f"{args.action}, top speed {args.top_speed or 20:g} m/s, {args.ranges} beams; "
          f"evaluation on {args.eval_tracks!r} (never seen in training)")
    print(f"{'':10} {'':8} {'training episodes':>19} | {'from the start line':<20}")
    print(f"{'timesteps':>10} {'wall s':>8} {'return':>9} {'steps':>9} | {'driven s':>9} {'laps':>5} "
          f"{'best lap s':>10}  end")
    start = time.perf_counter()
    first = train_tracks[0] if isinstance(train_tracks[0], str) else train_tracks[0].name
    curve: list[tuple[int, float, dict[str, float]]] = []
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
        unseen = {name: drive(model, train, name, EVAL_TIME) for name in eval_tracks}
        print(f"{'':10} {'':8} {'':19} | unseen: " + ", ".join(
            f"{name} {r['metres']:.1f} m, {len(r['laps'])} laps" for name, r in unseen.items()))
        curve.append((done, float(ret), {first: result["metres"]} | {
            f"{name} (unseen)": r["metres"] for name, r in unseen.items()}))
        if args.plot:
            plot(args.plot, curve, f"PPO on {args.train_tracks}, action {args.action}, top "
                                   f"speed {args.top_speed or 20:g} m/s, {args.ranges} beams")
        model.save(args.out)  # after every chunk, so a run stopped early keeps its policy
        train.save(f"{args.out}_vecnormalize.pkl")
    for name in eval_tracks:
        result = drive(model, train, name, EVAL_TIME)
        print(f"unseen track {name!r}:")
        print(f"{'':10} {'':8} {'':9} {'':9} | {line(result)}, {result['metres']:.1f} m driven")
        print(f"evaluation trajectory hash {result['hash']} (the same seed gives the same)")
    model.save(args.out)
    train.save(f"{args.out}_vecnormalize.pkl")
    print(f"saved {args.out}.zip and {args.out}_vecnormalize.pkl "
          f"({time.perf_counter() - start:.0f} s in all)")


if __name__ == "__main__":
    main()
