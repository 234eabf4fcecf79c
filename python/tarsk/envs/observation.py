"""The race environments' observation, named entry by entry.

The native core lays the observation out and bounds it (see
``tarsk._native.OBS_TERMS``: the terms in layout order); :data:`TERMS` names
each term's entries, with their unit, bounds and meaning, and
:func:`layout` pairs those names with a core's bounds. The bounds depend on
the car and the options, never on the track, so a policy trained on one
track loads and runs on any other.
"""

from __future__ import annotations

from collections.abc import Sequence
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt
from gymnasium import spaces

from .. import _native


@dataclass(frozen=True)
class Term:
    """One observation term: its entries' names, unit, bounds and meaning."""

    names: tuple[str, ...]  #: the entries' names; empty: one per preview distance or beam
    unit: str
    bounds: str
    doc: str


#: Every term, in layout order (the native ``OBS_TERMS`` order; a test holds them equal).
TERMS: dict[str, Term] = {
    "velocity": Term(("vx", "vy"), "m/s", "+-(2 v_max + 10)", "body velocities"),
    "yaw_rate": Term(("yaw_rate",), "rad/s", "+-50", "yaw rate"),
    "steer": Term(("steer",), "rad", "+-2 steer_max", "achieved road-wheel angle"),
    "progress": Term(("progress",), "-", "[0, 1]", "progress s / track length"),
    "lateral": Term(("lateral",), "m", f"+-{_native.MAX_LATERAL:g}",
                    "offset from the centre line, left positive"),
    "heading_error": Term(("heading_error",), "rad", "+-pi", "yaw minus track heading"),
    "half_widths": Term(("half_width_left", "half_width_right"), "m",
                        f"[0, {_native.MAX_HALF_WIDTH:g}]", "track half widths at the car"),
    "preview": Term((), "1/m", f"+-{_native.MAX_CURVATURE:g}",
                    "centre-line curvature at each preview distance d ahead: `curvature_<d>`"),
    "ranges": Term((), "m", "[0, range_max]", "beam distances, beam k: `range_<k>`"),
    "opponents": Term((), "-, m, m, rad, m/s",
                      f"[0, 1], +-{_native.MAX_OPPONENT_RANGE:g}, +-pi, +-(2 v_max + 10)",
                      "the `opponents` nearest other cars (multi-car), nearest first, slot k: "
                      "`opponent_<k>_present` (0: an empty slot, all 0), `opponent_<k>_x` and "
                      "`_y` in the car's body frame, `_yaw` relative, `_dvx` their vx minus the "
                      "car's"),
}


@dataclass(frozen=True)
class Entry:
    """One entry of an observation: its name, its term and its bounds."""

    name: str
    term: str
    low: float
    high: float


def entry_names(config: _native.RaceConfig) -> list[tuple[str, str]]:
    """(name, term) of each observation entry ``config`` gives, in layout order."""
    out: list[tuple[str, str]] = []
    for term, bit in _native.OBS_TERMS.items():
        if not config.obs_terms & bit:
            continue
        if term == "preview":
            out.extend((f"curvature_{d:g}", term) for d in config.preview)
        elif term == "ranges":
            out.extend((f"range_{k}", term) for k in range(config.ranges.beams))
        elif term == "opponents":
            out.extend((f"opponent_{k}_{part}", term) for k in range(config.opponents)
                       for part in ("present", "x", "y", "yaw", "dvx"))
        else:
            out.extend((name, term) for name in TERMS[term].names)
    return out


def layout(core: _native.BatchEnv, config: _native.RaceConfig,
           space: spaces.Box[np.float32] | None = None) -> list[Entry]:
    """The observation entries of ``core`` (made with ``config``), named and bounded by
    ``core`` (or by ``space``, the environment's flat observation space, when given)."""
    names = entry_names(config)
    low, high = (core.obs_low, core.obs_high) if space is None else (space.low, space.high)
    if len(names) != len(low):
        raise RuntimeError(f"the observation has {len(low)} entries but its terms name "
                           f"{len(names)}: tarsk.envs.observation.TERMS is out of date")
    return [Entry(name, term, float(lo), float(hi))
            for (name, term), lo, hi in zip(names, low, high)]


def term_slices(entries: Sequence[Entry]) -> dict[str, slice]:
    """Each observed term's slice of the flat observation, in layout order."""
    out: dict[str, slice] = {}
    for k, entry in enumerate(entries):
        start = out[entry.term].start if entry.term in out else k
        out[entry.term] = slice(start, k + 1)
    return out


def dict_space(flat: spaces.Box[np.float32], slices: dict[str, slice]) -> spaces.Dict:
    """The ``Dict`` form of the flat observation space ``flat``: one float32 Box per term, its
    bounds the term's slice of ``flat``'s, keys in layout order (so ``gymnasium.spaces.flatten``
    of a Dict observation is the flat observation)."""
    return spaces.Dict([(term, spaces.Box(flat.low[s], flat.high[s], dtype=np.float32))
                        for term, s in slices.items()])


def as_dict(obs: npt.NDArray[np.float32], slices: dict[str, slice]
            ) -> dict[str, npt.NDArray[np.float32]]:
    """A flat observation as its Dict form: each term's slice (along the last axis)."""
    return {term: obs[..., s] for term, s in slices.items()}


def layout_table(entries: Sequence[Entry]) -> str:
    """The table of docs/rl.md: each term of ``entries`` with its slice, bounds and unit."""
    rows = ["| term | slice | low | high | unit |", "|---|---|---|---|---|"]
    for term, s in term_slices(entries).items():
        lows = {e.low for e in entries[s]}
        highs = {e.high for e in entries[s]}
        low = f"{lows.pop():g}" if len(lows) == 1 else "per entry"
        high = f"{highs.pop():g}" if len(highs) == 1 else "per entry"
        rows.append(f"| `{term}` | `{s.start}:{s.stop}` | {low} | {high} | {TERMS[term].unit} |")
    return "\n".join(rows) + "\n"


def markdown_table() -> str:
    """The observation table of ``docs/tracks.md``."""
    rows = ["| term | entries | unit | bounds | meaning |", "|---|---|---|---|---|"]
    for term, t in TERMS.items():
        entries = ", ".join(f"`{n}`" for n in t.names) or {
            "preview": "one per preview distance", "ranges": "one per beam",
            "opponents": "five per opponent"}[term]
        rows.append(f"| `{term}` | {entries} | {t.unit} | {t.bounds} | {t.doc} |")
    return "\n".join(rows) + "\n"


if __name__ == "__main__":
    print(markdown_table(), end="")
