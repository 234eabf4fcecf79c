"""What pictures of a finished run are made from: a ``RaceRecord``.

``load_record(bundle)`` reads a bundle (its index checked first, so a
damaged bundle is refused before anything is drawn); ``record_of(run)``
takes a ``RunResult`` or a ``Recorder`` in memory. Replays, the replay page
and ``tarsk plot`` all read a record.
"""

from __future__ import annotations

import json
import os
import tomllib
from collections.abc import Sequence
from dataclasses import dataclass
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from ..recording import Arrays

if TYPE_CHECKING:
    from ..recording import Recorder
    from ..runs import RunResult
    from ..track import Track


@dataclass
class RaceRecord:
    """A finished run's recorded rows, names, track and race result."""

    name: str  #: the run's name
    names: list[str]  #: agent names, in order
    tiers: list[str]  #: each agent's tier ("L1_Bicycle", ...; "" when unknown)
    per_agent: list[Arrays]  #: each agent's recorded rows (Recorder columns)
    track: Track | None = None
    sectors: int = 3
    results: dict[str, Any] | None = None  #: results.json's content, when the run had a track
    job: str = ""  #: the batch job key, for a bundle a batch wrote
    dt: float = 0.001
    source: str = ""  #: the bundle directory, if any
    footprint: tuple[float, float] = (0.58, 0.31)

    @property
    def title(self) -> str:
        """The run's name and, for a batch bundle, its job key."""
        if self.job and self.job != self.name:
            return f"{self.name} ({self.job})"
        return self.name

    @property
    def end_time(self) -> float:
        """The last recorded time of any agent [s] (0 when nothing was recorded)."""
        ends = [float(a["t"][-1]) for a in self.per_agent if a and len(a["t"])]
        return max(ends, default=0.0)

    def agent_index(self, car: str | int) -> int:
        """The index of an agent given by name or index; ValueError naming the agents."""
        if isinstance(car, int) and not isinstance(car, bool) and 0 <= car < len(self.names):
            return car
        if isinstance(car, str):
            if car in self.names:
                return self.names.index(car)
            if car.isdigit() and int(car) < len(self.names):
                return int(car)
        raise ValueError(f"no car {car!r} in this run; cars: "
                         + ", ".join(f"{i} ({n})" for i, n in enumerate(self.names)))

    def agent_results(self, index: int) -> dict[str, Any] | None:
        """results.json's entry of agent ``index`` (matched by name), or None."""
        if not self.results:
            return None
        for entry in self.results.get("agents", []):
            if isinstance(entry, dict) and entry.get("name") == self.names[index]:
                return entry
        return None

    def path(self, index: int) -> npt.NDArray[np.float64]:
        """Agent ``index``'s positions as an (n, 2) array [m]."""
        a = self.per_agent[index]
        if not a:
            return np.empty((0, 2))
        return np.column_stack([a["pos_x"], a["pos_y"]]).astype(np.float64)


def load_record(bundle: str | os.PathLike[str]) -> RaceRecord:
    """The record of a bundle directory.

    Raises BundleError when the bundle fails its index (a file missing,
    changed or not listed), has no recorded trajectory, or a file that
    cannot be read (naming the file, and the key or column where one is at
    fault).
    """
    from ..runs.bundle import MANIFEST, RUN_FILE, TRAJECTORY, check_index, read_trajectory
    from ..runs.bundle_files import read_text
    from ..runs.errors import BundleError

    root = Path(bundle)
    check_index(root)
    file = root / TRAJECTORY
    if not file.is_file():
        raise BundleError(file, None, "missing: the bundle has no recorded trajectory to draw")
    per_agent, names, manifest = read_trajectory(file)
    if not manifest:
        manifest = read_text(root / MANIFEST)
    key = None  # the run file's key being read
    try:
        run_file = tomllib.loads((root / RUN_FILE).read_text(encoding="utf-8"))
        key = "run"
        run = run_file.get("run", {})
        name = str(run.get("name", "run"))
        key = "run.sectors"
        sectors = int(run.get("sectors", 3))
        key = "simulation"
        sim = run_file.get("simulation", {})
        value = sim.get("dt", 0.001)
        key = "simulation.dt"
        dt = float(value)
    except (OSError, UnicodeDecodeError, tomllib.TOMLDecodeError, TypeError, ValueError,
            AttributeError) as exc:
        raise BundleError(root / RUN_FILE, key, f"not a readable run file: {exc}",
                          where="") from None
    track, results = _race(root)
    if results is not None:
        sectors = _int(results.get("track", {}).get("sectors"), sectors)
    return RaceRecord(
        name=name, names=list(names), tiers=_tiers(manifest, len(names)), per_agent=per_agent,
        track=track, sectors=sectors, results=results,
        job=str(results.get("job", "")) if results else "", dt=dt, source=str(root))


def _race(root: Path) -> tuple[Track | None, dict[str, Any] | None]:
    """The bundle's track and results.json (None, None for a run without a track)."""
    from ..runs.bundle import read_results, read_track

    return read_track(root), read_results(root)


def record_of(run: RunResult | Recorder) -> RaceRecord:
    """The record of a finished run in memory: a ``RunResult`` or a ``Recorder``."""
    from ..recording import Recorder

    if isinstance(run, Recorder):
        manifest = run.sim.manifest()
        count = run.agent_count
        return RaceRecord(
            name="", names=[a.name for a in manifest.agents][:count],
            tiers=[a.tier for a in manifest.agents][:count],
            per_agent=[run.arrays(i) for i in range(count)], dt=run.sim.dt)
    return RaceRecord(
        name=run.spec.name, names=run.agent_names, tiers=[a.tier for a in run.spec.agents],
        per_agent=run.trajectories, track=run.race.track if run.race is not None else None,
        sectors=run.spec.sectors, results=run.results(), dt=run.spec.dt)


def _tiers(manifest_json: str, count: int) -> list[str]:
    try:
        return [str(a["tier"]) for a in json.loads(manifest_json)["agents"]][:count]
    except (ValueError, KeyError, TypeError):
        return [""] * count


def _int(value: Any, default: int) -> int:
    return value if isinstance(value, int) and not isinstance(value, bool) and value > 0 else default


def rows_at(times: npt.NDArray[np.float64], t: Sequence[float] | npt.NDArray[np.float64]
            ) -> npt.NDArray[np.intp]:
    """For each time in ``t``, the index of the last recorded row at or before it (0 before
    the first)."""
    index = np.searchsorted(times, np.asarray(t, dtype=np.float64), side="right") - 1
    return np.clip(index, 0, max(len(times) - 1, 0))
