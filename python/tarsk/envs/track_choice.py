"""The ``track`` option: one track, or one picked for every episode.

A list (or tuple) of tracks, shipped names or CSV paths is resolved once,
when the environment is made; a function is called at every reset with
the environment's generator (``self.np_random``) and returns the episode's
track, for example
``lambda rng: tarsk.Track.generate(int(rng.integers(2**31)))``.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from typing import Any, cast

import numpy as np

from .. import _native
from ..track import Track, as_track
from ._config import DEFAULT_TRACK


def _single(track: Any) -> bool:
    return track is None or isinstance(track, (Track, _native.Track, str, os.PathLike))


class TrackChoice:
    """One track (``fixed``), or a list or a function to pick each episode's from."""

    def __init__(self, option: Any) -> None:
        self._tracks: list[Track] = []
        self._make: Callable[[np.random.Generator], Any] | None = None
        #: The one track of every episode; None when each episode picks its own.
        self.fixed: Track | None = None
        if _single(option):
            self.fixed = as_track(option, DEFAULT_TRACK)
        elif isinstance(option, Sequence) and not isinstance(option, (str, bytes)):
            if len(option) == 0:
                raise ValueError("track: a list of tracks must name at least one")
            for k, entry in enumerate(option):
                if not _single(entry) or entry is None:
                    raise TypeError(f"track[{k}] must be a Track, a shipped track's name or a "
                                    f"CSV path, got {type(entry).__name__}")
                try:
                    self._tracks.append(as_track(entry, DEFAULT_TRACK))
                except Exception as exc:
                    exc.add_note(f"(the track option's entry {k})")
                    raise
        elif callable(option):
            self._make = option
        else:
            raise TypeError(f"track must be a Track, a shipped track's name, a CSV path, a list "
                            f"of them or a function rng -> Track, got {type(option).__name__}")

    @property
    def first(self) -> Track:
        """The track an environment stands on until its first reset: the one track, the
        list's first, or for a function the default track (the spaces never depend on it)."""
        if self.fixed is not None:
            return self.fixed
        return self._tracks[0] if self._tracks else as_track(None, DEFAULT_TRACK)

    def pick(self, rng: np.random.Generator) -> Track:
        """An episode's track: one of the list (one draw from ``rng``) or the function's."""
        if self.fixed is not None:
            return self.fixed
        if self._make is None:
            return self._tracks[int(rng.integers(len(self._tracks)))]
        made = self._make(rng)
        if not (isinstance(made, (Track, _native.Track, str, os.PathLike))):
            raise TypeError(f"the track function must return a Track, a shipped track's name or "
                            f"a CSV path, got {type(made).__name__}")
        return as_track(cast(Any, made), DEFAULT_TRACK)


__all__ = ["TrackChoice"]
