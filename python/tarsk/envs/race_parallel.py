"""Several cars racing on one track: a PettingZoo ``ParallelEnv``."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt
from gymnasium import spaces
from gymnasium.utils import seeding
from pettingzoo import ParallelEnv  # type: ignore[import-untyped]

from .. import _native
from .._native import ActionMode
from .._tarsk import Integrator, Tier, VehicleState
from ..render.env_view import RENDER_MODES, EnvView, render_fps
from ..track import Track
from ._config import options_mapping, real_action, seed_value
from .episodes import Episode, Episodes
from .observation import as_dict, dict_space, layout, term_slices
from .options import PARALLEL, CarLike, RaceOptions, TracksLike, constructor_doc


class RaceParallelEnv(ParallelEnv):  # type: ignore[misc]
    """``cars`` cars (agents ``car_0``, ``car_1``, ...) racing on one track.

    ``RaceParallelEnv()`` puts two cars on the shipped track ``"aurora"``.
    Each agent's action, observation, reward and episode end are those of
    :class:`tarsk.envs.RaceEnv` (same options), plus contact: when two
    cars' footprints (rectangles of ``footprint`` = (length, width) [m]
    centred on the centre of gravity, default 0.58 x 0.31 m, the 1/10 car
    of f1tenth_gym's defaults) overlap after a step, both episodes end
    (terminated) and each pays the ``collision`` reward weight (default 10).
    A car whose episode ended leaves ``agents`` and the track.

    Start grid: car k stands ``grid_gap`` metres of progress behind the
    start line times k, alternately left and right of the centre line by a
    quarter of the half width; ``reset(options={"poses": {agent: (x, y,
    yaw[, speed])}})`` places cars elsewhere (other option keys are
    ignored). ``reset(seed=s)`` seeds a
    generator from which each car's streams are seeded.

    ``obs_dict=True`` gives each agent a ``Dict`` observation (one Box per
    term, as ``RaceEnv``'s). A list of tracks or a track function, and
    ``randomise``, work as in ``RaceEnv``: every reset picks the track,
    draws one car for every agent and seeds the cars' streams, in that
    order, from the generator; the grid and any ``poses`` are on the track
    picked, and every agent's reset info says ``track`` and
    ``car_params``.

    Rendering as ``RaceEnv``'s: :meth:`render` draws the race, every live
    car; ``render_options["follow"]`` may name an agent.
    """

    metadata: dict[str, Any] = {"name": "tarsk_race_v0", "render_modes": RENDER_MODES,
                                "render_fps": 100, "is_parallelizable": True}

    def __init__(
        self,
        track: TracksLike = None,
        *,
        cars: int = 2,
        car: CarLike = "default",
        randomise: Mapping[str, tuple[float, float]] | None = None,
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
        start_speed: float = 0.0,
        sectors: int = 3,
        hash_states: bool = True,
        footprint: tuple[float, float] = (0.58, 0.31),
        grid_gap: float = 1.0,
        opponents: int = 0,
        ranges_see_cars: bool = True,
        render_mode: str | None = None,
        render_options: Mapping[str, Any] | None = None,
        record: bool = False,
    ) -> None:
        if not (isinstance(cars, int) and cars >= 1):
            raise ValueError(f"cars must be a positive integer, got {cars!r}")
        if not (grid_gap > 0.0 and math.isfinite(grid_gap)):
            raise ValueError(f"grid_gap must be positive, got {grid_gap!r}")
        options = RaceOptions.take(locals())
        config = options.config()
        config.shared_world = True
        self._episodes = Episodes(track, config, cars, randomise, record=record)
        #: The options this environment was made with.
        self.options = options
        self.possible_agents = [f"car_{k}" for k in range(cars)]
        self.agents: list[str] = []
        self._use(self._episodes.current)
        self._car = car
        self.grid_gap = float(grid_gap)
        self._index = {name: k for k, name in enumerate(self.possible_agents)}
        action, flat = self._episodes.spaces()
        #: Each observation entry's name, term and bounds.
        self.observation_layout = layout(self._core, config, flat)
        # Each term's slice of the flat observation, when observations are Dicts.
        self._terms = term_slices(self.observation_layout) if obs_dict else None
        observation: spaces.Space[Any] = (
            flat if self._terms is None else dict_space(flat, self._terms))
        # One space object per agent, the same object on every call.
        self.action_spaces = {a: action for a in self.possible_agents}
        self.observation_spaces = {a: observation for a in self.possible_agents}
        self._np_random: np.random.Generator | None = None
        self.render_mode = render_mode
        self.metadata = {**type(self).metadata, "render_fps": render_fps(self._core)}
        # Each agent's last flat observation, whose beams render_options["ranges"] draws.
        self._flat: dict[str, npt.NDArray[np.float32]] = {}
        self._view = None if render_mode is None else EnvView(
            render_mode, {"cars": list(range(cars)), **(render_options or {})}, core=self._core,
            track=self.track, config=config, names=self.possible_agents, title="tarsk race",
            live=lambda: [a in self.agents for a in self.possible_agents],
            layout=self.observation_layout,
            observed=lambda i: self._flat.get(self.possible_agents[i]))

    def _use(self, episode: Episode) -> None:
        """Make ``episode``'s track, configuration and core this environment's."""
        #: The track of the episode in progress.
        self.track = episode.track
        #: The native configuration of the episode in progress (its car).
        self.config = episode.config
        self._core = episode.core
        # Steps the live agents' cars and builds the step's dicts natively, by agent name.
        self._stepper = _native.AgentStepper(self._core, self.possible_agents)

    def observation_space(self, agent: str) -> spaces.Space[Any]:
        return self.observation_spaces[agent]

    def action_space(self, agent: str) -> spaces.Space[Any]:
        return self.action_spaces[agent]

    def grid_pose(self, k: int) -> tuple[float, float, float, float]:
        """Start pose (x, y, yaw, speed) of car k on the default grid."""
        return self._grid_start(k)[:4]

    def _grid_start(self, k: int, track: Track | None = None
                    ) -> tuple[float, float, float, float, float]:
        # (x, y, yaw, speed, progress): computed natively (tarsk._native.start_grid), so the
        # grid is the one run files use, and lap timing starts from the slot's own progress.
        on = self.track if track is None else track
        x, y, yaw, progress = _native.start_grid(on, len(self.possible_agents), self.grid_gap)[k]
        return (x, y, yaw, self.config.start_speed, progress)

    def reset(
        self, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[dict[str, Any], dict[str, dict[str, Any]]]:
        poses: dict[str, Any] = {}
        given = options_mapping(options)
        seed = seed_value(seed)
        if given:
            # Only "poses" is read; PettingZoo's API test passes keys of its own.
            poses = dict(given.get("poses") or {})
            for agent in poses:
                if agent not in self._index:
                    raise ValueError(f"no agent named {agent!r}; agents: "
                                     f"{', '.join(self.possible_agents)}")
        if self._episodes.varies:
            # The poses are checked on the episode's track; a refusal leaves the generator as
            # it was.
            rng = seeding.np_random(seed)[0] if seed is not None or self._np_random is None \
                else self._np_random
            episode, starts = self._episodes.draw_checked(
                rng, lambda e: self._starts(poses, e.core, e.track))
            self._np_random = rng
            self._episodes.begin(episode)
            self._use(episode)
            if self._view is not None:
                self._view.retarget(self._core, self.track)
        else:
            starts = self._starts(poses, self._core, self.track)
            if seed is not None or self._np_random is None:
                self._np_random, _ = seeding.np_random(seed)
            masters = self._np_random.integers(0, 2**63, size=len(self.possible_agents))
            for k in range(len(self.possible_agents)):
                self._core.seed(k, int(masters[k]))
        # Every car is placed before any is observed: each sees the others at their start.
        rows = self._core.reset_poses(starts)
        self._flat = {agent: rows[k] for k, agent in enumerate(self.possible_agents)}
        obs = {agent: self._observation(rows[k].copy())
               for k, agent in enumerate(self.possible_agents)}
        self.agents = list(self.possible_agents)
        if self._view is not None:
            self._view.reset()
        return obs, {a: {**self._core.info(k), **self._episodes.info()}
                     for k, a in enumerate(self.possible_agents)}

    def _starts(self, poses: Mapping[str, Any], core: _native.BatchEnv, track: Track
                ) -> list[Any]:
        """Each car's start: its pose in ``poses`` or its grid slot on ``track``; ValueError
        naming the agent whose pose ``core`` refuses."""
        starts = [poses.get(a, self._grid_start(k, track))
                  for k, a in enumerate(self.possible_agents)]
        for agent, pose in zip(self.possible_agents, starts):
            problem = core.check_pose(pose)
            if problem:
                raise ValueError(f"{agent}: {problem}")
        return starts

    def _observation(self, obs: npt.NDArray[np.float32]) -> Any:
        return obs if self._terms is None else as_dict(obs, self._terms)

    def step(
        self, actions: Mapping[str, npt.ArrayLike]
    ) -> tuple[dict[str, Any], dict[str, float], dict[str, bool], dict[str, bool],
               dict[str, dict[str, Any]]]:
        # One native call steps the live cars and builds the five dicts and the agents still
        # live, when actions is a dict of a plain pair of finite numbers for every live agent;
        # otherwise it declines (None), changing nothing, and the actions are checked here.
        out = self._stepper.step(actions, self.agents)
        if out is None:
            out = self._step_checked(actions, list(self.agents))
        flat, rew, term, trunc, infos, self.agents = out
        self._flat = flat
        obs: dict[str, Any] = flat if self._terms is None else {
            a: as_dict(o, self._terms) for a, o in flat.items()}
        if self._view is not None:
            self._view.stepped()
        return obs, rew, term, trunc, infos

    def _step_checked(self, actions: Mapping[str, npt.ArrayLike], live: list[str]
                      ) -> tuple[dict[str, Any], dict[str, float], dict[str, bool],
                                 dict[str, bool], dict[str, dict[str, Any]], list[str]]:
        """Steps the live cars natively. When every car is live and each action is a pair of
        real numbers, the actions go to the core as one array; otherwise, or when the core
        refuses them, each agent's action is checked and the first fault raised, naming the
        agent (the core refuses before changing anything)."""
        if len(live) == len(self.possible_agents) and isinstance(actions, Mapping) \
                and actions.keys() == self._index.keys():
            try:
                values = np.array([actions[a] for a in live])
            except (TypeError, ValueError):
                values = None
            if values is not None and values.dtype.kind in "biuf" and values.shape == (len(live), 2):
                try:
                    return self._stepper.step_batch(values, None, live)
                except ValueError:
                    self._checked_batch(actions, live)
                    raise
        batch, active = self._checked_batch(actions, live)
        return self._stepper.step_batch(batch, active, live)

    def _checked_batch(self, actions: Mapping[str, npt.ArrayLike], live: list[str]
                       ) -> tuple[npt.NDArray[np.float64], npt.NDArray[np.bool_]]:
        """Every car's action (0 for those not live) and the cars that step; ValueError or
        TypeError naming the agent whose action is wrong, missing or not live."""
        n = len(self.possible_agents)
        batch = np.zeros((n, 2), dtype=np.float64)
        active = np.zeros(n, dtype=np.bool_)
        for agent, action in actions.items():
            if agent not in live:
                raise ValueError(f"action for {agent!r}, which is not a live agent; "
                                 f"live: {', '.join(live) or 'none'}")
            value = np.asarray(real_action(action, f"{agent}: "), dtype=np.float64)
            if value.shape != (2,):
                raise ValueError(f"{agent}: action must have shape (2,) (steer, accel), "
                                 f"got shape {value.shape}")
            if not np.isfinite(value).all():
                raise ValueError(f"{agent}: action must be finite, got {value.tolist()}")
            batch[self._index[agent]] = value
        for agent in live:
            if agent not in actions:
                raise ValueError(f"no action for live agent {agent!r}")
            active[self._index[agent]] = True
        return batch, active

    def render(self) -> npt.NDArray[np.uint8] | None:
        """The frame of the race, live cars only (``rgb_array``); None otherwise."""
        return None if self._view is None else self._view.render()

    def close(self) -> None:
        """Close the render window, if one is open."""
        if self._view is not None:
            self._view.close()

    def lap_times(self, agent: str) -> list[float]:
        """The agent's recorded lap times this episode [s]."""
        return self._core.lap_times(self._index[agent])

    def trajectory_hash(self, agent: str) -> str:
        """FNV-1a hash of every state the agent's car started or stepped to."""
        return self._core.trajectory_hash(self._index[agent])

    def state_of(self, agent: str) -> VehicleState:
        """A copy of the agent's car state (what :attr:`RaceEnv.state` gives for its car)."""
        return self._core.state(self._agent_index(agent))

    def projection_of(self, agent: str) -> _native.Projection:
        """The agent's last projection onto the centre line (as :attr:`RaceEnv.projection`)."""
        return self._core.projection(self._agent_index(agent))

    def sector_times(self, agent: str) -> list[list[float]]:
        """Sector times of each of the agent's recorded laps this episode [s]."""
        return self._core.sector_times(self._agent_index(agent))

    def _agent_index(self, agent: str) -> int:
        if agent not in self._index:
            raise ValueError(f"no agent named {agent!r}; agents: {', '.join(self.possible_agents)}")
        return self._index[agent]

    def save_bundle(self, path: str | os.PathLike[str], *, previous: bool = False,
                    force: bool = False, name: str = "race-episode") -> Path:
        """Write the race (every car's episode) as one run bundle at ``path``.

        Needs ``record=True``. One agent per car, named as here, each from its
        start state with the commands it received; a car whose episode ended
        before the others' is no longer timed after its last step. See
        :meth:`RaceEnv.save_bundle`. Returns the bundle's path.
        """
        from .episode_bundle import env_car, episode_result, save_episode_bundle

        episode, core_previous = self._episodes.recorded(previous)
        result = episode_result(episode.core, episode.config,
                                list(range(len(self.possible_agents))),
                                list(self.possible_agents), track=episode.track,
                                car=env_car(episode.config.params, self._car,
                                            self.options.randomise),
                                run_name=name, previous=core_previous)
        return save_episode_bundle(path, result, force=force)


RaceParallelEnv.__init__.__doc__ = constructor_doc(PARALLEL)
