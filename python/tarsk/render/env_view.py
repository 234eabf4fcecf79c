"""``render()`` of the race environments.

The view only reads the cars (state, lap count, last lap time, episode
time): stepping with rendering on gives the same trajectories, bit for bit,
as stepping without it.
"""

from __future__ import annotations

import math
import time
from collections.abc import Callable, Mapping, Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from .. import _native
from . import palette
from .cars import CarPose
from .overlay import Line, car_line
from .scan import Scan, scan_of
from .scene import Scene
from .window import Window

if TYPE_CHECKING:
    from ..envs.observation import Entry

#: The render modes every race environment offers.
RENDER_MODES = ["rgb_array", "human"]

#: The keys ``render_options`` may hold.
OPTIONS = ("size", "camera", "scale", "follow", "cars", "trail", "ranges")

#: What ``observed`` gives: car i's last flat observation, or None before the first.
Observed = Callable[[int], "npt.NDArray[np.float32] | None"]

#: A trail point is kept every this many seconds of episode time.
_TRAIL_STEP = 0.05

#: The human window shows at most this many frames per second of episode time.
_HUMAN_FPS = 60.0


def render_fps(core: _native.BatchEnv) -> int:
    """Environment steps per second of episode time (so a recorded video plays in real time)."""
    return max(1, round(1.0 / core.step_duration))


