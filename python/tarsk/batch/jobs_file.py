"""The jobs file: a run file and lists of override values whose product is the job set.

    [batch]
    run = "conformance-run.toml"   # relative to this file
    [overrides]                     # each a list of values (or one value)
    seed = [1, 2, 3]
    tier = ["L1", "L2"]

The jobs are every combination of the listed values, in the order
``seed, car, tier, track, duration``. Car directories and track files given
as relative paths resolve against the jobs file's directory.
"""

from __future__ import annotations

import itertools
import os
from pathlib import Path
from typing import Any

from .._toml import read_toml
from ..runs import RunFileError, load_run
from .errors import BatchError, JobsFileError
from .job import OVERRIDES, Job


def _path_like(name: str, value: Any) -> bool:
    if name == "car":
        return isinstance(value, str) and ("/" in value or value.startswith("."))
    return name == "track" and isinstance(value, str) and value.endswith(".csv")


def load_jobs(path: str | os.PathLike[str]) -> list[Job]:
    """The jobs of a jobs file. Raises JobsFileError naming the file and the key."""
    file = Path(path)
    data = read_toml(file, JobsFileError, "no such file")
    for key in data:
        if key not in ("batch", "overrides"):
            raise JobsFileError(file, key, "unknown key (expected batch and overrides)")
    batch = data.get("batch")
    if not isinstance(batch, dict):
        raise JobsFileError(file, "batch", "missing table")
    for key in batch:
        if key != "run":
            raise JobsFileError(file, f"batch.{key}", "unknown key (expected run)")
    run = batch.get("run")
    if not isinstance(run, str):
        raise JobsFileError(file, "batch.run", "missing: the run file this batch runs")
    base = file.resolve().parent
    try:
        spec = load_run(base / run)
    except RunFileError as exc:
        raise JobsFileError(file, "batch.run", str(exc)) from None
    overrides = data.get("overrides", {})
    if not isinstance(overrides, dict):
        raise JobsFileError(file, "overrides", "must be a table")
    axes: list[tuple[str, list[Any]]] = []
    for name in overrides:
        if name not in OVERRIDES:
            raise JobsFileError(file, f"overrides.{name}",
                                f"unknown override (expected one of {', '.join(OVERRIDES)})")
    for name in OVERRIDES:
        if name not in overrides:
            continue
        raw = overrides[name]
        values = raw if isinstance(raw, list) else [raw]
        if not values:
            raise JobsFileError(file, f"overrides.{name}", "an empty list gives no jobs")
        values = [str(base / v) if _path_like(name, v) else v for v in values]
        for i, value in enumerate(values):
            try:
                Job(spec, **{name: value})
            except BatchError as exc:
                raise JobsFileError(file, f"overrides.{name}[{i}]", str(exc)) from None
        axes.append((name, values))
    names = [name for name, _ in axes]
    return [Job(spec, **dict(zip(names, combo))) for combo in itertools.product(*(v for _, v in axes))]
