"""The race part of a bundle: the track file and the race result.

A bundle of a run with a track holds

    track.csv      the track, byte for byte the file the run read
    results.json   each agent's lap, sector and lap-end times, voided laps
                   and finish, the track's SHA-256 and the configuration
                   digest of the run with its track (see tarsk.runs.race)

and its run.toml names ``track = "track.csv"``, so the bundle needs
nothing outside itself.
"""

from __future__ import annotations

import hashlib
import json
import math
from pathlib import Path
from typing import TYPE_CHECKING, Any

from .._errors import FileKeyError
from .bundle_files import MAX_TEXT_BYTES, MAX_TRACK_BYTES, read_bytes, read_text
from .errors import BundleError

if TYPE_CHECKING:
    from ..track import Track
    from .execute import RunResult

TRACK = "track.csv"
RESULTS = "results.json"


def write_race(directory: Path, result: RunResult) -> None:
    """Write track.csv and results.json of a run with a track into a bundle being written."""
    document = result.results()
    if result.race is None or document is None:
        return
    (directory / TRACK).write_bytes(result.race.data)
    (directory / RESULTS).write_text(results_text(document), encoding="utf-8", newline="\n")


def results_text(document: dict[str, Any]) -> str:
    """results.json's text: indented, keys in their given order; floats in shortest round-trip
    form, so every number reads back to the same bits."""
    return json.dumps(document, indent=2, allow_nan=False) + "\n"


def read_track(bundle: str | Path) -> Track | None:
    """The bundle's own track (track.csv), or None for a bundle of a run without one.

    Raises BundleError naming the file (and the line, where one is at fault) when it is not
    a track.
    """
    from ..track import Track

    file = Path(bundle) / TRACK
    if not file.exists() and not file.is_symlink():
        return None
    read_bytes(file, MAX_TRACK_BYTES)  # a regular file of a bounded size, or BundleError
    try:
        return Track.from_csv(file, name="track")
    except (OSError, ValueError) as exc:
        key = exc.key if isinstance(exc, FileKeyError) else None
        raise BundleError(file, key, f"not a track: {exc}", where="") from None


def track_sha256(bundle: str | Path) -> str:
    """SHA-256 of the bundle's track.csv."""
    return hashlib.sha256(read_bytes(Path(bundle) / TRACK, MAX_TRACK_BYTES)).hexdigest()


def read_results(bundle: str | Path) -> dict[str, Any] | None:
    """The bundle's race result (results.json), or None for a bundle without one.

    Raises BundleError naming the file and the entry for a result that is
    not laid out as :func:`tarsk.runs.race.results_document` writes it.
    """
    file = Path(bundle) / RESULTS
    if not file.exists() and not file.is_symlink():
        return None
    try:
        doc = json.loads(read_text(file, MAX_TEXT_BYTES))
    except json.JSONDecodeError as exc:
        raise BundleError(file, f"line {exc.lineno}", f"not JSON: {exc}", where="") from None
    except ValueError as exc:  # an integer of more digits than Python converts
        raise BundleError(file, None, f"not JSON: {exc}") from None
    except RecursionError:
        raise BundleError(file, None, "not JSON: arrays or objects nested too deeply") from None
    _check_results(file, doc)
    checked: dict[str, Any] = doc
    return checked


def _need(file: Path, ok: bool, key: str, what: str) -> None:
    if not ok:
        raise BundleError(file, key, what)


def _is_number(v: Any) -> bool:
    return isinstance(v, (int, float)) and not isinstance(v, bool) and math.isfinite(v)


def _check_results(file: Path, doc: Any) -> None:
    if not isinstance(doc, dict):
        raise BundleError(file, None, "must be a JSON object", where="results")
    _need(file, doc.get("format") == 1, "format", "must be 1")
    track = doc.get("track")
    _need(file, isinstance(track, dict) and isinstance(track.get("sha256"), str), "track",
          "must be an object with the track's sha256")
    _need(file, isinstance(doc.get("configuration_digest"), str), "configuration_digest",
          "must be a string")
    agents: Any = doc.get("agents")
    _need(file, isinstance(agents, list), "agents", "must be a list")
    for i, a in enumerate(agents):
        where = f"agents[{i}]"
        _need(file, isinstance(a, dict) and isinstance(a.get("name"), str), where,
              "must be an object with a name")
        for key in ("lap_times", "lap_end_times"):
            v = a.get(key)
            _need(file, isinstance(v, list) and all(_is_number(x) for x in v), f"{where}.{key}",
                  "must be a list of finite numbers")
        rows = a.get("sector_times")
        _need(file, isinstance(rows, list) and all(
            isinstance(r, list) and all(_is_number(x) for x in r) for r in rows),
            f"{where}.sector_times", "must be a list of lists of finite numbers")
        _need(file, isinstance(a.get("voided_laps"), int) and not isinstance(a.get("voided_laps"), bool),
              f"{where}.voided_laps", "must be a whole number")
        _need(file, isinstance(a.get("finish"), dict), f"{where}.finish", "must be an object")
