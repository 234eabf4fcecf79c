"""``run_many``: many jobs on one backend, into one result table."""

from __future__ import annotations

import math
import os
import sys
import time
from collections.abc import Callable, Iterable, Iterator, Sequence
from pathlib import Path
from typing import Any

import pandas as pd
from tqdm import tqdm  # type: ignore[import-untyped]

from . import backends
from .errors import BatchError
from .job import Job, ResolvedJob, resolve
from .results import read_rows, to_frame, to_table, write_results

Backend = Callable[[Sequence[ResolvedJob], int, int, "str | None"], Iterator[list[dict[str, Any]]]]

#: The backends by name.
BACKENDS: dict[str, Backend] = {
    "serial": backends.serial,
    "process": backends.process,
    "ray": backends.ray,
}


class _Sink:
    """Collects rows; with a path, keeps the file a valid table of the rows so far."""

    def __init__(self, path: Path | None, kept: list[dict[str, Any]]) -> None:
        self.path = path
        self.rows = list(kept)
        self._written = time.monotonic()
        self._dirty = False

    def add(self, rows: list[dict[str, Any]]) -> None:
        self.rows.extend(rows)
        self._dirty = True
        if self.path is not None and time.monotonic() - self._written > 1.0:
            self.flush()

    def flush(self, *, always: bool = False) -> None:
        if self.path is not None and (self._dirty or always):
            write_results(self.rows, self.path)
            self._written = time.monotonic()
            self._dirty = False


def _check_whole(name: str, value: int | None) -> None:
    if value is not None and (isinstance(value, bool) or not isinstance(value, int) or value < 1):
        raise BatchError(f"{name} must be a whole number >= 1, not {value!r}")


def _check_arguments(backend: str, workers: int | None, chunk_size: int | None) -> int:
    """The number of workers; BatchError for a bad backend, worker count or chunk size."""
    if backend not in BACKENDS:
        raise BatchError(f"unknown backend {backend!r} (expected {', '.join(BACKENDS)})")
    _check_whole("workers", workers)
    _check_whole("chunk_size", chunk_size)
    if workers is None:
        return 1 if backend == "serial" else max(1, os.cpu_count() or 1)
    return workers


def run_many(
    jobs: Iterable[Job],
    *,
    backend: str = "process",
    workers: int | None = None,
    progress: bool = True,
    out: str | os.PathLike[str] | None = None,
    resume: bool = False,
    address: str | None = None,
    chunk_size: int | None = None,
) -> pd.DataFrame:
    """Run ``jobs`` and return their result table, one row per job, sorted by key.

    ``backend`` is ``"serial"`` (this process), ``"process"`` (a pool of
    ``workers`` local processes; default one per core) or ``"ray"`` (the
    Ray cluster at ``address``, or a local Ray with ``workers`` CPUs started
    for the call). Every column but ``wall_time`` is the same whatever the
    backend and the number of workers. A job that raises or crashes its
    worker gets its error in the ``error`` column; the others go on.

    With ``out``, the table is also written as Parquet, and kept a valid
    table of the finished jobs while the batch runs, so an interrupted batch
    keeps what finished; ``resume=True`` then skips jobs whose rows are in
    ``out`` without an error. Bad input (an unknown backend, a bad job, an
    unreachable Ray address) raises BatchError (or the run file's
    RunFileError) before anything is written.
    """
    _check_arguments(backend, workers, chunk_size)
    return run_resolved([resolve(job) for job in jobs], backend=backend, workers=workers,
                        progress=progress, out=out, resume=resume, address=address,
                        chunk_size=chunk_size)


def run_resolved(
    resolved: Sequence[ResolvedJob],
    *,
    backend: str = "process",
    workers: int | None = None,
    progress: bool = True,
    out: str | os.PathLike[str] | None = None,
    resume: bool = False,
    address: str | None = None,
    chunk_size: int | None = None,
) -> pd.DataFrame:
    """``run_many`` for jobs already resolved (``tarsk.batch.job.resolve``), so a
    caller that needs the resolved jobs too resolves each, and loads its files, once."""
    n_workers = _check_arguments(backend, workers, chunk_size)
    keys: set[str] = set()
    for job in resolved:
        if job.key in keys:
            raise BatchError(f"two jobs have the key {job.key!r}")
        keys.add(job.key)
    path = None if out is None else Path(out)
    if path is not None and not path.parent.is_dir():
        raise BatchError(f"{path}: its directory does not exist")
    kept: list[dict[str, Any]] = []
    if path is not None and resume and path.exists():
        kept = [row for row in read_rows(path) if row["error"] is None]
    done = {row["key"] for row in kept}
    todo = [job for job in resolved if job.key not in done]
    if backend == "ray" and address is not None:
        backends.check_reachable(address)
    chunk = chunk_size or max(1, math.ceil(len(todo) / (4 * n_workers)))

    sink = _Sink(path, kept)
    bar: Any = None
    try:
        for rows in BACKENDS[backend](todo, n_workers, chunk, address):
            if bar is None:  # after the backend has started its workers
                bar = tqdm(total=len(todo), unit="job", desc="tarsk batch", disable=not progress,
                           file=sys.stderr)
            sink.add(rows)
            bar.update(len(rows))
    finally:
        if bar is not None:
            bar.close()
        sink.flush(always=path is not None and not path.exists())
    return to_frame(to_table(sink.rows))
