#!/usr/bin/env python3
"""tarsk beside f1tenth_gym in one run: 1080-beam scans and steps with them.

The peer is f1tenth_gym's ``Simulator`` (``f110_gym.envs.base_classes``):
RK4, its default step of 0.01 s, 1080 beams over 4.7 rad to 30 m, Gaussian
beam noise of 0.01 m, on a map image. It is not on PyPI; when
``f110_gym`` cannot be imported this script says how to install it from a
checkout and measures tarsk alone. Nothing of the peer is in this
repository: it is imported when installed.

The map: the track (``cinder`` unless ``--track``) is rasterised here at
0.05 m a pixel (a pixel is free when its centre lies between the two
boundaries, by an even-odd scan-line fill of both boundary loops), written
as a PNG and a YAML file into a temporary folder, and handed to the peer,
so both simulators scan the same walls. The scans are compared at a few
poses on the centre line before anything is timed (noise off on both
sides): beams agree to about the pixel size plus the peer's ray-marching
tolerance, except where a beam grazes a wall or a corner (the peer turns
each beam's direction into one of 2000 steps a turn).

Timed, per step, in alternating rounds (each round runs every case once;
the best and the median round are shown, CPU time by time.process_time
and wall time beside it):

- f1tenth_gym ``Simulator.step`` with 1 and 2 cars (its default car,
  speed 2 m/s, straight on from the start line; the second car 3 m ahead),
  and its ``ScanSimulator2D.scan`` alone at 30 m and 10 m without noise;
- tarsk's native 1080-beam scan from Python (``_native.RangeSensor.scan``,
  the same pose) at 30 m (the peer's range) and 10 m, without noise;
- ``RaceEnv`` step with a 1080-beam range sensor (the environments'
  default decision of 10 model steps of 1 ms, the peer's 0.01 s; the
  default car in speed mode at 2 m/s; beam noise 0.01 m as the peer's;
  then without the noise, and without beams, to show what they cost), and
  ``RaceParallelEnv`` with 2 cars 3 m apart (each beam also stops at the
  other car, as the peer's do);
- the native vector environment (``_native.BatchEnv``, N cars from random
  starts) per car-step, on one thread and on all of the machine's (CPU
  time adds up the threads' time: with several threads the wall time is
  the figure).

The last column is the peer's one-car step divided by each figure; the
like-for-like ratios follow the table. The issue's target: a 1080-beam
scan at least 50x shorter than f1tenth_gym's step with its scan, in the
same run.

To install the peer from a checkout of f1tenth/f1tenth_gym: ``pip install -e
<checkout>`` (its setup.py maps the package from the ``gym`` folder; it also
brings Gym and pyglet for its environment and rendering). Nothing here uses
more than ``f110_gym.envs.base_classes`` and the modules it imports
(dynamic_models, laser_models, collision_models: numba, scipy, pillow,
pyyaml); with the package ``__init__`` files emptied, those four are enough.

Usage: python bench/bench_peer.py [--rounds N] [--cars N] [--track NAME] [--quick]
"""

from __future__ import annotations

import argparse
import importlib
import os
import statistics
import tempfile
import time
import warnings
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np

import tarsk
from tarsk import _native
from tarsk.envs._config import make_config
from tarsk.envs.race import RaceEnv
from tarsk.track import Track

BEAMS = 1080
FOV = 4.7  # rad, the peer's default
RANGE = 30.0  # m, the peer's default
RESOLUTION = 0.05  # m per pixel
MARGIN = 1.0  # m of wall around the track's boundaries on the map
SPEED = 2.0  # m/s, both simulators' target speed
PEER_NOISE = 0.01  # m, the standard deviation of the peer's beam noise in its step
TARGET_RATIO = 50.0
# The peer turns each beam's direction into one of 2000 steps a turn (3.1 mrad): a beam
# that grazes a wall reads where a direction up to two steps away meets it.
GRAZE = 0.007  # rad

