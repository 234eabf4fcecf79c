#!/usr/bin/env python3
"""Pictures of races, one run, figures side by side.

1. One 600x600 frame of two cars on aurora (track, trails, overlay) drawn by
   tarsk.render.Scene, whole-track and follow cameras; and
   RaceParallelEnv.render() beside the environment step it follows (two cars,
   20 model steps of 1 ms per environment step, as a 50 frames-per-second
   video records it), and again with both cars' 1080-beam scans drawn
   (render_options ranges). Target: at most 2 ms per frame.
2. tarsk.replay: frames per second written to an MP4 (800x600 view and the
   telemetry strip, H.264 by the ffmpeg imageio-ffmpeg ships).
3. tarsk plot of a 130 s two-car bundle, every step recorded: in process
   (read, figure, PNG) and the whole command. Target: under 3 s.
4. The replay page of a 60 s two-car bundle, every step recorded: size and
   time. Target: under 5 MB.

Figures are the best of --repeat runs (CPU time of this process, wall time
of the same run beside it; the command line's figure is wall time).

Usage: python bench/bench_render.py [--repeat N] [--quick]
"""

from __future__ import annotations

import argparse
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from pathlib import Path

import numpy as np

import tarsk
import tarsk.envs
from tarsk import runs
from tarsk.render import CarPose, Scene, car_colour
from tarsk.render.overlay import car_line

FRAME_TARGET_MS = 2.0
PLOT_TARGET_S = 3.0
PAGE_TARGET_MB = 5.0
ROOT = Path(__file__).resolve().parents[1]

RACE = """\
[run]
format = 1
name = "two-car race"
duration = {duration}
python_path = ["{examples}"]
track = "aurora"

[[agents]]
name = "hare"
tier = "L2"
policy = {{ callable = "track_policies:pure_pursuit", params = {{ v_max = 5.5 }} }}

[[agents]]
name = "tortoise"
tier = "L1"
policy = {{ callable = "track_policies:pure_pursuit", params = {{ v_max = 4.5 }} }}
"""


def best_of(repeat: int, fn: Callable[[], object]) -> tuple[float, float]:
    """(CPU time, wall time) of the run with the least CPU time of ``repeat`` runs [s]."""
    best = (float("inf"), float("inf"))
    for _ in range(repeat):
        wall = time.perf_counter()
        start = time.process_time()
        fn()
        cpu = time.process_time() - start
        if cpu < best[0]:
            best = (cpu, time.perf_counter() - wall)
    return best


def race_bundle(directory: Path, duration: float) -> Path:
    run_file = directory / f"race-{duration:g}.toml"
    run_file.write_text(RACE.format(duration=duration, examples=(ROOT / "examples").as_posix()))
    return runs.write_bundle(runs.execute(runs.load_run(run_file)), directory / f"race-{duration:g}")


