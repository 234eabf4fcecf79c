"""Closed race tracks: loading, saving, generating and the shipped ones.

A track is a centre line of points with a half width to the right and to
the left of each, joined into a loop (the last point joins the first). The
file format is the community's race-track CSV layout: one row per point,
``x_m, y_m, w_tr_right_m, w_tr_left_m``, a ``#`` header line, no repeated
closing point. Progress ``s`` runs from point 0 along the loop; lateral
offsets are positive to the left of the direction of travel.

Geometry (arc length, projection, boundaries, ray casting), the checks and
the generator are native: see :class:`tarsk._native.Track`, which
:class:`Track` extends with files and names.
"""

from __future__ import annotations

import io
import math
import os
import stat
import warnings
from array import array
from collections.abc import Callable, Sequence
from importlib import resources
from pathlib import Path

import numpy as np
import numpy.typing as npt

from . import _native
from ._atomic import replacing
from ._errors import FileKeyError
from ._regular import NotRegularFileError

__all__ = ["Track", "TrackWarning", "list_tracks"]

CSV_HEADER = "# x_m,y_m,w_tr_right_m,w_tr_left_m"
_COLUMNS = ("x_m", "y_m", "w_tr_right_m", "w_tr_left_m")
#: Longest line of a track file [characters]; four numbers need far fewer.
MAX_LINE_CHARS = 4096


class TrackWarning(UserWarning):
    """A track that is usable but not as its author likely meant: a boundary
    folds over itself where a half width exceeds the radius of a bend."""


def _open_regular_text(path: Path) -> io.TextIOWrapper:
    """The file as UTF-8 text (a byte-order mark skipped), refused unless it
    is a regular file: a named pipe is refused without waiting for a writer."""
    fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
    mode = os.fstat(fd).st_mode
    if not stat.S_ISREG(mode):
        os.close(fd)
        raise NotRegularFileError("is not a regular file (a named pipe, device or directory "
                                  "cannot be a track)")
    return io.TextIOWrapper(io.FileIO(fd, "r"), encoding="utf-8-sig", newline=None)


def _fold_warnings(track: _native.Track, prefix: str, where: Callable[[int], str]) -> None:
    """Warns once per boundary that folds over itself; ``where(i)`` names point i."""
    for side, first, last in track.boundary_folds:
        warnings.warn(
            f"{prefix}{where(first)} to {where(last)}: the {side} boundary folds over itself "
            f"(a half width wider than the bend); the track is used as drawn",
            TrackWarning, stacklevel=3)


def _shipped_dir() -> Path:
    return Path(str(resources.files("tarsk") / "tracks"))


def list_tracks() -> list[str]:
    """Names of the tracks shipped in the package, sorted."""
    return sorted(p.stem for p in _shipped_dir().glob("*.csv"))


