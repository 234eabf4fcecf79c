"""Checks and conversions the race environments share (their options: see options.py)."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping
from typing import Any

import numpy as np
import numpy.typing as npt
from gymnasium import spaces
from gymnasium.vector import AutoresetMode

from .. import _native
from .._names import INTEGRATORS, TIERS
from .._tarsk import Integrator, Tier, VehicleParams
from ..cars import load_car
from ..track import Track, as_track
from .options import CarLike, RaceOptions, TracksLike

#: The track an environment uses when none is given.
DEFAULT_TRACK = "aurora"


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


def make_config(**options: Any) -> _native.RaceConfig:
    """The native configuration of ``options`` (names and defaults of
    :class:`~tarsk.envs.options.RaceOptions`)."""
    return RaceOptions(**options).config()


def make_core(track: TracksLike, cars: int, config: _native.RaceConfig
              ) -> tuple[Track, _native.BatchEnv]:
    """One track (refused: a list or function, whose episodes would need cores of their own)
    and the core of ``cars`` cars on it."""
    if not (track is None or isinstance(track, (Track, _native.Track, str, os.PathLike))):
        raise ValueError(
            f"RaceVectorEnv takes one track (its copies share one native core), got "
            f"{type(track).__name__}; for a track per episode vectorise RaceEnv copies: "
            "gym.make_vec(..., vectorization_mode='sync' or 'async')")
    resolved = as_track(track, DEFAULT_TRACK)
    return resolved, _native.BatchEnv(resolved, config, cars)


def single_spaces(*cores: _native.BatchEnv
                  ) -> tuple[spaces.Box[np.float32], spaces.Box[np.float32]]:
    """One car's action and observation spaces: float32 boxes of the cores' bounds (of
    several: the smallest low and largest high of each entry)."""
    action: spaces.Box[np.float32] = spaces.Box(
        np.minimum.reduce([np.asarray(c.action_low, dtype=np.float32) for c in cores]),
        np.maximum.reduce([np.asarray(c.action_high, dtype=np.float32) for c in cores]),
        dtype=np.float32)
    observation: spaces.Box[np.float32] = spaces.Box(
        np.minimum.reduce([c.obs_low for c in cores]),
        np.maximum.reduce([c.obs_high for c in cores]), dtype=np.float32)
    return action, observation


def thread_count(num_threads: Any) -> int:
    """The native threads a vector environment steps its cars on (None: the machine's)."""
    if num_threads is None:
        return _native.hardware_threads()
    if isinstance(num_threads, bool) or not isinstance(num_threads, (int, np.integer)) \
            or num_threads < 1:
        raise ValueError(f"num_threads must be an integer >= 1 or None, got {num_threads!r}")
    return int(num_threads)


#: The longest episode an environment takes [steps]: a longer time limit is refused.
MAX_EPISODE_STEPS = 2**53


def steps_time_limit(max_episode_steps: Any, substeps: int, dt: float) -> float:
    """The time limit [s] of ``max_episode_steps`` environment steps; ValueError unless it is a
    whole number in [1, MAX_EPISODE_STEPS]."""
    if isinstance(max_episode_steps, bool) or not isinstance(max_episode_steps, (int, np.integer)) \
            or not 1 <= max_episode_steps <= MAX_EPISODE_STEPS:
        raise ValueError(f"max_episode_steps must be a whole number in [1, 2^53], "
                         f"got {max_episode_steps!r}")
    return int(max_episode_steps) * substeps * dt


def check_time_limit(time_limit: Any, substeps: int, dt: float) -> float:
    """``time_limit`` [s] as a float; ValueError unless it is finite, >= 0 and at most
    MAX_EPISODE_STEPS steps of ``substeps`` x ``dt``."""
    try:
        value = float(time_limit)
    except (TypeError, ValueError, OverflowError):
        raise ValueError(f"time_limit must be a number of seconds, got {time_limit!r}") from None
    step = substeps * float(dt)
    if not (math.isfinite(value) and value >= 0.0):
        raise ValueError(f"time_limit must be finite and >= 0 (0: no limit), got {time_limit!r}")
    if step > 0.0 and math.ceil(value / step) > MAX_EPISODE_STEPS:
        raise ValueError(f"time_limit {value!r} s is more than 2^53 steps of {step!r} s; "
                         "use 0 for no time limit")
    return value


def seed_value(seed: Any) -> int | None:
    """A reset seed as a Python int (NumPy integers accepted); TypeError for anything else."""
    if seed is None:
        return None
    if isinstance(seed, bool) or not isinstance(seed, (int, np.integer)):
        raise TypeError(f"seed must be an integer or None, got {type(seed).__name__}")
    return int(seed)


def real_action(action: Any, who: str = "") -> npt.NDArray[Any]:
    """``action`` as an array; TypeError for complex values (their imaginary part would be
    dropped)."""
    value = np.asarray(action)
    if np.iscomplexobj(value):
        raise TypeError(f"{who}action must be real numbers, got {value.dtype} values")
    return value


def reset_mask(mask: Any, num_envs: int) -> npt.NDArray[np.bool_] | None:
    """The ``reset_mask`` reset option of a vector environment (None when absent), checked as
    Gymnasium's vector environments check it."""
    if mask is None:
        return None
    if not isinstance(mask, np.ndarray):
        raise TypeError(f"options['reset_mask'] must be a numpy array, got {type(mask).__name__}")
    if mask.shape != (num_envs,):
        raise ValueError(f"options['reset_mask'] must have shape ({num_envs},), "
                         f"got {mask.shape}")
    if mask.dtype != np.bool_:
        raise TypeError(f"options['reset_mask'] must have dtype bool, got {mask.dtype}")
    if not mask.any():
        raise ValueError("options['reset_mask'] must reset at least one copy (no True value)")
    return mask.copy()


#: The autoreset modes a vector environment offers, by name.
AUTORESET_MODES = {"next_step": AutoresetMode.NEXT_STEP, "same_step": AutoresetMode.SAME_STEP}


def resolve_autoreset_mode(mode: Any) -> AutoresetMode:
    """An autoreset mode from its name (``"next_step"``, ``"same_step"``) or itself."""
    if isinstance(mode, AutoresetMode) and mode in AUTORESET_MODES.values():
        return mode
    if isinstance(mode, str) and mode in AUTORESET_MODES:
        return AUTORESET_MODES[mode]
    raise ValueError(f"autoreset_mode must be 'next_step' or 'same_step' (or the "
                     f"gymnasium.vector.AutoresetMode), got {mode!r}")


def options_mapping(options: Any) -> Mapping[str, Any] | None:
    """Reset options as a mapping (None when absent); TypeError for anything else."""
    if options is not None and not isinstance(options, Mapping):
        raise TypeError(f"options must be a dict, got {type(options).__name__}")
    return options


def pose_option(options: Mapping[str, Any] | None, core: _native.BatchEnv) -> Any:
    """The pose in reset options (None when absent); unknown keys and a pose ``core``
    refuses (off the track, malformed) raise ValueError, options that are not a mapping
    TypeError."""
    options = options_mapping(options)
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
