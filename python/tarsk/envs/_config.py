"""The options every race environment shares, turned into the native RaceConfig."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping, Sequence
from typing import Any, Union

import numpy as np
from gymnasium import spaces

from .. import _native
from .._names import INTEGRATORS, TIERS
from .._tarsk import Integrator, Tier, VehicleParams
from ..cars import load_car
from ..track import Track, as_track

#: The track an environment uses when none is given.
DEFAULT_TRACK = "aurora"

TrackLike = Union[Track, str, "os.PathLike[str]", None]
CarLike = Union[VehicleParams, str, "os.PathLike[str]"]

_REWARD_TERMS = ("progress", "time", "off_track", "collision")


def resolve_tier(tier: Tier | str) -> Tier:
    if isinstance(tier, Tier):
        return tier
    if isinstance(tier, str) and tier in TIERS:
        return TIERS[tier]
    raise ValueError(f"tier must be L0, L1 or L2 (or a tarsk.Tier), got {tier!r}")


def resolve_integrator(integrator: Integrator | str) -> Integrator:
    if isinstance(integrator, Integrator):
        return integrator
    if isinstance(integrator, str) and integrator in INTEGRATORS:
        return INTEGRATORS[integrator]
    raise ValueError(f"integrator must be 'rk4' or 'semi_implicit_euler', got {integrator!r}")


def resolve_car(car: CarLike) -> VehicleParams:
    """A parameter set from a VehicleParams, a preset's name or a car directory."""
    if isinstance(car, VehicleParams):
        return car
    if isinstance(car, (str, os.PathLike)):
        return load_car(car)
    raise TypeError(f"car must be a VehicleParams, a preset name or a car directory, "
                    f"got {type(car).__name__}")


def make_config(
    *,
    car: CarLike = "default",
    tier: Tier | str = "L1",
    integrator: Integrator | str = "rk4",
    dt: float = 0.001,
    substeps: int = 1,
    time_limit: float = 60.0,
    normalise_actions: bool = False,
    preview: Sequence[float] = (0.5, 1.0, 2.0, 4.0),
    ranges: int = 0,
    range_fov: float = 1.5 * math.pi,
    range_max: float = 10.0,
    range_noise: float = 0.0,
    range_mount_x: float = 0.0,
    reward: Mapping[str, float] | None = None,
    random_start: bool = False,
    start_speed: float = 0.0,
    sectors: int = 3,
    hash_states: bool = True,
) -> _native.RaceConfig:
    """Checks the shared options and builds the native configuration."""
    config = _native.RaceConfig()
    config.params = resolve_car(car)
    config.tier = resolve_tier(tier)
    config.integrator = resolve_integrator(integrator)
    if not (isinstance(substeps, int) and substeps >= 1):
        raise ValueError(f"substeps must be a positive integer, got {substeps!r}")
    if not (isinstance(ranges, int) and 0 <= ranges <= 1024):
        raise ValueError(f"ranges must be a number of beams in [0, 1024], got {ranges!r}")
    if not (isinstance(sectors, int) and 1 <= sectors <= 16):
        raise ValueError(f"sectors must be an integer in [1, 16], got {sectors!r}")
    config.dt = float(dt)
    config.substeps = substeps
    config.time_limit = float(time_limit)
    config.normalised_actions = bool(normalise_actions)
    config.preview = [float(d) for d in preview]
    spec = _native.RangeSensorSpec()
    spec.beams = ranges
    spec.fov = float(range_fov)
    spec.max_range = float(range_max)
    spec.noise_std = float(range_noise)
    spec.mount_x = float(range_mount_x)
    _native.RangeSensor(spec)  # refuses a bad spec with its own message
    config.ranges = spec
    weights = _native.RewardSpec()
    for key, value in (reward or {}).items():
        if key not in _REWARD_TERMS:
            raise ValueError(f"unknown reward term {key!r}; terms: {', '.join(_REWARD_TERMS)}")
        setattr(weights, key, float(value))
    config.reward = weights
    config.random_start = bool(random_start)
    config.start_speed = float(start_speed)
    config.sectors = sectors
    config.hash_states = bool(hash_states)
    return config


def make_core(track: TrackLike, cars: int, config: _native.RaceConfig) -> tuple[Track, _native.BatchEnv]:
    resolved = as_track(track, DEFAULT_TRACK)
    return resolved, _native.BatchEnv(resolved, config, cars)


def single_spaces(core: _native.BatchEnv) -> tuple[spaces.Box[np.float32], spaces.Box[np.float32]]:
    """One car's action and observation spaces: float32 boxes with the core's bounds."""
    action: spaces.Box[np.float32] = spaces.Box(
        core.action_low.astype(np.float32), core.action_high.astype(np.float32), dtype=np.float32)
    observation: spaces.Box[np.float32] = spaces.Box(core.obs_low, core.obs_high, dtype=np.float32)
    return action, observation


def pose_option(options: Mapping[str, Any] | None, core: _native.BatchEnv) -> Any:
    """The pose in reset options (None when absent); unknown keys and a pose ``core``
    refuses (off the track, malformed) raise ValueError."""
    if options is None:
        return None
    for key in options:
        if key != "pose":
            raise ValueError(f"unknown reset option {key!r}; options: pose")
    pose = options.get("pose")
    problem = core.check_pose(pose) if pose is not None else ""
    if problem:
        raise ValueError(problem)
    return pose
