"""Run bundles: a directory holding everything needed to check a run again.

    run.toml            the run file, every key explicit, cars pointing into cars/
    cars/<agent>/       the car of each agent, as a car directory
    commands.bin        the command log (see tarsk.runs.command_log)
    manifest.json       the run manifest
    trajectory.parquet  the recorded trajectories (absent when logging.every = 0)
    SHA256SUMS          SHA-256 of every other file, in the format `sha256sum -c` reads

A bundle is written into a temporary directory next to its destination and
renamed into place, so a failed write leaves nothing half-written.
"""

from __future__ import annotations

import hashlib
import os
import re
import shutil
import tempfile
from pathlib import Path

import tomli_w

from ..cars import read_car, save_car
from ..recording import Arrays, arrays_to_table, read_parquet, write_parquet
from . import command_log
from .errors import BundleError
from .execute import RunResult
from .spec import spec_to_dict

RUN_FILE = "run.toml"
COMMANDS = "commands.bin"
MANIFEST = "manifest.json"
TRAJECTORY = "trajectory.parquet"
INDEX = "SHA256SUMS"
CARS = "cars"


def refuse_existing(out_dir: str | os.PathLike[str], force: bool) -> None:
    """Raise FileExistsError if ``out_dir`` exists and is not an empty directory (unless force)."""
    out = Path(out_dir)
    if not out.exists() and not out.is_symlink():
        return
    if not out.is_dir():
        raise FileExistsError(f"{out}: exists and is not a directory")
    if any(out.iterdir()) and not force:
        raise FileExistsError(f"{out}: directory exists and is not empty (use --force to replace it)")


def _car_dir_name(index: int, name: str) -> str:
    safe = re.sub(r"[^A-Za-z0-9_.-]+", "_", name).strip("._") or "agent"
    return f"{index}-{safe}"


def _write_car(result: RunResult, index: int, directory: Path) -> None:
    agent = result.spec.agents[index]
    params = result.params[index]
    car = read_car(agent.car)
    save_car(params, directory, name=car.name, sources=car.origins,
             description=car.description, source=car.source)


def sha256(path: Path) -> str:
    """The SHA-256 of a file, as lowercase hex."""
    with path.open("rb") as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def write_index(bundle: Path) -> None:
    """Write SHA256SUMS listing every other file of ``bundle``, sorted by path."""
    lines = []
    for file in sorted(p for p in bundle.rglob("*") if p.is_file()):
        rel = file.relative_to(bundle).as_posix()
        if rel == INDEX:
            continue
        lines.append(f"{sha256(file)}  {rel}\n")
    (bundle / INDEX).write_text("".join(lines), encoding="utf-8", newline="\n")


def write_bundle(result: RunResult, out_dir: str | os.PathLike[str], *, force: bool = False) -> Path:
    """Write the bundle of a finished run to ``out_dir``; return its path.

    Refuses (FileExistsError) an existing ``out_dir`` that is not empty
    unless ``force``; with ``force`` the old directory is replaced only once
    the new bundle is complete.
    """
    out = Path(out_dir)
    refuse_existing(out, force)
    parent = out.resolve().parent
    parent.mkdir(parents=True, exist_ok=True)
    temp = Path(tempfile.mkdtemp(prefix=f".{out.name}.", suffix=".tmp", dir=parent))
    try:
        cars: dict[str, str] = {}
        for i, agent in enumerate(result.spec.agents):
            rel = f"{CARS}/{_car_dir_name(i, agent.name)}"
            _write_car(result, i, temp / rel)
            cars[agent.name] = rel
        run = spec_to_dict(result.spec, cars=cars)
        (temp / RUN_FILE).write_text(tomli_w.dumps(run), encoding="utf-8", newline="\n")
        command_log.write(temp / COMMANDS, result.commands, result.spec.dt)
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


def _move_into_place(temp: Path, out: Path, force: bool) -> None:
    refuse_existing(out, force)  # again: something may have appeared during the run
    old: Path | None = None
    if out.exists() and any(out.iterdir()):
        old = Path(tempfile.mkdtemp(prefix=f".{out.name}.", suffix=".old", dir=temp.parent))
        os.rmdir(old)
        os.rename(out, old)
    os.replace(temp, out)  # onto an empty directory or nothing
    if old is not None:
        shutil.rmtree(old, ignore_errors=True)


def read_trajectory(file: Path) -> tuple[list[Arrays], list[str], str]:
    """A bundle's recorded trajectory (``read_parquet``); BundleError for a damaged file."""
    try:
        return read_parquet(file)
    except Exception as exc:  # pyarrow raises several types for a damaged file
        raise BundleError(file, f"not a readable recording: {exc}") from None


def check_index(bundle: str | os.PathLike[str]) -> list[str]:
    """Check every file of a bundle against its SHA256SUMS; return the listed paths.

    Raises BundleError naming the first file that is missing, changed, not
    listed or listed badly.
    """
    root = Path(bundle)
    if not root.is_dir():
        raise BundleError(root, "not a directory (a bundle is a directory)")
    index = root / INDEX
    try:
        text = index.read_text(encoding="utf-8")
    except FileNotFoundError:
        raise BundleError(index, "missing: a bundle lists its files with their SHA-256 here") from None
    except (OSError, UnicodeDecodeError) as exc:
        raise BundleError(index, f"cannot be read: {exc}") from None
    listed: dict[str, str] = {}
    for n, line in enumerate(text.splitlines(), start=1):
        m = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line)
        if m is None:
            raise BundleError(index, f"line {n} is not '<sha256>  <file>'")
        digest, rel = m.group(1), m.group(2)
        parts = Path(rel).parts
        if Path(rel).is_absolute() or ".." in parts or rel in listed:
            raise BundleError(index, f"line {n}: bad or repeated path {rel!r}")
        listed[rel] = digest
    for rel, digest in listed.items():
        file = root / rel
        if not file.is_file():
            raise BundleError(file, f"missing (listed in {INDEX})")
        if sha256(file) != digest:
            raise BundleError(file, f"changed: its SHA-256 does not match {INDEX}")
    for file in sorted(p for p in root.rglob("*") if p.is_file()):
        rel = file.relative_to(root).as_posix()
        if rel != INDEX and rel not in listed:
            raise BundleError(file, f"not listed in {INDEX}")
    for required in (RUN_FILE, COMMANDS, MANIFEST):
        if required not in listed:
            raise BundleError(root / required, "missing: every bundle has one")
    return sorted(listed)
