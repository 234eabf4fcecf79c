"""The race environments' options in one home: name, default, type, unit and meaning.

:class:`RaceOptions` is the record. Its fields are every keyword the three
environments take (each field's ``envs`` says which); from it come the
constructors' documentation (:func:`constructor_doc`), the table in
``docs/tracks.md`` (:func:`markdown_table`; ``python -m tarsk.envs.options``
prints it) and the native configuration (:meth:`RaceOptions.config`). The
constructors spell their keywords out (for ``help()`` and
``gymnasium.make``); a test holds their names, order, defaults and types to
this record.
"""

from __future__ import annotations

import math
import os
from collections.abc import Callable, Mapping, Sequence
from dataclasses import MISSING, Field, dataclass, field, fields
from typing import Any, Union

import numpy as np
from gymnasium.vector import AutoresetMode

from .. import _native
from .._pickle import value_fields
from .._native import ActionMode
from .._tarsk import Integrator, Tier, VehicleParams
from ..track import Track

TrackLike = Union[Track, str, "os.PathLike[str]", None]
#: The ``track`` option: one track, or a list of them or a function of the episode's generator
#: giving one, picked at every reset.
TracksLike = Union[TrackLike, Sequence[Union[Track, str, "os.PathLike[str]"]],
                   Callable[[np.random.Generator], Track]]
CarLike = Union[VehicleParams, str, "os.PathLike[str]"]

SINGLE, VECTOR, PARALLEL = "RaceEnv", "RaceVectorEnv", "RaceParallelEnv"
ALL = frozenset({SINGLE, VECTOR, PARALLEL})

#: The reward terms a ``reward`` mapping may weigh: the native RewardSpec's fields.
REWARD_TERMS: tuple[str, ...] = value_fields(_native.RewardSpec)


def option(default: Any, unit: str, doc: str, *, envs: frozenset[str] = ALL,
           native: bool = True) -> Any:
    """A field of :class:`RaceOptions`: its default, SI unit ("-" for none, "" for a value that
    is not a number), meaning, the environments that take it and whether the native
    configuration holds it (False: the Python environment's own)."""
    return field(default=default, metadata={"unit": unit, "doc": doc, "envs": envs,
                                            "native": native})


