"""Each episode's track, car and native core.

With one track and no ``randomise``, every episode runs on the core the
environment was made with (its cars' streams continue from reset to
reset). With a list of tracks, a track function or ``randomise``, every
reset makes the episode's core afresh: it picks the track, draws the car
and seeds the cars' streams, in that order, from the environment's
generator, so ``reset(seed=s)`` gives the same episode again. The episode
before stays at hand for ``save_bundle(previous=True)``.
"""

from __future__ import annotations

import copy
from collections.abc import Callable, Mapping
from dataclasses import dataclass, field
from typing import Any, TypeVar

import numpy as np
from gymnasium import spaces

from .. import _native
from ..track import Track
from ._config import single_spaces
from .randomise import Randomiser
from .track_choice import TrackChoice

T = TypeVar("T")


@dataclass
class Episode:
    """One episode's track, native configuration (its car) and core."""

    track: Track
    config: _native.RaceConfig
    core: _native.BatchEnv
    drawn: dict[str, float] = field(default_factory=dict)  #: the randomised fields' values


class Episodes:
    """The episodes of an environment of ``cars`` cars (see the module docstring)."""

    def __init__(self, track: Any, config: _native.RaceConfig, cars: int,
                 randomise: Mapping[str, tuple[float, float]] | None, *, record: bool) -> None:
        self.tracks = TrackChoice(track)
        self.randomiser = Randomiser.of(randomise, config.params)
        self.cars = cars
        self.record = bool(record)
        self._base = config
        #: True when every reset makes its episode (a track list or function, or randomise).
        self.varies = self.tracks.fixed is None or self.randomiser is not None
        #: The episode in progress (before the first reset: the environment's own).
        self.current = self._episode(self.tracks.first, config)
        #: The episode before it, when every reset makes one.
        self.previous: Episode | None = None
        self._begun = False

    def _episode(self, track: Track, config: _native.RaceConfig,
                 drawn: dict[str, float] | None = None) -> Episode:
        core = _native.BatchEnv(track, config, self.cars)
        core.recording = self.record
        return Episode(track, config, core, drawn or {})

    def spaces(self) -> tuple[spaces.Box[np.float32], spaces.Box[np.float32]]:
        """One car's action and observation spaces. With ``randomise``, the bounds of the cars
        at both ends of the ranges together: the bounds grow with v_max and steer_max alone
        (see observation.TERMS), so they hold every car drawn."""
        if self.randomiser is None:
            return single_spaces(self.current.core)
        ends = []
        for params in self.randomiser.ends(self._base.params):
            config = copy.copy(self._base)
            config.params = params
            ends.append(_native.BatchEnv(self.current.track, config, 1))
        return single_spaces(*ends)

    def draw(self, rng: np.random.Generator) -> Episode:
        """The next episode, not yet begun: its track picked, its car drawn and its cars'
        streams seeded from ``rng``, in that order."""
        track = self.tracks.pick(rng)
        config, drawn = self._base, dict[str, float]()
        if self.randomiser is not None:
            params, drawn = self.randomiser.draw(rng, self._base.params)
            config = copy.copy(self._base)
            config.params = params
        episode = self._episode(track, config, drawn)
        for k, master in enumerate(rng.integers(0, 2**63, size=self.cars).tolist()):
            episode.core.seed(k, master)
        return episode

    def draw_checked(self, rng: np.random.Generator, check: Callable[[Episode], T]
                     ) -> tuple[Episode, T]:
        """:meth:`draw` and then ``check(episode)`` (a reset's options checked on the
        episode's track); when either raises, ``rng`` is left as it was before."""
        before = rng.bit_generator.state
        try:
            episode = self.draw(rng)
            return episode, check(episode)
        except BaseException:
            rng.bit_generator.state = before
            raise

    def begin(self, episode: Episode) -> None:
        """Make ``episode`` the one in progress; the one before becomes ``previous``."""
        self.previous = self.current if self._begun else None
        self.current = episode
        self._begun = True

    def info(self) -> dict[str, Any]:
        """What a reset's info says of the episode: its track's name when episodes pick one
        (``track``), the values drawn by field when they draw the car (``car_params``)."""
        out: dict[str, Any] = {}
        if self.tracks.fixed is None:
            out["track"] = self.current.track.name
        if self.randomiser is not None:
            out["car_params"] = dict(self.current.drawn)
        return out

    def recorded(self, previous: bool) -> tuple[Episode, bool]:
        """The episode a bundle is written from, and whether it is its core's previous one."""
        if not self.varies:
            return self.current, previous
        if not previous:
            return self.current, False
        if self.previous is None:
            raise ValueError("no previous episode: the environment has been reset at most once")
        return self.previous, False


__all__ = ["Episode", "Episodes"]