# f1tenth_gym's default vehicle parameters (its documented defaults; they
# only set the peer's car, not how fast it steps).
PEER_PARAMS: dict[str, float] = {
    "mu": 1.0489, "C_Sf": 4.718, "C_Sr": 5.4562, "lf": 0.15875, "lr": 0.17145, "h": 0.074,
    "m": 3.74, "I": 0.04712, "s_min": -0.4189, "s_max": 0.4189, "sv_min": -3.2, "sv_max": 3.2,
    "v_switch": 7.319, "a_max": 9.51, "v_min": -5.0, "v_max": 20.0, "width": 0.31,
    "length": 0.58,
}

# (peer case, tarsk case) measuring the same thing.
PAIRS = [
    ("f1tenth_gym ScanSimulator2D.scan, 30 m", "tarsk scan from Python, 30 m"),
    ("f1tenth_gym ScanSimulator2D.scan, 10 m", "tarsk scan from Python, 10 m"),
    ("f1tenth_gym Simulator.step, 1 car", "tarsk RaceEnv step, 1 car"),
    ("f1tenth_gym Simulator.step, 2 cars", "tarsk RaceParallelEnv step, 2 cars"),
    ("f1tenth_gym Simulator.step, 1 car", "tarsk vector env N={cars}, 1 thread, per car-step"),
]

INSTALL_HINT = """\
f1tenth_gym is not installed (the module f110_gym cannot be imported); it is
not on PyPI. To measure it beside tarsk, from a checkout of
f1tenth/f1tenth_gym:

    git clone https://github.com/f1tenth/f1tenth_gym
    pip install -e f1tenth_gym

then run this script again (only f110_gym.envs.base_classes and the modules
it imports are used). tarsk alone is measured below."""


# --- the map -------------------------------------------------------------------------------

def free_pixels(track: Track, resolution: float, margin: float
                ) -> tuple[np.ndarray, tuple[float, float]]:
    """Which pixels lie between the track's boundaries, rows from the lowest y up.

    A pixel is free when its centre is inside an odd number of the two
    boundary loops (an even-odd scan-line fill of both at once: between
    the boundaries a point is inside the outer loop only). Returns the
    boolean image, row 0 at the bottom, and the (x, y) of its lower-left
    corner [m].
    """
    loops = [np.asarray(track.left_boundary), np.asarray(track.right_boundary)]
    starts = np.vstack(loops)
    x0, y0 = starts.min(axis=0) - margin
    x1, y1 = starts.max(axis=0) + margin
    cols = int(np.ceil((x1 - x0) / resolution))
    rows = int(np.ceil((y1 - y0) / resolution))
    ends = np.vstack([np.roll(loop, -1, axis=0) for loop in loops])
    free = np.zeros((rows, cols), dtype=bool)
    centres_x = x0 + (np.arange(cols) + 0.5) * resolution
    for r in range(rows):
        y = y0 + (r + 0.5) * resolution
        ya, yb = starts[:, 1], ends[:, 1]
        crossing = (ya <= y) != (yb <= y)  # each edge counted once, half-open in y
        xa, xb = starts[crossing, 0], ends[crossing, 0]
        t = (y - ya[crossing]) / (yb[crossing] - ya[crossing])
        xs = np.sort(xa + t * (xb - xa))
        # Between crossings 0-1, 2-3, ...: inside an odd number of loops.
        inside = np.searchsorted(xs, centres_x, side="right") % 2 == 1
        free[r] = inside
    return free, (float(x0), float(y0))


def write_map(track: Track, folder: Path, resolution: float = RESOLUTION) -> Path:
    """The track as an occupancy map: ``<name>.png`` (255 free, 0 wall, top row the
    highest y) and ``<name>.yaml`` (resolution, origin) in ``folder``; returns the YAML
    path."""
    from PIL import Image  # the peer's own dependency: only needed when it is installed

    free, (x0, y0) = free_pixels(track, resolution, MARGIN)
    name = track.name or "track"
    image = np.where(free[::-1], 255, 0).astype(np.uint8)  # image rows run from the top
    Image.fromarray(image).save(folder / f"{name}.png")
    yaml_path = folder / f"{name}.yaml"
    yaml_path.write_text(
        f"image: {name}.png\nresolution: {resolution!r}\norigin: [{x0!r}, {y0!r}, 0.0]\n"
        "negate: 0\noccupied_thresh: 0.65\nfree_thresh: 0.196\n", encoding="utf-8")
    return yaml_path


