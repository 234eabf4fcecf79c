"""``tarsk/Race-v0``: one car racing laps of a closed track (Gymnasium)."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping, Sequence
from pathlib import Path
from typing import Any, SupportsFloat, Union, cast

import gymnasium as gym
import numpy as np
import numpy.typing as npt
from gymnasium.utils import seeding

from .. import _native
from .._native import ActionMode
from .._tarsk import Integrator, Tier, VehicleState
from ..render.env_view import RENDER_MODES, EnvView, render_fps
from ._config import options_mapping, pose_option, real_action, seed_value
from .episodes import Episode, Episodes
from .observation import as_dict, dict_space, layout, term_slices
from .options import SINGLE, CarLike, RaceOptions, TracksLike, constructor_doc

#: An observation: the flat vector, or with ``obs_dict=True`` its terms by name.
Observation = Union[npt.NDArray[np.float32], dict[str, npt.NDArray[np.float32]]]


class RaceEnv(gym.Env[Observation, npt.NDArray[np.float32]]):
    """One car on a closed track; every step runs natively in one call.

    **Action** ``Box(2,)`` float32 in [-1, 1] (``normalise_actions=True``,
    the default): the road-wheel steer command as a share of the car's
    ``steer_max``, and the longitudinal acceleration command as a share of
    the effective limits of its tier (``tarsk.cars.command_range``): of the
    upper bound when positive and of the braking bound when negative (the
    configuration's ``accel_scale`` and ``brake_scale``). Those bounds are
    ``[-decel_max, accel_max]`` below L2; from L2 the largest braking and
    accel commands the ESC's current and regen caps, the motor curve and
    the tyres still deliver at some speed (the default car brakes at most
    2.29 m/s^2 there, not 12). With ``normalise_actions=False`` the action
    is physical: steer [rad] within +-``steer_max`` and acceleration
    [m/s^2] within those bounds. With ``action_mode="speed"`` the second
    entry is a target speed instead: [0, v_max] m/s (normalised: [-1, 1]
    onto [0, v_max]), held by the native speed controller, an acceleration
    command of ``speed_gain`` x (target - vx) taken once per environment
    step and kept within the bounds above. ``action_delay`` steps pass
    before an action takes effect (the car gets (0, 0) until then).
    Commands beyond the bounds are accepted and saturated by the car; an
    action of the wrong shape or with a non-finite value raises
    ``ValueError``.

    **Observation** ``Box`` float32, its bounds fixed by the car and the
    options and never by the track (one policy runs on every track): the
    terms ``observe`` names, always in this order: ``vx, vy`` body
    velocities [m/s], ``yaw_rate`` [rad/s], ``steer`` the achieved
    road-wheel angle [rad], ``progress`` s / track length [-], ``lateral``
    offset from the centre line, left positive [m], ``heading_error`` yaw
    minus track heading [rad], ``half_width_left, half_width_right`` at the
    car [m], the centre-line curvature at each ``preview`` distance ahead
    [1/m], then ``ranges`` beam distances [m]. All but the half widths by
    default. :attr:`observation_layout` names every entry with its bounds
    (``tarsk.envs.observation``). Values are clipped to the bounds;
    ``obs_noise`` adds Gaussian noise from the car's sensor stream to every
    entry but the ranges. Every call returns a new array. With
    ``obs_dict=True`` the observation is a ``gymnasium.spaces.Dict``
    instead: one float32 Box per observed term, keyed by the term's name in
    layout order, each value the term's slice of the flat observation (bit
    for bit; ``gymnasium.spaces.flatten`` gives the flat one back).

    **Reward** per step: ``progress`` x metres of progress along the centre
    line (negative when driving backward) - ``time`` x step duration [s] -
    ``action_rate`` x the squared change of the action since the previous
    step - ``slip`` x the sideslip angle |atan2(vy, |vx|)| [rad] -
    ``off_track`` once when the car leaves the track (weights from the
    ``reward`` mapping; defaults 1, 0, 0, 0, 10).

    **Episode end**: terminated when the car's centre of gravity leaves the
    track (or its state turns non-finite); truncated when the episode time
    reaches ``time_limit`` [s]. One environment step is ``substeps`` model
    steps of ``dt`` [s]: by default 10 steps of 1 ms, so the policy decides
    100 times a second and a 60 s episode is 6000 decisions.

    **Start**: the start line (point 0 of the centre line) at rest, heading
    along the track; ``random_start=True`` draws a progress and an offset
    from the car's start stream instead; ``start_speed`` [m/s] sets the
    initial speed. ``reset(options={"pose": (x, y, yaw[, speed])})`` starts
    at that pose (refused when outside the track).

    **Randomness**: ``reset(seed=...)`` seeds ``self.np_random``; one draw
    from it seeds the car's two streams (tarsk ``Rng``: sensor noise and
    random starts), which later unseeded resets continue.

    **Episodes that differ**: ``track`` may be a list of tracks (shipped
    names, CSV paths or ``Track`` objects) or a function ``rng -> Track``;
    ``randomise`` maps car fields (``"mass"``, ``"tyre_rear.mu_y0"``) to
    uniform ranges ``(low, high)``, checked when the environment is made
    (every car they reach must be one the core accepts). Then every reset
    picks the track (one of the list, or the function called with
    ``self.np_random``), draws the car's fields and seeds the car's
    streams, in that order, from ``self.np_random``: ``reset(seed=s)``
    repeats the episode. A ``pose`` reset option must lie on the track
    picked. The observation and action spaces hold every track and every
    car drawn (with ``randomise`` their bounds are those of the cars at
    both ends of the ranges); normalised accel actions map onto the given
    car's command range in every episode (steer and speed targets onto the
    drawn car's ``steer_max`` and ``v_max``).

    **Info**: ``lap_count``, ``last_lap_time`` [s] (0 before the first
    lap), ``progress`` [m], ``episode_time`` [s]; from a reset also
    ``track`` (the track's name) when episodes pick their track and
    ``car_params`` (the drawn values by field) with ``randomise``. Lap and
    sector times:
    :meth:`lap_times`, :meth:`sector_times` (laps are timed as
    :class:`tarsk.LapTimer` describes). :meth:`trajectory_hash` is the
    FNV-1a hash of every state the car started or stepped to.

    The car: a ``VehicleParams``, a preset name or a car directory (see
    ``tarsk.load_car``); ``tier`` is ``"L0"``, ``"L1"``, ``"L2"`` or a
    ``tarsk.Tier``. The track: a :class:`tarsk.Track`, a shipped track's
    name or a CSV path (default ``"aurora"``), or a list or function as
    above.

    **Rendering**: ``render_mode="rgb_array"`` makes :meth:`render` return
    an ``(H, W, 3)`` uint8 frame (track, car, trail, overlay);
    ``"human"`` shows frames in a window as the car steps (a warning says
    so when there is no display). ``render_options`` as
    :class:`tarsk.render.env_view.EnvView` describes (size, camera, scale,
    follow, trail). ``metadata["render_fps"]`` is steps per second.
    Rendering only reads the car: the trajectory is the same bit for bit.
    """

    metadata: dict[str, Any] = {"render_modes": RENDER_MODES, "render_fps": 100}

    def __init__(
        self,
        track: TracksLike = None,
        *,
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
        random_start: bool = False,
        start_speed: float = 0.0,
        sectors: int = 3,
        hash_states: bool = True,
        max_episode_steps: int | None = None,
        render_mode: str | None = None,
        render_options: Mapping[str, Any] | None = None,
        record: bool = False,
    ) -> None:
        options = RaceOptions.take(locals())
        config = options.config()
        self._episodes = Episodes(track, config, 1, randomise, record=record)
        #: The options this environment was made with.
        self.options = options
        self._use(self._episodes.current)
        self._car = car
        self.action_space, flat = self._episodes.spaces()
        #: Each observation entry's name, term and bounds.
        self.observation_layout = layout(self._core, config, flat)
        # Each term's slice of the flat observation, when observations are Dicts.
        self._terms = term_slices(self.observation_layout) if obs_dict else None
        self.observation_space = cast(
            gym.Space[Observation], flat if self._terms is None else dict_space(flat, self._terms))
        self._seeded = False
        self.render_mode = render_mode
        self.metadata = {**type(self).metadata, "render_fps": render_fps(self._core)}
        # The last flat observation, whose beams render_options["ranges"] draws.
        self._flat: npt.NDArray[np.float32] | None = None
        self._view = None if render_mode is None else EnvView(
            render_mode, render_options, core=self._core, track=self.track, config=config,
            names=["car"], title="tarsk/Race-v0", layout=self.observation_layout,
            observed=lambda i: self._flat)

    def _use(self, episode: Episode) -> None:
        """Make ``episode``'s track, configuration and core this environment's."""
        #: The track of the episode in progress.
        self.track = episode.track
        #: The native configuration of the episode in progress (its car).
        self.config = episode.config
        self._core = episode.core

    def reset(
        self, *, seed: int | None = None, options: dict[str, Any] | None = None
    ) -> tuple[Observation, dict[str, Any]]:
        if self._episodes.varies:
            return self._reset_episode(seed_value(seed), options)
        pose = pose_option(options, self._core)
        seed = seed_value(seed)
        super().reset(seed=seed)
        if seed is not None or not self._seeded:
            self._core.seed(0, int(self.np_random.integers(0, 2**63)))
            self._seeded = True
        obs = self._core.reset(0, pose)
        self._flat = obs
        if self._view is not None:
            self._view.reset()
        return self._observation(obs), self._core.info(0)

    def _reset_episode(self, seed: int | None, options: dict[str, Any] | None
                       ) -> tuple[Observation, dict[str, Any]]:
        """A reset that makes its episode; a refused pose leaves the generator as it was."""
        options_mapping(options)
        rng_seed: int | None
        if seed is not None or self._np_random is None:
            rng, rng_seed = seeding.np_random(seed)
        else:
            rng, rng_seed = self._np_random, self._np_random_seed
        episode, pose = self._episodes.draw_checked(rng, lambda e: pose_option(options, e.core))
        self._np_random, self._np_random_seed = rng, rng_seed
        self._episodes.begin(episode)
        self._use(episode)
        obs = self._core.reset(0, pose)
        self._flat = obs
        if self._view is not None:
            self._view.retarget(self._core, self.track)
            self._view.reset()
        return self._observation(obs), {**self._core.info(0), **self._episodes.info()}

    def _observation(self, obs: npt.NDArray[np.float32]) -> Observation:
        return obs if self._terms is None else as_dict(obs, self._terms)

    def step(
        self, action: npt.ArrayLike
    ) -> tuple[Observation, SupportsFloat, bool, bool, dict[str, Any]]:
        result = self._core.step(0, real_action(action))
        self._flat = result[0]
        if self._view is not None:
            self._view.stepped()
        if self._terms is None:
            return result
        obs, reward, terminated, truncated, info = result
        return as_dict(obs, self._terms), reward, terminated, truncated, info

    def render(self) -> npt.NDArray[np.uint8] | None:
        """The current frame (``rgb_array``); None in ``human`` mode or without a render mode."""
        return None if self._view is None else self._view.render()

    def close(self) -> None:
        """Close the render window, if one is open."""
        if self._view is not None:
            self._view.close()

    # ----------------------------------------------------------- readouts

    @property
    def state(self) -> VehicleState:
        """A copy of the car's state."""
        return self._core.state(0)

    @property
    def projection(self) -> _native.Projection:
        """The car's last projection onto the centre line."""
        return self._core.projection(0)

    def lap_times(self) -> list[float]:
        """Recorded lap times of this episode [s]."""
        return self._core.lap_times(0)

    def sector_times(self) -> list[list[float]]:
        """Sector times of each recorded lap of this episode [s]."""
        return self._core.sector_times(0)

    def trajectory_hash(self) -> str:
        """FNV-1a hash of every state the car started an episode in or stepped to."""
        return self._core.trajectory_hash(0)

    def save_bundle(self, path: str | os.PathLike[str], *, previous: bool = False,
                    force: bool = False, name: str = "race-v0-episode") -> Path:
        """Write the car's episode as a run bundle at ``path`` (see ``docs/runs.md``).

        Needs ``record=True``. The episode in progress, or with
        ``previous=True`` the one before it (after an automatic or explicit
        reset). The bundle holds the run (the car starting from the episode's
        start state, the commands it received held for ``substeps`` model
        steps), the car, the track, the command log, manifest, trajectory
        (every environment step) and the race result; ``tarsk verify``
        replays it without the policy. Returns the bundle's path.
        """
        from .episode_bundle import env_car, episode_result, save_episode_bundle

        episode, core_previous = self._episodes.recorded(previous)
        result = episode_result(episode.core, episode.config, [0], ["car"], track=episode.track,
                                car=env_car(episode.config.params, self._car,
                                            self.options.randomise),
                                run_name=name, previous=core_previous)
        return save_episode_bundle(path, result, force=force)


RaceEnv.__init__.__doc__ = constructor_doc(SINGLE)
