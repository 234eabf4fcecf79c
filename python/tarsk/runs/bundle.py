"""Run bundles: a directory holding everything needed to check a run again.

    run.toml            the run file, every key explicit, cars pointing into cars/
    cars/<i>-<agent>/   each car, as a car directory; agents driving the same car share it
    commands.bin        the command log (see tarsk.runs.command_log)
    manifest.json       the run manifest
    trajectory.parquet  the recorded trajectories (absent when logging.every = 0)
    SHA256SUMS          SHA-256 of every other file, in the format `sha256sum -c` reads

A bundle is written into a temporary directory next to its destination and
renamed into place, so a failed write leaves nothing half-written. A
symbolic link as the destination is written through (the link stays a link);
the bundle directory gets ``0777`` less the umask, or the mode of the bundle
it replaces. A bundle holds no absolute path: its ``python_path`` entries
are written relative to the bundle, and a policy parameter that is an
absolute path is refused before the run.
"""

from __future__ import annotations

import os
import re
import shutil
import tempfile
from pathlib import Path, PurePosixPath
from typing import Any

import tomli_w

from .._atomic import keep_mode, new_directory_beside
from ..cars import params_digest, save_car
from ..recording import Arrays, arrays_to_table, write_parquet
from ..recording_reader import Recording, RecordingError
from ..recording_reader import read_recording as read_checked_recording
from . import command_log
from .bundle_files import (
    CARS,
    COMMANDS,
    INDEX,
    MANIFEST,
    RUN_FILE,
    TRAJECTORY,
    open_file,
    sha256,
)
from .bundle_index import check_index, write_index
from ..controller.record import write_controllers
from .bundle_race import TRACK, read_results, read_track, write_race
from .bundle_output import check_output
from .errors import BundleError, RunFileError
from .execute import RunResult
from .spec import RunSpec, spec_to_dict

__all__ = [
    "CARS", "COMMANDS", "INDEX", "MANIFEST", "RUN_FILE", "TRAJECTORY", "check_index",
    "check_output", "check_portable", "keep_elsewhere", "read_recording", "read_results",
    "read_track", "read_trajectory", "sha256", "write_bundle", "write_index",
]


def _absolute(value: str) -> bool:
    return (PurePosixPath(value).is_absolute() or value.startswith("~")
            or re.match(r"[A-Za-z]:[\\/]|\\\\", value) is not None)


def _absolute_paths(value: Any, place: str) -> list[str]:
    if isinstance(value, str):
        return [place] if _absolute(value) else []
    if isinstance(value, dict):
        return [p for k, v in value.items() for p in _absolute_paths(v, f"{place}.{k}")]
    if isinstance(value, (list, tuple)):
        return [p for i, v in enumerate(value) for p in _absolute_paths(v, f"{place}[{i}]")]
    return []


def check_portable(spec: RunSpec) -> None:
    """Raise RunFileError naming the key of a policy parameter that is an absolute path.

    A bundle holds no absolute path; checked before a run, so that a run is
    not lost to its bundle.
    """
    for i, agent in enumerate(spec.agents):
        if agent.policy is None or agent.policy.kind != "callable":
            continue
        found = _absolute_paths(agent.policy.params, f"agents[{i}].policy.params")
        if found:
            raise RunFileError(spec.source or "<run>", found[0],
                               "an absolute path; a bundle holds none: give it relative "
                               "(to the directory the run starts in)")


def _car_dir_name(index: int, name: str) -> str:
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("._") or "agent"
    return f"{index}-{safe}"


def _write_car(result: RunResult, index: int, directory: Path) -> None:
    car = result.cars[index]  # as read before the run
    save_car(result.params[index], directory, name=car.name, sources=car.origins,
             description=car.description, source=car.source)