class EnvView:
    """Draws the cars ``cars`` (indices into ``core``) named ``names``.

    ``options`` (the environments' ``render_options``): ``size`` (width,
    height) pixels, default (600, 600); ``camera`` ``"track"`` (whole track,
    the default) or ``"follow"``; ``scale`` pixels per metre of the follow
    camera; ``follow`` the car the camera follows (an index into the cars
    shown, or a name); ``cars`` which cars to show where the environment
    has several (indices); ``trail`` seconds of trail behind each car
    (default 2, 0 for none); ``ranges`` (default False) draws each car's
    range readings as its last flat observation (``observed``) holds them,
    the ``ranges`` entries of ``layout``. ``live``, when given,
    says which cars are still in the race (the others are not drawn). With
    ``separate``, the human window shows one frame per car side by side.
    """

    def __init__(self, mode: str, options: Mapping[str, Any] | None, *, core: _native.BatchEnv,
                 track: _native.Track, config: _native.RaceConfig, names: Sequence[str],
                 cars: Sequence[int] = (0,), title: str = "tarsk",
                 live: Callable[[], Sequence[bool]] | None = None,
                 separate: bool = False, layout: Sequence[Entry] = (),
                 observed: Observed | None = None) -> None:
        if mode not in RENDER_MODES:
            raise ValueError(f"render_mode must be one of {', '.join(RENDER_MODES)} or None, "
                             f"got {mode!r}")
        opts = dict(options or {})
        for key in opts:
            if key not in OPTIONS:
                raise ValueError(f"render_options: unknown key {key!r}; keys: {', '.join(OPTIONS)}")
        self.mode = mode
        self._core = core
        self._names = list(names)
        self.cars = self._check_cars(opts.get("cars", list(cars)), core.size)
        self.follow = self._check_follow(opts.get("follow", 0))
        trail = opts.get("trail", 2.0)
        if not (isinstance(trail, (int, float)) and math.isfinite(trail) and trail >= 0.0):
            raise ValueError(f"render_options: trail must be seconds >= 0, got {trail!r}")
        self._trail_points = int(round(float(trail) / _TRAIL_STEP))
        show_ranges = opts.get("ranges", False)
        if not isinstance(show_ranges, (bool, np.bool_)):
            raise ValueError(f"render_options: ranges must be True or False, got {show_ranges!r}")
        from ..envs.observation import term_slices  # here: the environments import this module
        beams = term_slices(layout).get("ranges")
        if show_ranges and (observed is None or beams is None):
            raise ValueError("render_options: ranges draws the range sensor's beams, but the "
                             "observation holds none (set ranges > 0 and keep the 'ranges' term "
                             "observed)")
        self._observed = observed if show_ranges else None
        self._beam_slice = beams
        self._beams = _native.RangeSensor(config.ranges).beam_angles if show_ranges else None
        self._mount_x = float(config.ranges.mount_x)
        # A beam that met nothing reads max as the float32 observation holds it.
        self._reach = float(np.float32(config.ranges.max))
        self._seen: dict[int, npt.NDArray[np.float32] | None] = {}
        self._scene_args: dict[str, Any] = dict(
            size=opts.get("size", (600, 600)), camera=opts.get("camera", "track"),
            scale=opts.get("scale"), sectors=config.sectors,
            footprint=(config.footprint_length, config.footprint_width))
        try:
            self.scene = Scene(track, **self._scene_args)
        except ValueError as exc:
            raise ValueError(f"render_options: {exc}") from None
        self._track = track
        self._trails: dict[int, list[tuple[float, float]]] = {i: [] for i in self.cars}
        self._trail_time: dict[int, float] = {i: -math.inf for i in self.cars}
        self._last_time: dict[int, float] = {i: 0.0 for i in self.cars}
        self._live = live
        self._separate = separate
        self._window = Window(title) if mode == "human" else None
        self._shown_at = -math.inf
        self._wall = 0.0

    def _check_cars(self, cars: Any, size: int) -> list[int]:
        if isinstance(cars, (int, np.integer)) and not isinstance(cars, bool):
            cars = [cars]
        chosen = list(cars) if isinstance(cars, Sequence) and not isinstance(cars, str) else None
        if not chosen or any(isinstance(i, bool) or not isinstance(i, (int, np.integer))
                             or not 0 <= i < size for i in chosen):
            raise ValueError(f"render_options: cars must be car indices in [0, {size}), "
                             f"got {cars!r}")
        return [int(i) for i in chosen]

    def _check_follow(self, follow: Any) -> int:
        """The follow option as a position in ``self.cars``."""
        if isinstance(follow, str):
            if follow in self._names and self._names.index(follow) in self.cars:
                return self.cars.index(self._names.index(follow))
        elif isinstance(follow, (int, np.integer)) and not isinstance(follow, bool) \
                and 0 <= follow < len(self.cars):
            return int(follow)
        shown = ", ".join(self._names[i] for i in self.cars)
        raise ValueError(f"render_options: follow must name a car shown ({shown}) or be its "
                         f"position in 0..{len(self.cars) - 1}, got {follow!r}")

    def retarget(self, core: _native.BatchEnv, track: _native.Track) -> None:
        """Draw ``core``'s cars on ``track`` from now on (an episode with a car or track of its
        own); call :meth:`reset` after."""
        self._core = core
        if track is not self._track:
            self.scene = Scene(track, **self._scene_args)
            self._track = track

    def reset(self) -> None:
        """Forget the trails (a new episode); in human mode, show the start."""
        for i in self.cars:
            self._trails[i].clear()
            self._trail_time[i] = -math.inf
            self._last_time[i] = 0.0
        self._shown_at = -math.inf
        self.stepped()

    def stepped(self) -> None:
        """Note where the cars are after a step (and what their beams read, when drawn);
        in human mode, show a frame now and then."""
        if self._observed is not None:
            for i in self.cars:
                obs = self._observed(i)
                self._seen[i] = None if obs is None else np.array(obs[self._beam_slice])
        for i in self.cars:
            t = self._core.episode_time(i)
            if t < self._last_time[i]:  # this car was reset
                self._trails[i].clear()
                self._trail_time[i] = -math.inf
            self._last_time[i] = t
            if self._trail_points and t - self._trail_time[i] >= _TRAIL_STEP:
                s = self._core.state(i)
                trail = self._trails[i]
                trail.append((s.pos.x, s.pos.y))
                if len(trail) > self._trail_points:
                    del trail[0]
                self._trail_time[i] = t
        if self._window is not None:
            # The latest episode time shown (a car out of the race keeps its last time).
            t = max(self._core.episode_time(i) for i in self.cars)
            if t - self._shown_at >= 1.0 / _HUMAN_FPS or t < self._shown_at:
                self._show(t)

    def _show(self, t: float) -> None:
        assert self._window is not None
        # Keep to real time: wait until as much wall time as episode time has passed.
        now = time.perf_counter()
        if t > self._shown_at >= 0.0:
            wait = (t - self._shown_at) - (now - self._wall)
            if wait > 0.0:
                time.sleep(wait)
        self._window.show(np.hstack([self.frame(only=i) for i in self.cars]) if self._separate
                          else self.frame())
        self._shown_at = t
        self._wall = time.perf_counter()

    def render(self) -> npt.NDArray[np.uint8] | None:
        """The frame (rgb_array) or None (human: frames are shown as the cars step)."""
        if self.mode == "human":
            return None
        return self.frame()

    def render_each(self) -> tuple[npt.NDArray[np.uint8], ...] | None:
        """One frame per car shown, each of that car alone (rgb_array), or None (human)."""
        if self.mode == "human":
            return None
        return tuple(self.frame(only=i) for i in self.cars)

    def frame(self, only: int | None = None) -> npt.NDArray[np.uint8]:
        """The current frame of the cars shown that are live (or of car ``only`` alone,
        which the follow camera then follows)."""
        live = self._live() if self._live is not None else None
        cars: list[CarPose] = []
        lines: list[Line] = []
        scans: list[Scan] = []
        follow: int | None = None
        for position, i in enumerate(self.cars):
            if (live is not None and not live[i]) or (only is not None and i != only):
                continue
            s = self._core.state(i)
            info = self._core.info(i)
            colour = palette.car_colour(i)
            trail = np.array(self._trails[i]) if self._trails[i] else None
            if position == self.follow:
                follow = len(cars)
            cars.append(CarPose(s.pos.x, s.pos.y, s.yaw, colour, trail))
            seen = self._seen.get(i)
            if seen is not None and self._beams is not None:
                scans.append(scan_of(s.pos.x, s.pos.y, s.yaw, seen, self._beams, self._mount_x,
                                     self._reach, colour))
            speed = math.hypot(s.vel_body.x, s.vel_body.y)
            lines.append((car_line(self._names[i], info["episode_time"], speed,
                                   int(info["lap_count"]), info["last_lap_time"]), colour))
        return self.scene.frame(cars, lines, follow, scans)

    def close(self) -> None:
        """Close the window, if one is open."""
        if self._window is not None:
            self._window.close()
