"""The native batched form of ``tarsk/Race-v0`` (a Gymnasium ``VectorEnv``)."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt
from gymnasium.utils import seeding
from gymnasium.vector import AutoresetMode, VectorEnv
from gymnasium.vector.utils import batch_space

from .._native import ActionMode
from .._tarsk import Integrator, Tier
from ..render.env_view import RENDER_MODES, EnvView, render_fps
from ._config import (make_core, options_mapping, pose_option, real_action, reset_mask,
                      resolve_autoreset_mode, seed_value, single_spaces, thread_count)
from .observation import as_dict, dict_space, layout, term_slices
from .options import VECTOR, CarLike, RaceOptions, TracksLike, constructor_doc



#: Observations of every copy: an ``(N, D)`` array, or with ``obs_dict=True`` each term's
#: ``(N, k)`` columns by name.
VectorObservation = npt.NDArray[np.float32] | dict[str, npt.NDArray[np.float32]]


class RaceVectorEnv(VectorEnv[VectorObservation, npt.NDArray[np.float32], npt.NDArray[Any]]):
    """``num_envs`` independent copies of :class:`tarsk.envs.RaceEnv`, stepped in one call.

    Made by ``gymnasium.make_vec("tarsk/Race-v0", num_envs=N,
    vectorization_mode="vector_entry_point")``; takes the same options as
    ``RaceEnv``. ``step`` takes actions of shape ``(N, 2)`` and returns
    observations ``(N, D)`` float32, rewards ``(N,)`` float64 and the
    termination and truncation flags ``(N,)``, all new arrays; the cars are
    stepped, observed, rewarded and reset natively with no Python per car.

    Autoreset (``autoreset_mode``) as in Gymnasium's vector environments:
    ``"next_step"`` (``AutoresetMode.NEXT_STEP``, the default): the step
    after a car's episode ended resets it (its action is unused, its reward
    0); ``"same_step"``: the step that ends an episode resets the car at
    once and returns its first observation, the last one and the last info
    under the infos' ``final_obs`` and ``final_info`` (the form SB3's and
    CleanRL's loops expect; :mod:`tarsk.envs.sb3` adapts it to SB3).
    ``reset(options={"reset_mask": mask})`` resets only the copies a
    boolean array of shape ``(N,)`` selects, the others keep their episode
    and their last observation. Seeding follows Gymnasium's synchronous
    vector environment: ``reset(seed=s)`` seeds copy ``i`` with ``s + i``
    (or ``seed[i]`` for a list), so the trajectories, observations,
    rewards and infos equal those of ``vectorization_mode="sync"`` bit for
    bit in either mode. Infos are arrays with ``_key`` masks:
    ``lap_count``, ``last_lap_time``, ``progress``, ``episode_time``. The
    cars are stepped on ``num_threads`` native threads, with the same bits
    on any number.

    ``obs_dict=True`` gives the observations as a ``gymnasium.spaces.Dict``
    of the terms, each value an ``(N, k)`` array: the term's columns of the
    flat observations, bit for bit (``final_obs`` entries are each copy's
    Dict).

    The copies share one native track and car: a list of tracks or a track
    function is refused, and ``randomise`` is not an option here; for that,
    vectorise ``RaceEnv`` copies (``vectorization_mode="sync"`` or
    ``"async"``).

    Rendering as ``RaceEnv``'s: :meth:`render` returns a tuple of frames,
    one per copy ``render_options["cars"]`` names (default ``[0]``), each
    of that copy alone.
    """

    metadata: dict[str, Any] = {"autoreset_mode": AutoresetMode.NEXT_STEP,
                                "render_modes": RENDER_MODES, "render_fps": 100}

    def __init__(
        self,
        num_envs: int = 1,
        track: TracksLike = None,
        *,
        car: CarLike = "default",
        tier: Tier | str = "L1",
        integrator: Integrator | str = "rk4",
        dt: float = 0.001,
        substeps: int = 10,
        time_limit: float = 60.0,
        normalise_actions: bool = True,
        preview: Sequence[float] = (0.5, 1.0, 2.0, 4.0),
        observe: Sequence[str] | None = None,
        obs_dict: bool = False,
        obs_noise: float = 0.0,
        ranges: int = 0,
        range_fov: float = 1.5 * math.pi,
        range_max: float = 10.0,
        range_noise: float = 0.0,
        range_mount_x: float = 0.0,
        action_mode: ActionMode | str = "accel",
        speed_gain: float = 4.0,
        action_delay: int = 0,
        reward: Mapping[str, float] | None = None,
        random_start: bool = False,
        start_speed: float = 0.0,
        sectors: int = 3,
        hash_states: bool = True,
        num_threads: int | None = None,
        autoreset_mode: AutoresetMode | str = "next_step",
        max_episode_steps: int | None = None,
        render_mode: str | None = None,
        render_options: Mapping[str, Any] | None = None,
        record: bool = False,
    ) -> None:
        if not (isinstance(num_envs, int) and num_envs >= 1):
            raise ValueError(f"num_envs must be a positive integer, got {num_envs!r}")
        options = RaceOptions.take(locals())
        config = options.config()
        self.track, self._core = make_core(track, num_envs, config)
        #: The options this environment was made with.
        self.options = options
        #: The native configuration they make.
        self.config = config
        self._car = car
        self._core.recording = bool(record)
        self._core.threads = thread_count(num_threads)
        self.num_envs = num_envs
        self.single_action_space, flat = single_spaces(self._core)
        self.action_space = batch_space(self.single_action_space, num_envs)
        #: Each observation entry's name, term and bounds.
        self.observation_layout = layout(self._core, config)
        self._terms = term_slices(self.observation_layout) if obs_dict else None
        self.single_observation_space = flat if self._terms is None else dict_space(
            flat, self._terms)
        self.observation_space = batch_space(self.single_observation_space, num_envs)
        self._seeded = [False] * num_envs
        self._ones = np.ones(num_envs, dtype=np.bool_)
        self.autoreset_mode = resolve_autoreset_mode(autoreset_mode)
        self.metadata = {**type(self).metadata, "autoreset_mode": self.autoreset_mode}
        # The last observations, for resets of some copies (reset_mask).
        self._obs = np.zeros((num_envs, self._core.obs_size), dtype=np.float32)
        self.render_mode = render_mode
        self.metadata = {**self.metadata, "render_fps": render_fps(self._core)}
        self._view = None if render_mode is None else EnvView(
            render_mode, render_options, core=self._core, track=self.track, config=config,
            names=[f"env {i}" for i in range(num_envs)], title="tarsk/Race-v0 (vector)",
            separate=True, layout=self.observation_layout, observed=lambda i: self._obs[i])

    def reset(
        self, *, seed: int | Sequence[int | None] | None = None,
        options: dict[str, Any] | None = None,
    ) -> tuple[VectorObservation, dict[str, Any]]:
        given = dict(options_mapping(options) or {})
        mask = reset_mask(given.pop("reset_mask", None), self.num_envs)
        pose = pose_option(given, self._core)
        if seed is None:
            seeds: list[int | None] = [None] * self.num_envs
        elif isinstance(seed, (int, np.integer)):
            first = seed_value(seed)  # refuses a bool
            assert first is not None
            seeds = [first + i for i in range(self.num_envs)]
        else:
            seeds = [seed_value(s) for s in seed]
            if len(seeds) != self.num_envs:
                raise ValueError(f"seed must be an int or {self.num_envs} seeds, "
                                 f"got {len(seeds)}")
        chosen = range(self.num_envs) if mask is None else np.flatnonzero(mask).tolist()
        for i in chosen:
            if seeds[i] is not None or not self._seeded[i]:
                # As the single environment: a generator from the seed, one draw.
                rng, _ = seeding.np_random(seeds[i])
                self._core.seed(i, int(rng.integers(0, 2**63)))
                self._seeded[i] = True
        if mask is None and pose is None:
            obs = self._core.reset_all()
        else:
            obs = self._obs.copy()
            for i in chosen:
                obs[i] = self._core.reset(i, pose)
        self._obs = obs.copy()
        if self._view is not None:
            self._view.reset()
        return self._form(obs), self._infos(self._ones if mask is None else mask)

    def step(
        self, actions: npt.ArrayLike
    ) -> tuple[VectorObservation, npt.NDArray[np.float64], npt.NDArray[np.bool_],
               npt.NDArray[np.bool_], dict[str, Any]]:
        same_step = self.autoreset_mode is AutoresetMode.SAME_STEP
        obs, rewards, terminated, truncated = self._core.step_all(
            real_action(actions), autoreset=not same_step)
        infos = self._infos(self._ones)
        ended = terminated | truncated
        if same_step and ended.any():
            # As Gymnasium's synchronous vector environment: the ended copies start again now;
            # their last observation and info are under final_obs and final_info.
            final_info = self._infos(ended)
            final_obs = np.full(self.num_envs, None, dtype=object)
            for i in np.flatnonzero(ended).tolist():
                final_obs[i] = self._form(obs[i].copy())
                obs[i] = self._core.reset(i)
            infos = {**self._infos(self._ones), "final_obs": final_obs, "_final_obs": ended,
                     "final_info": final_info, "_final_info": ended.copy()}
        self._obs = obs.copy()
        if self._view is not None:
            self._view.stepped()
        return self._form(obs), rewards, terminated, truncated, infos

    def render(self) -> tuple[npt.NDArray[np.uint8], ...] | None:
        """One frame per rendered copy (``rgb_array``); None otherwise."""
        return None if self._view is None else self._view.render_each()

    def close_extras(self, **kwargs: Any) -> None:
        """Close the render window, if one is open."""
        if self._view is not None:
            self._view.close()

    def _form(self, obs: npt.NDArray[np.float32]) -> VectorObservation:
        """Flat observations as returned: themselves, or with ``obs_dict`` their Dict form."""
        return obs if self._terms is None else as_dict(obs, self._terms)

    def _infos(self, mask: npt.NDArray[np.bool_]) -> dict[str, Any]:
        """The info of the copies ``mask`` selects, as Gymnasium's vector environments give it:
        arrays of every copy's values (0 for the others), each with its ``_key`` mask."""
        infos = self._core.info_arrays()
        every = mask is self._ones
        for key in list(infos):
            if not every:
                infos[key] = np.where(mask, infos[key], 0)
            infos[f"_{key}"] = mask.copy()
        return infos

    # ----------------------------------------------------------- readouts

    def lap_times(self, index: int) -> list[float]:
        """Recorded lap times of copy ``index``'s current episode [s]."""
        return self._core.lap_times(index)

    def sector_times(self, index: int) -> list[list[float]]:
        """Sector times of each recorded lap of copy ``index``'s current episode [s]."""
        return self._core.sector_times(index)

    def trajectory_hashes(self) -> list[str]:
        """Each copy's FNV-1a hash of every state it started or stepped to."""
        return [self._core.trajectory_hash(i) for i in range(self.num_envs)]

    def save_bundle(self, path: str | os.PathLike[str], car: int = 0, *, previous: bool = False,
                    force: bool = False, name: str = "race-v0-episode") -> Path:
        """Write car ``car``'s episode as a run bundle at ``path`` (see ``docs/runs.md``).

        Needs ``record=True``. The episode in progress, or with
        ``previous=True`` the one before it (the one an automatic reset
        ended). Returns the bundle's path; see :meth:`RaceEnv.save_bundle`.
        """
        from .episode_bundle import env_car, episode_result, save_episode_bundle

        if not (isinstance(car, int) and 0 <= car < self.num_envs):
            raise ValueError(f"car must be a car index in [0, {self.num_envs}), got {car!r}")
        result = episode_result(self._core, self.config, [car], [f"car_{car}"], track=self.track,
                                car=env_car(self.config.params, self._car), run_name=name,
                                previous=previous)
        return save_episode_bundle(path, result, force=force)


RaceVectorEnv.__init__.__doc__ = constructor_doc(VECTOR)