def write_bundle(result: RunResult, out_dir: str | os.PathLike[str], *, force: bool = False) -> Path:
    """Write the bundle of a finished run to ``out_dir``; return its path.

    Refuses (FileExistsError) an existing ``out_dir`` that is not empty
    unless ``force``, and even with ``force`` a directory that holds anything
    but a bundle; the old bundle is replaced only once the new one is
    complete. A link as ``out_dir`` is written through. Raises RunFileError
    for a policy parameter that is an absolute path (``check_portable``) and
    OutputError when nothing can be written there.
    """
    out = Path(out_dir)
    check_portable(result.spec)
    real = check_output(out, force)
    real.parent.mkdir(parents=True, exist_ok=True)
    temp = new_directory_beside(real)
    try:
        cars: dict[str, str] = {}
        written: dict[tuple[int, str], str] = {}  # agents driving the same car share its directory
        for i, agent in enumerate(result.spec.agents):
            key = (id(result.cars[i]), params_digest(result.params[i]))
            if key not in written:
                written[key] = f"{CARS}/{_car_dir_name(i, agent.name)}"
                _write_car(result, i, temp / written[key])
            cars[agent.name] = written[key]
        python_path = [os.path.relpath(p, real.resolve()) for p in result.spec.python_path]
        run = spec_to_dict(result.spec, cars=cars, python_path=python_path,
                           track=TRACK if result.race is not None else None)
        (temp / RUN_FILE).write_text(tomli_w.dumps(run), encoding="utf-8", newline="\n")
        command_log.write(temp / COMMANDS, result.commands, result.spec.dt)
        write_race(temp, result)
        write_controllers(temp, result.controllers)
        (temp / MANIFEST).write_text(result.manifest_json, encoding="utf-8", newline="\n")
        if result.spec.record_every > 0:
            table = arrays_to_table(result.trajectories, result.agent_names, result.manifest_json)
            write_parquet(table, temp / TRAJECTORY)
        write_index(temp)
        _move_into_place(temp, out, force)
    except BaseException:
        shutil.rmtree(temp, ignore_errors=True)
        raise
    return out


def keep_elsewhere(result: RunResult) -> str:
    """After a bundle could not be written where asked: write it to a new directory in the
    system's temporary directory (often another file system), and say where, or why not."""
    try:
        place = Path(tempfile.mkdtemp(prefix="tarsk-run-"))
        os.rmdir(place)
        os.mkdir(place, 0o777)  # mkdtemp's is 0700; a bundle's is 0777 less the umask
        write_bundle(result, place)
    except OSError as exc:
        return f"the run is lost: it could not be kept elsewhere either ({exc})"
    return f"the run's bundle was kept in {place} instead"


def _move_into_place(temp: Path, out: Path, force: bool) -> None:
    real = check_output(out, force)  # again: something may have appeared during the run
    old: Path | None = None
    if real.exists():
        keep_mode(temp, real)
        if any(real.iterdir()):
            old = new_directory_beside(real, ".old")
            os.rmdir(old)
            os.rename(real, old)
    os.replace(temp, real)  # onto an empty directory or nothing
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


def read_trajectory(file: Path, *, max_rows: int | None = None,
                    max_agents: int | None = None) -> tuple[list[Arrays], list[str], str]:
    """A bundle's recorded trajectory: per-agent arrays, agent names, manifest JSON.

    Every column is checked and every size bounded before it is decoded:
    ``max_rows`` and ``max_agents`` default to what the bundle's command log
    allows. Raises BundleError naming the file and the column for a file
    that is not a recording, or a link or special file.
    """
    recording = read_recording(file, max_rows=max_rows, max_agents=max_agents)
    return recording.per_agent, [n[0] if n else "" for n in recording.names], recording.manifest


def read_recording(file: Path, *, max_rows: int | None = None,
                   max_agents: int | None = None) -> Recording:
    """``read_trajectory``'s recording with every agent's names and the file's metadata."""
    if max_rows is None or max_agents is None:
        steps, agents = command_log.read_shape(file.parent / COMMANDS)
        max_rows = steps * agents if max_rows is None else max_rows
        max_agents = agents if max_agents is None else max_agents
    try:
        with open_file(file) as f:
            return read_checked_recording(f, max_rows=max_rows, max_agents=max_agents)
    except RecordingError as exc:
        raise BundleError(file, exc.column, f"not a readable recording: {exc}",
                          where="") from None