# --- timing --------------------------------------------------------------------------------

class Case:
    """One timed thing: ``run()`` does ``steps`` steps from a fresh start (set up untimed
    by ``prepare``); per-step CPU and wall times of every round are kept."""

    def __init__(self, name: str, steps: int, run: Callable[[], None],
                 prepare: Callable[[], object] | None = None, per: int = 1,
                 by_wall: bool = False) -> None:
        self.name, self.steps, self.run, self.prepare, self.per = name, steps, run, prepare, per
        self.by_wall = by_wall  # on several threads: CPU time adds up theirs
        self.cpu: list[float] = []
        self.wall: list[float] = []

    def time_once(self) -> None:
        if self.prepare is not None:
            self.prepare()
        wall = time.perf_counter()
        cpu = time.process_time()
        self.run()
        cpu = time.process_time() - cpu
        wall = time.perf_counter() - wall
        count = self.steps * self.per
        self.cpu.append(cpu / count * 1e6)
        self.wall.append(wall / count * 1e6)

    def best(self) -> tuple[float, float]:
        """(CPU, wall) [us] of the round with the least CPU time (the least wall time
        for a case on several threads)."""
        i = int(np.argmin(self.wall if self.by_wall else self.cpu))
        return self.cpu[i], self.wall[i]

    def figure(self) -> float:
        """The figure compared [us]: the best round's CPU time (wall time on several
        threads)."""
        cpu, wall = self.best()
        return wall if self.by_wall else cpu

    def median(self) -> tuple[float, float]:
        return statistics.median(self.cpu), statistics.median(self.wall)


def run_rounds(cases: list[Case], rounds: int) -> None:
    for case in cases:  # warm up: the peer's functions compile on their first call
        case.time_once()
        case.cpu.clear()
        case.wall.clear()
    for _ in range(rounds):
        for case in cases:
            case.time_once()


# --- tarsk ---------------------------------------------------------------------------------

def tarsk_cases(track: Track, cars: int, steps: int, vsteps: int) -> list[Case]:
    cases: list[Case] = []
    x, y, yaw = track.pose_at(0.0)
    for reach in (RANGE, 10.0):
        spec = _native.RangeSensorSpec()
        spec.beams, spec.fov, spec.max = BEAMS, FOV, reach
        sensor = _native.RangeSensor(spec)
        rng = tarsk.Rng(0)

        def scan(sensor: _native.RangeSensor = sensor, rng: tarsk.Rng = rng) -> None:
            s = sensor.scan
            for _ in range(steps):
                s(track, x, y, yaw, rng)

        cases.append(Case(f"tarsk scan from Python, {reach:g} m", steps, scan))

    # Beam noise as the peer's step draws it (0.01 m).
    options: dict[str, Any] = dict(ranges=BEAMS, range_fov=FOV, range_max=RANGE,
                                   range_noise=PEER_NOISE, action_mode="speed",
                                   normalise_actions=False, time_limit=0.0)
    action = np.array([0.0, SPEED], dtype=np.float32)
    # The pairing below takes the first; the others show what the beams and their noise cost.
    for label, changed in (("", {}), (", beams without noise", {"range_noise": 0.0}),
                           (", no beams", {"ranges": 0})):
        env = RaceEnv(track, **(options | changed))

        def env_steps(env: RaceEnv = env) -> None:
            step = env.step
            for _ in range(steps):
                _, _, terminated, truncated, _ = step(action)
                if terminated or truncated:
                    env.reset()

        def start(env: RaceEnv = env) -> None:
            env.reset(seed=0)

        cases.append(Case(f"tarsk RaceEnv step, 1 car{label}", steps, env_steps, start))

    from tarsk.envs.race_parallel import RaceParallelEnv
    par = RaceParallelEnv(track, cars=2, grid_gap=3.0, **options)
    par_actions = {a: np.array([0.0, SPEED], dtype=np.float32) for a in par.possible_agents}

    def par_steps() -> None:
        step = par.step
        for _ in range(steps):
            step(par_actions)
            if len(par.agents) < 2:
                par.reset()

    cases.append(Case("tarsk RaceParallelEnv step, 2 cars", steps, par_steps,
                      lambda: par.reset(seed=0)))

    config = make_config(ranges=BEAMS, range_fov=FOV, range_max=RANGE,
                         range_noise=PEER_NOISE, action_mode="speed",
                         normalise_actions=False, random_start=True, start_speed=SPEED,
                         time_limit=5.0)
    actions = np.tile(np.array([[0.0, SPEED]]), (cars, 1))
    for threads in sorted({1, _native.hardware_threads()}):
        core = _native.BatchEnv(track, config, cars)
        core.threads = threads
        for i in range(cars):
            core.seed(i, 12345)

        def vec_steps(core: _native.BatchEnv = core) -> None:
            step = core.step_all
            for _ in range(vsteps):
                step(actions)

        label = "1 thread" if threads == 1 else f"{threads} threads"
        cases.append(Case(f"tarsk vector env N={cars}, {label}, per car-step", vsteps,
                          vec_steps, core.reset_all, per=cars, by_wall=threads > 1))
    return cases