class Track(_native.Track):
    """A closed track; see the module docstring for the conventions.

    ``Track(x, y, w_right, w_left)`` builds one from arrays of equal length
    and refuses with a :class:`tarsk._native.TrackError` (a ValueError)
    naming the point: fewer than three or more than
    ``_native.MAX_TRACK_POINTS`` points, a non-finite value, a coordinate
    beyond 1e7 m, a width that is not positive or is over 1000 m, points
    closer than 1e-6 m, a turn sharper than 150 degrees (a spike) and a
    centre line that touches or crosses itself. A boundary that folds over
    itself is kept, with a :class:`TrackWarning` naming the points.
    """

    name: str

    def __init__(
        self,
        x: npt.ArrayLike,
        y: npt.ArrayLike,
        w_right: npt.ArrayLike,
        w_left: npt.ArrayLike,
        *,
        name: str = "",
    ) -> None:
        super().__init__(x, y, w_right, w_left)
        self.name = name
        _fold_warnings(self, f"track {name!r}: " if name else "", lambda i: f"point {i}")

    def __repr__(self) -> str:
        return (f"Track(name={self.name!r}, points={self.size}, "
                f"length={self.length:.3f} m)")

    # ------------------------------------------------------------------ files

    @classmethod
    def from_csv(cls, path: str | os.PathLike[str], *, name: str | None = None) -> Track:
        """Reads a track in the community CSV layout (UTF-8, a byte-order mark
        allowed).

        Lines starting with ``#`` and blank lines are skipped. A last row
        equal to the first (an explicitly closed loop) is dropped. Errors
        name the file and the line (and the point); a file that is not a
        regular file, a line longer than ``MAX_LINE_CHARS`` and more rows
        than a track may have points are refused as soon as they are met.
        The centre line is checked once, natively.

        Refusals raise :class:`tarsk.FileKeyError` (a ValueError): ``file``
        the path, ``key`` ``"line N"`` (1-based) where a line is at fault,
        None for the whole file.
        """
        path = Path(path)
        columns = [array("d") for _ in _COLUMNS]
        lines = array("q")
        limit = _native.MAX_TRACK_POINTS + 1  # one more: a closing row repeating the first
        try:
            with _open_regular_text(path) as text:
                number = 0
                while raw := text.readline(MAX_LINE_CHARS + 1):
                    number += 1
                    at = f"line {number}"
                    if len(raw) > MAX_LINE_CHARS:
                        raise FileKeyError(path, at,
                                           f"longer than {MAX_LINE_CHARS} characters")
                    line = raw.strip()
                    if not line or line.startswith("#"):
                        continue
                    if len(lines) == limit:
                        raise FileKeyError(path, at, "more rows than a track may have points "
                                                     f"({_native.MAX_TRACK_POINTS})")
                    fields = [f.strip() for f in line.split(",")]
                    if len(fields) != 4:
                        names = ", ".join(_COLUMNS)
                        raise FileKeyError(path, at,
                                           f"expected 4 values ({names}), got {len(fields)}")
                    for column, field, values in zip(_COLUMNS, fields, columns):
                        try:
                            values.append(float(field))
                        except ValueError:
                            raise FileKeyError(path, at, f"{column} is not a number: "
                                                         f"{field!r}") from None
                    lines.append(number)
        except NotRegularFileError as exc:
            raise FileKeyError(path, None, str(exc)) from None
        except OSError as exc:
            raise FileKeyError(path, None, f"cannot read the track file: {exc.strerror}") from exc
        except UnicodeDecodeError as exc:
            # The line is not known: the decoder reads ahead of the lines handed out.
            raise FileKeyError(path, None, f"not a text file ({exc.reason})") from exc
        if len(lines) > 3 and all(c[-1] == c[0] for c in columns):
            for c in columns:
                c.pop()
            lines.pop()
        arrays = [np.frombuffer(c, dtype=np.float64) for c in columns]
        track = cls.__new__(cls)
        try:
            _native.Track.__init__(track, *arrays)
        except _native.TrackError as err:
            if err.index < 0:
                raise FileKeyError(path, None, err.problem) from None
            line = f"line {lines[err.index]}"
            raise FileKeyError(path, line, err.problem,
                               where=f"{line} (point {err.index})") from None
        track.name = path.stem if name is None else name
        _fold_warnings(track, f"{path}: ", lambda i: f"line {lines[i]} (point {i})")
        return track

    def to_csv(self, path: str | os.PathLike[str]) -> None:
        """Writes the track in the community CSV layout, exactly (shortest
        round-trip decimal form). The file appears whole or not at all."""
        path = Path(path)
        body = [CSV_HEADER]
        for row in zip(self.x, self.y, self.w_right, self.w_left):
            body.append(",".join(repr(float(v)) for v in row))
        with replacing(path) as temp:
            temp.write_text("\n".join(body) + "\n", encoding="utf-8", newline="\n")

    @classmethod
    def load(cls, name_or_path: str | os.PathLike[str]) -> Track:
        """A shipped track by name (see :func:`list_tracks`) or a CSV file by path."""
        candidate = Path(name_or_path)
        if isinstance(name_or_path, os.PathLike) or candidate.suffix == ".csv" \
                or os.sep in str(name_or_path):
            return cls.from_csv(candidate)
        shipped = _shipped_dir() / f"{name_or_path}.csv"
        if not shipped.is_file():
            raise ValueError(f"no shipped track named {str(name_or_path)!r}; "
                             f"shipped: {', '.join(list_tracks())}")
        return cls.from_csv(shipped)

    # -------------------------------------------------------------- generator

    @classmethod
    def generate(
        cls,
        seed: int,
        *,
        length: tuple[float, float] = (60.0, 120.0),
        width: tuple[float, float] = (1.6, 2.6),
        spacing: float = 0.2,
        min_radius: float = 2.0,
        max_attempts: int = 200,
        name: str = "",
        shape: str = "star",
    ) -> Track:
        """A smooth closed track that does not cross itself, drawn from ``seed``.

        ``shape="star"`` (the default): the centre line is a star-shaped
        curve, a radius made of a few random harmonics of the polar angle,
        so it cannot cross itself. ``shape="circuit"``: a polygon of 5 to
        10 corners around a centre, some drawn deep towards the middle
        (hairpins) and some edges given an S (chicanes), every corner
        rounded by a circular arc and joined by straights. Either way it
        is scaled to a length drawn from ``length`` [m] and resampled
        every ``spacing`` metres (so a 200 m track has about 1000 points).
        The full width varies smoothly between ``width`` [m]. Drafts whose
        tightest bend has a radius under ``min_radius`` or under 1.5 times
        the half width, or whose boundaries cross themselves, are drawn
        again from the same stream. Point 0 is put on the straightest part.

        Draws come from ``tarsk.Rng(seed)`` and the geometry is computed
        natively with the project's own arithmetic and elementary functions
        (``tarsk._native.generate_track``): in a portable build
        (``TARSK_MATHS=portable``) the same seed gives the same track on
        every machine; in a libc build, wherever the C library gives the
        same sines, cosines and hypotenuses.
        """
        lo_len, hi_len = (float(v) for v in length)
        lo_w, hi_w = (float(v) for v in width)
        if not (0.0 < lo_len <= hi_len and math.isfinite(hi_len)):
            raise ValueError(f"length must be (min, max) with 0 < min <= max, got {length}")
        if not (0.0 < lo_w <= hi_w and math.isfinite(hi_w)):
            raise ValueError(f"width must be (min, max) with 0 < min <= max, got {width}")
        if not (0.0 < spacing and math.isfinite(spacing)) or spacing * 10 > lo_len:
            raise ValueError(f"spacing must be positive and under a tenth of the length, "
                             f"got {spacing}")
        if not (min_radius >= 0.0 and math.isfinite(min_radius)):
            raise ValueError(f"min_radius must be non-negative, got {min_radius}")
        if not (isinstance(max_attempts, int) and max_attempts > 0):
            raise ValueError(f"max_attempts must be a positive whole number, got {max_attempts!r}")
        if shape not in ("star", "circuit"):
            raise ValueError(f"shape must be 'star' or 'circuit', got {shape!r}")
        centre = _native.generate_track(seed, lo_len, hi_len, lo_w, hi_w, float(spacing),
                                        float(min_radius), max_attempts, shape == "circuit")
        if centre is None:
            raise ValueError(
                f"no track found in {max_attempts} attempts for seed {seed}; widen the ranges "
                f"or lower min_radius")
        return cls(*centre, name=name)


def as_track(track: Track | str | os.PathLike[str] | Sequence[object] | None,
             default: str) -> Track:
    """A track from a Track, a shipped name or a CSV path (None: ``default``)."""
    if track is None:
        return Track.load(default)
    if isinstance(track, Track):
        return track
    if isinstance(track, _native.Track):
        return Track(track.x, track.y, track.w_right, track.w_left)
    if isinstance(track, (str, os.PathLike)):
        return Track.load(track)
    raise TypeError(f"track must be a Track, a shipped track's name or a CSV path, "
                    f"got {type(track).__name__}")