@dataclass(frozen=True)
class RaceOptions:
    """Every option of the race environments, with its default (see the module docstring)."""

    num_envs: int = option(1, "-", "number of independent copies", envs=frozenset({VECTOR}),
                           native=False)
    track: TracksLike = option(
        None, "", "a `tarsk.Track`, a shipped track's name or a CSV path; None: `\"aurora\"`; "
                  "a list of them or a function `rng -> Track`: one picked at every reset "
                  "(not vector)", native=False)
    cars: int = option(2, "-", "number of cars racing on the track",
                       envs=frozenset({PARALLEL}), native=False)
    car: CarLike = option("default", "",
                          "a `VehicleParams`, a preset's name or a car directory")
    randomise: Mapping[str, tuple[float, float]] | None = option(
        None, "", "car parameters drawn at every reset, uniformly from (low, high) by field "
                  "name (`\"mass\"`, `\"tyre_rear.mu_y0\"`), in each field's unit; normalised "
                  "accel actions keep the given car's command range",
        envs=frozenset({SINGLE, PARALLEL}), native=False)
    tier: Tier | str = option("L1", "", "`\"L0\"`, `\"L1\"`, `\"L2\"` or a `tarsk.Tier`")
    integrator: Integrator | str = option("rk4", "", "`\"rk4\"` or `\"semi_implicit_euler\"`")
    dt: float = option(0.001, "s", "model step")
    substeps: int = option(10, "-", "model steps per environment step: 10 x 1 ms is 100 "
                                    "decisions per second")
    time_limit: float = option(60.0, "s", "episode time before truncation; 0: none")
    normalise_actions: bool = option(True, "", "actions in [-1, 1], mapped onto the car's "
                                               "steer_max and its tier's command range")
    preview: Sequence[float] = option((0.5, 1.0, 2.0, 4.0), "m",
                                      "distances ahead of the curvature preview")
    observe: Sequence[str] | None = option(
        None, "", "the observation's terms (" + ", ".join(_native.OBS_TERMS) + "), always laid "
                  "out in that order; None: all but half_widths and opponents (which "
                  "`opponents` > 0 adds)")
    obs_dict: bool = option(False, "", "observations as a `gymnasium.spaces.Dict`, one Box per "
                                       "observed term in layout order, instead of one Box",
                            native=False)
    obs_noise: float = option(0.0, "", "standard deviation of Gaussian noise on every observed "
                                       "entry but the ranges, in each entry's unit")
    ranges: int = option(0, "-", f"beams of the range sensor, at most {_native.MAX_BEAMS}; "
                                 "0: none")
    range_fov: float = option(1.5 * math.pi, "rad", "field of view of the beams")
    range_max: float = option(10.0, "m", "longest range a beam reads")
    range_noise: float = option(0.0, "m", "standard deviation of the beams' Gaussian noise")
    range_mount_x: float = option(0.0, "m", "sensor position ahead of the centre of gravity")
    action_mode: ActionMode | str = option(
        "accel", "", "what the second action entry is: `\"accel\"` an acceleration command, "
                     "`\"speed\"` a target speed held by the native speed controller")
    speed_gain: float = option(4.0, "1/s", "speed mode: accel = speed_gain x (target - vx), "
                                           "within the accel bounds")
    action_delay: int = option(0, "-", "environment steps before an action takes effect (the "
                                       "car gets (0, 0) until then)")
    reward: Mapping[str, float] | None = option(
        None, "", "weights of reward terms by name (" + ", ".join(REWARD_TERMS) + "); "
                  "None: the defaults")
    random_start: bool = option(False, "", "start at a random progress and offset",
                                envs=frozenset({SINGLE, VECTOR}))
    start_speed: float = option(0.0, "m/s", "speed at the start")
    sectors: int = option(3, "-", "timed sectors per lap")
    hash_states: bool = option(True, "", "feed every state into the trajectory hash")
    footprint: tuple[float, float] = option(
        (0.58, 0.31), "m", "(length, width) of a car for contact", envs=frozenset({PARALLEL}))
    grid_gap: float = option(1.0, "m", "progress between cars on the start grid",
                             envs=frozenset({PARALLEL}), native=False)
    opponents: int = option(0, "-", "nearest other cars each observation describes (term "
                            "`opponents`: present, x, y, yaw, dvx each; at most 8)",
                            envs=frozenset({PARALLEL}))
    ranges_see_cars: bool = option(True, "", "beams stop at other cars' footprints, reading "
                                   "their exact distance (`range_noise` is added to the walls' "
                                   "ranges before the footprints are cut in)",
                                   envs=frozenset({PARALLEL}))
    num_threads: int | None = option(
        None, "-", "native threads stepping the cars (the same bits on any number); None: the "
                   "machine's hardware threads", envs=frozenset({VECTOR}), native=False)
    autoreset_mode: AutoresetMode | str = option(
        "next_step", "", "`\"next_step\"`: an ended copy restarts at its next step; "
                         "`\"same_step\"`: at once, its last observation and info in the infos' "
                         "final_obs and final_info", envs=frozenset({VECTOR}), native=False)
    max_episode_steps: int | None = option(
        None, "-", "episode length in environment steps; replaces time_limit when given",
        envs=frozenset({SINGLE, VECTOR}))
    render_mode: str | None = option(None, "", "`\"rgb_array\"`, `\"human\"` or None",
                                     native=False)
    render_options: Mapping[str, Any] | None = option(
        None, "", "size, camera, scale, follow, cars, trail, ranges (see docs/seeing.md)",
        native=False)
    record: bool = option(False, "", "record episodes for `save_bundle`", native=False)

    @classmethod
    def take(cls, arguments: Mapping[str, Any]) -> RaceOptions:
        """The options among a constructor's arguments (its ``locals()``); options it does not
        take keep their defaults."""
        names = {f.name for f in fields(cls)}
        return cls(**{k: v for k, v in arguments.items() if k in names})

    def config(self) -> _native.RaceConfig:
        """The native configuration of these options; ValueError or TypeError naming the
        option that is wrong."""
        from ._config import (check_time_limit, resolve_car, resolve_integrator, resolve_tier,
                              steps_time_limit)
        from ..cars import command_range

        config = _native.RaceConfig()
        config.params = resolve_car(self.car)
        config.tier = resolve_tier(self.tier)
        config.integrator = resolve_integrator(self.integrator)
        _check_count("substeps", self.substeps, 1)
        _check_count("ranges", self.ranges, 0)
        _check_count("sectors", self.sectors, 1)
        config.dt = float(self.dt)
        config.substeps = self.substeps
        config.time_limit = (check_time_limit(self.time_limit, self.substeps, self.dt)
                             if self.max_episode_steps is None
                             else steps_time_limit(self.max_episode_steps, self.substeps, self.dt))
        config.normalise_actions = bool(self.normalise_actions)
        # Actions map onto the tier's effective command range, natively (BatchEnv::command).
        config.brake_scale, config.accel_scale = command_range(config.params, config.tier)
        config.preview = [float(d) for d in self.preview]
        config.obs_terms = obs_terms(self.observe)
        _check_count("opponents", self.opponents, 0)
        if self.opponents > _native.MAX_OPPONENTS:
            raise ValueError(f"opponents must be at most {_native.MAX_OPPONENTS}, got {self.opponents}")
        config.opponents = self.opponents
        if self.opponents and self.observe is None:
            config.obs_terms |= _native.OBS_TERMS["opponents"]  # asked for, so observed
        config.ranges_see_cars = bool(self.ranges_see_cars)
        config.obs_noise = float(self.obs_noise)
        config.action_mode = resolve_action_mode(self.action_mode)
        config.speed_gain = float(self.speed_gain)
        _check_count("action_delay", self.action_delay, 0)
        config.action_delay = self.action_delay
        spec = _native.RangeSensorSpec()
        spec.beams = self.ranges
        spec.fov = float(self.range_fov)
        spec.max = float(self.range_max)
        spec.noise = float(self.range_noise)
        spec.mount_x = float(self.range_mount_x)
        _native.RangeSensor(spec)  # refuses a bad spec (and too many beams) with its own message
        config.ranges = spec
        config.reward = reward_spec(self.reward)
        config.random_start = bool(self.random_start)
        config.start_speed = float(self.start_speed)
        _native.LapTimer(1.0, self.sectors)  # refuses more sectors than it times
        config.sectors = self.sectors
        config.hash_states = bool(self.hash_states)
        config.footprint_length, config.footprint_width = (float(v) for v in self.footprint)
        return config