# --- the peer ------------------------------------------------------------------------------

def peer_module(name: str) -> Any:
    """``f110_gym.envs.<name>``, the peer's module (it carries no type information)."""
    return importlib.import_module(f"f110_gym.envs.{name}")


def peer_cases(yaml_path: Path, track: Track, steps: int) -> list[Case]:
    base_classes = peer_module("base_classes")
    Integrator, Simulator = base_classes.Integrator, base_classes.Simulator
    ScanSimulator2D = peer_module("laser_models").ScanSimulator2D

    cases: list[Case] = []
    poses = np.array([track.pose_at(0.0), track.pose_at(3.0)])
    for n in (1, 2):
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")  # "Chosen integrator is RK4 ..."
            sim = Simulator(PEER_PARAMS, n, seed=12345, time_step=0.01,
                            integrator=Integrator.RK4)
        sim.set_map(str(yaml_path), ".png")
        controls = np.tile(np.array([[0.0, SPEED]]), (n, 1))
        n_steps = steps if n == 1 else max(1, steps // 4)

        def sim_steps(sim: Any = sim, controls: np.ndarray = controls,
                      n_steps: int = n_steps) -> None:
            step = sim.step
            for _ in range(n_steps):
                step(controls)

        def start(sim: Any = sim, n: int = n) -> None:
            sim.reset(poses[:n].copy())

        cases.append(Case(f"f1tenth_gym Simulator.step, {n} car{'s' if n > 1 else ''}",
                          n_steps, sim_steps, start))

    pose = np.array(track.pose_at(0.0))
    for reach in (RANGE, 10.0):
        scanner = ScanSimulator2D(BEAMS, FOV, max_range=reach)
        scanner.set_map(str(yaml_path), ".png")

        def scans(scanner: Any = scanner) -> None:
            s = scanner.scan
            for _ in range(steps):
                s(pose, None)  # no noise, as tarsk's scans below

        cases.append(Case(f"f1tenth_gym ScanSimulator2D.scan, {reach:g} m", steps, scans))
    return cases


def check_scans(yaml_path: Path, track: Track) -> float:
    """Prints how far the peer's scans are from tarsk's at a few centre-line poses (noise
    off on both), and how many beams off by more than 0.2 m read what our walls give within
    GRAZE of the beam's direction; returns the largest median difference [m]."""
    peer = peer_module("laser_models").ScanSimulator2D(BEAMS, FOV, max_range=RANGE)
    peer.set_map(str(yaml_path), ".png")
    spec = _native.RangeSensorSpec()
    spec.beams, spec.fov, spec.max = BEAMS, FOV, RANGE
    ours = _native.RangeSensor(spec)
    print(f"Scans on the same walls (map {RESOLUTION:g} m/pixel; noise off), |peer - tarsk| [m]:")
    print(f"{'s [m]':>7} {'median':>8} {'95 %':>8} {'99 %':>8} {'max':>8} {'<= 0.1 m':>9}"
          f" {'> 0.2 m':>8} {'of them grazing':>16}")
    worst = 0.0
    angles = ours.beam_angles
    nudges = np.linspace(-GRAZE, GRAZE, 29)
    for s in np.linspace(0.0, track.length, 6, endpoint=False):
        x, y, yaw = track.pose_at(float(s))
        theirs = peer.scan(np.array([x, y, yaw]), None)
        mine = ours.scan(track, x, y, yaw, tarsk.Rng(0))
        d = np.abs(theirs - mine)
        worst = max(worst, float(np.median(d)))
        # A beam far off grazes a wall or passes a corner: within GRAZE of its direction
        # our walls give the peer's reading.
        far = np.flatnonzero(d > 0.2)
        grazing = 0
        for k in far:
            near = [track.cast_ray(x, y, yaw + angles[k] + e, RANGE) for e in nudges]
            grazing += min(near) - 0.1 <= theirs[k] <= max(near) + 0.1
        print(f"{s:7.1f} {np.median(d):8.3f} {np.percentile(d, 95):8.3f} "
              f"{np.percentile(d, 99):8.3f} {d.max():8.3f} {np.mean(d <= 0.1) * 100:8.1f}%"
              f" {far.size:8d} {grazing:16d}")
    return worst


# --- main ----------------------------------------------------------------------------------

def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--cars", type=int, default=1024, help="vector environment's N")
    parser.add_argument("--track", default="cinder")
    parser.add_argument("--quick", action="store_true", help="fewer steps, for a smoke run")
    args = parser.parse_args()
    steps = 40 if args.quick else 300
    vsteps = 2 if args.quick else 10
    track = Track.load(args.track)

    try:
        peer_module("base_classes")
        have_peer = True
    except ImportError:
        have_peer = False
        print(INSTALL_HINT)
        print()

    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}; "
          f"track {track.name!r} ({track.size} points, {track.length:.0f} m); {BEAMS} beams "
          f"over {FOV:g} rad to {RANGE:g} m; {args.rounds} alternating rounds")
    with tempfile.TemporaryDirectory(prefix="tarsk_peer_map_") as tmp:
        cases: list[Case] = []
        if have_peer:
            yaml_path = write_map(track, Path(tmp))
            if check_scans(yaml_path, track) > 4 * RESOLUTION:
                raise SystemExit("the scans disagree: the map does not hold the track's walls")
            print()
            cases += peer_cases(yaml_path, track, steps)
        cases += tarsk_cases(track, args.cars, steps, vsteps)
        run_rounds(cases, args.rounds)

    figure = {case.name: case.figure() for case in cases}
    peer_us = figure[cases[0].name] if have_peer else None
    print(f"{'what (per step; vector env: per car-step)':52} {'best CPU':>9} {'(wall)':>8} "
          f"{'median CPU':>11} {'(wall)':>8} {'peer 1-car step / this':>23}")
    for case in cases:
        (cpu, wall), (mcpu, mwall) = case.best(), case.median()
        ratio = f"{peer_us / figure[case.name]:22.1f}x" if peer_us else f"{'-':>23}"
        print(f"{case.name:52} {cpu:9.2f} {wall:8.2f} {mcpu:11.2f} {mwall:8.2f} {ratio}")
    print(f"load average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    if peer_us is None:
        return
    print()
    print("Like for like, f1tenth_gym / tarsk (best rounds):")
    for theirs, ours in PAIRS:
        ours = ours.format(cars=args.cars)
        print(f"  {theirs:40} / {ours:52} {figure[theirs] / figure[ours]:7.1f}x")
    for case in cases:
        if case.name.startswith("tarsk scan"):
            times = peer_us / figure[case.name]
            verdict = "met" if times >= TARGET_RATIO else "NOT met"
            print(f"target: {case.name} at least {TARGET_RATIO:g}x shorter than the peer's "
                  f"one-car step with its scan: {times:.1f}x, {verdict}")


if __name__ == "__main__":
    main()