def frames(repeat: int, count: int) -> None:
    track = tarsk.Track.load("aurora")
    poses = []
    for k, s in enumerate((12.0, 10.5)):
        x, y, heading = track.pose_at(s)
        trail = np.array([track.pose_at(s - d)[:2] for d in np.linspace(2.0, 0.0, 40)])
        poses.append(CarPose(x, y, heading, car_colour(k), trail))
    lines = [(car_line(f"car_{k}", 12.34, 4.56, 2, 17.275), car_colour(k)) for k in range(2)]
    print(f"1. one 600x600 frame, two cars with trails and overlay (target <= {FRAME_TARGET_MS} ms)")
    for camera in ("track", "follow"):
        scene = Scene(track, (600, 600), camera=camera)

        def draw(scene: Scene = scene) -> None:
            for _ in range(count):
                scene.frame(poses, lines)

        cpu, wall = best_of(repeat, draw)
        print(f"   Scene.frame, {camera:6s} camera: {cpu / count * 1e3:6.3f} ms CPU "
              f"({wall / count * 1e3:.3f} ms wall)")
    env = tarsk.envs.RaceParallelEnv(substeps=20, render_mode="rgb_array")
    env.reset(seed=0)
    action = {a: np.array([0.0, 0.2]) for a in env.possible_agents}  # both stay on the track
    steps = count // 4

    def stepping() -> None:
        env.reset(seed=0)
        for _ in range(steps):
            if not env.agents:  # both episodes over: the race again
                env.reset(seed=0)
            env.step({a: action[a] for a in env.agents})

    def rendering() -> None:
        for _ in range(steps):
            env.render()

    step_cpu, _ = best_of(repeat, stepping)
    render_cpu, render_wall = best_of(repeat, rendering)
    print(f"   RaceParallelEnv.render():   {render_cpu / steps * 1e3:6.3f} ms CPU "
          f"({render_wall / steps * 1e3:.3f} ms wall)")
    print(f"   RaceParallelEnv.step() (2 cars x 20 model steps): {step_cpu / steps * 1e3:.3f} ms CPU; "
          f"render / step = {render_cpu / step_cpu:.2f}")
    # The same with each car's 1080-beam scan drawn (render_options ranges).
    scans = tarsk.envs.RaceParallelEnv(substeps=20, ranges=1080, render_mode="rgb_array",
                                       render_options={"ranges": True})
    scans.reset(seed=0)
    for _ in range(10):
        scans.step({a: action[a] for a in scans.agents})

    def rendering_scans() -> None:
        for _ in range(steps):
            scans.render()

    scan_cpu, scan_wall = best_of(repeat, rendering_scans)
    print(f"   RaceParallelEnv.render(), both cars' 1080-beam scans drawn: "
          f"{scan_cpu / steps * 1e3:6.3f} ms CPU ({scan_wall / steps * 1e3:.3f} ms wall)")


def replay(bundle: Path, out: Path) -> None:
    seconds = 10.0
    wall = time.perf_counter()
    cpu = time.process_time()
    tarsk.replay(bundle, out / "race.mp4", duration=seconds, fps=30.0)
    cpu = time.process_time() - cpu
    wall = time.perf_counter() - wall
    frames = round(seconds * 30)
    print(f"2. tarsk.replay, 800x600 view + strip, MP4: {frames} frames in {wall:.2f} s wall "
          f"({frames / wall:.0f} frames/s; this process {cpu:.2f} s CPU, ffmpeg runs beside it)")


def plot(bundle: Path, out: Path, repeat: int) -> None:
    from tarsk.plot import plot_bundle

    print(f"3. plot of a 130 s two-car bundle, every step recorded (target < {PLOT_TARGET_S} s)")
    cpu, wall = best_of(repeat, lambda: plot_bundle(bundle).savefig(out / "p.png", dpi=100))
    print(f"   in process (read, figure, PNG): {cpu:.2f} s CPU ({wall:.2f} s wall)")
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        subprocess.run([sys.executable, "-m", "tarsk", "plot", str(bundle), "-o", str(out / "q.png")],
                       check=True, capture_output=True)
        best = min(best, time.perf_counter() - start)
    print(f"   tarsk plot, the whole command:  {best:.2f} s wall")


def page(bundle: Path, out: Path, repeat: int) -> None:
    from tarsk.view import write_page

    cpu, wall = best_of(repeat, lambda: write_page(bundle, out / "race.html"))
    size = (out / "race.html").stat().st_size / 1e6
    print(f"4. replay page of a 60 s two-car bundle, every step recorded: {size:.2f} MB "
          f"(target < {PAGE_TARGET_MB} MB), written in {cpu:.2f} s CPU ({wall:.2f} s wall)")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--quick", action="store_true", help="fewer frames, shorter runs")
    args = parser.parse_args()
    frames(args.repeat, 200 if args.quick else 1000)
    with tempfile.TemporaryDirectory() as tmp:
        out = Path(tmp)
        sixty = race_bundle(out, 20.0 if args.quick else 60.0)
        replay(sixty, out)
        page(sixty, out, args.repeat)
        plot(race_bundle(out, 30.0 if args.quick else 130.0), out, args.repeat)


if __name__ == "__main__":
    main()