def _check_count(name: str, value: Any, least: int) -> None:
    if isinstance(value, bool) or not isinstance(value, int) or value < least:
        raise ValueError(f"{name} must be an integer >= {least}, got {value!r}")


def obs_terms(names: Sequence[str] | None) -> int:
    """The native observation term bits of ``names`` (None: the native default terms)."""
    if names is None:
        return _native.DEFAULT_OBS_TERMS
    if isinstance(names, str):
        raise TypeError(f"observe must be a sequence of term names, got the string {names!r}")
    bits = 0
    for name in names:
        if name not in _native.OBS_TERMS:
            raise ValueError(f"unknown observation term {name!r}; terms: "
                             f"{', '.join(_native.OBS_TERMS)}")
        bits |= _native.OBS_TERMS[name]
    if bits == 0:
        raise ValueError("observe must name at least one term")
    return bits


def resolve_action_mode(mode: ActionMode | str) -> ActionMode:
    """An action mode from its name (``"accel"``, ``"speed"``) or itself."""
    if isinstance(mode, ActionMode):
        return mode
    if isinstance(mode, str) and mode in ActionMode.__members__:
        return ActionMode.__members__[mode]
    raise ValueError(f"action_mode must be 'accel' or 'speed', got {mode!r}")


def reward_spec(weights: Mapping[str, float] | None) -> _native.RewardSpec:
    """The native reward weights: the defaults, with those ``weights`` names replaced."""
    spec = _native.RewardSpec()
    if weights is not None and not isinstance(weights, Mapping):
        raise TypeError(f"reward must be a mapping of term names to weights, "
                        f"got {type(weights).__name__}")
    for key, value in (weights or {}).items():
        if key not in REWARD_TERMS:
            raise ValueError(f"unknown reward term {key!r}; terms: {', '.join(REWARD_TERMS)}")
        setattr(spec, key, float(value))
    return spec


def options_of(env: str) -> list[Field[Any]]:
    """The fields of :class:`RaceOptions` the environment class named ``env`` takes, in order."""
    return [f for f in fields(RaceOptions) if env in f.metadata["envs"]]


def _default(f: Field[Any]) -> Any:
    return None if f.default is MISSING else f.default


def _default_text(f: Field[Any]) -> str:
    value = _default(f)
    if isinstance(value, float) and value == 1.5 * math.pi:
        return "1.5 pi"
    return repr(value)


def constructor_doc(env: str) -> str:
    """The options section of the environment ``env``'s docstring."""
    lines = ["Options (keyword arguments; see ``tarsk.envs.options.RaceOptions``):", ""]
    for f in options_of(env):
        unit = f" [{f.metadata['unit']}]" if f.metadata["unit"] not in ("", "-") else ""
        doc = f.metadata["doc"].replace("`", "``")
        lines.append(f"- ``{f.name}`` ({f.type}, default ``{_default_text(f)}``){unit}: {doc}.")
    return "\n".join(lines) + "\n"


def markdown_table() -> str:
    """The options table of ``docs/tracks.md``."""
    short = {SINGLE: "single", VECTOR: "vector", PARALLEL: "parallel"}
    rows = ["| option | default | unit | environments | meaning |", "|---|---|---|---|---|"]
    for f in fields(RaceOptions):
        envs = "all" if f.metadata["envs"] == ALL else ", ".join(
            short[e] for e in (SINGLE, VECTOR, PARALLEL) if e in f.metadata["envs"])
        rows.append(f"| `{f.name}` | `{_default_text(f)}` | {f.metadata['unit']} | {envs} | "
                    f"{f.metadata['doc']} |")
    return "\n".join(rows) + "\n"


if __name__ == "__main__":
    print(markdown_table(), end="")
