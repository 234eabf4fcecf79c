"""``run_many``: many jobs on one backend, into one result table."""

from __future__ import annotations

import math
import os
import sys
from contextlib import nullcontext
from collections.abc import Callable, Generator, Iterable, Sequence
from typing import TYPE_CHECKING, Any

from . import backends
from .errors import BatchError
from .job import Job, ResolvedJob, resolve_all
from .limits import Limits
from .names import BACKEND_NAMES
from .output import Output, Sink
from .results import read_rows, to_frame, to_table

if TYPE_CHECKING:
    import pandas as pd

Backend = Callable[[Sequence[ResolvedJob], int, int, "str | None", Limits],
                   Generator[list[dict[str, Any]], None, None]]

#: The backends by name.
BACKENDS: dict[str, Backend] = {
    "serial": backends.serial,
    "process": backends.process,
    "ray": backends.ray,
}
assert tuple(BACKENDS) == BACKEND_NAMES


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
    timeout: float | None = None,
    memory: int | str | None = None,
    sandbox: bool = True,
) -> pd.DataFrame:
    """Run ``jobs`` and return their result table, one row per job, sorted by key.

    ``backend`` is ``"serial"`` (this process), ``"process"`` (a pool of
    ``workers`` local processes; default one per core) or ``"ray"`` (the
    Ray cluster at ``address``, or a local Ray with ``workers`` CPUs started
    for the call). Every column but ``wall_time`` is the same whatever the
    backend and the number of workers. A job that raises (a policy's
    ``SystemExit`` and ``KeyboardInterrupt`` included) or crashes its worker
    gets its error in the ``error`` column; the others go on.

    ``timeout`` [s] and ``memory`` (bytes, or a size such as ``"2 GiB"``)
    limit each job: a job past its time gets the error ``Timeout: ...``, one
    past its memory ``MemoryLimit: ...``.

    Process controllers (``policy = { process = [...] }``) run in the sandbox
    (``tarsk.controller.sandbox``); where the machine has none, BatchError
    before anything runs, unless ``sandbox=False`` runs them with resource
    limits only.

    With ``out``, the table is also written as Parquet, and kept a valid
    table of the finished jobs while the batch runs, so an interrupted batch
    keeps what finished; ``resume=True`` then skips jobs whose rows are in
    ``out`` without an error and ran the same run (same run digest and
    configuration digest). Bad input (an unknown backend, a bad job, an
    unreachable Ray address, an output that cannot be written or that
    another batch is writing) raises BatchError (or the run file's
    RunFileError) before any job runs. When the table cannot be written
    at the end, ``tarsk.batch.output.ResultsNotWritten`` carries every row.
    """
    _check_arguments(backend, workers, chunk_size)
    limits = Limits(timeout=timeout, memory=memory)
    from ..controller.batch import sandboxed

    return run_resolved(sandboxed(resolve_all(jobs), sandbox), backend=backend, workers=workers,
                        progress=progress, out=out, resume=resume, address=address,
                        chunk_size=chunk_size, limits=limits)


def _configuration_digest(job: ResolvedJob, cars: dict[str, Any], races: dict[str, Any]) -> str | None:
    """The configuration digest ``job``'s row will hold (its race digest with a track),
    from its simulation built without running it; None when it cannot be built."""
    from ..runs.execute import build_race_simulation
    from ..runs.race import race_digest

    spec = job.spec
    try:
        sim, race, _ = build_race_simulation(spec, policies=False, cars=cars,
                                             race=races.get(spec.track))
    except ValueError:
        return None
    digest: str = sim.manifest().configuration_digest()
    if race is None:
        return digest
    races[spec.track] = race
    return race_digest(digest, race.sha256, spec.sectors, spec.control_period)


def still_valid(rows: list[dict[str, Any]], resolved: Sequence[ResolvedJob]) -> list[dict[str, Any]]:
    """The rows of an earlier batch that ``resume`` keeps: without an error and, for the
    jobs of this batch, from the same run (run digest and configuration digest)."""
    jobs = {job.key: job for job in resolved}
    cars: dict[str, Any] = {}
    races: dict[str, Any] = {}
    kept = []
    for row in rows:
        if row["error"] is not None:
            continue
        job = jobs.get(row["key"])
        if job is not None and (row["run_digest"] != job.digest or row["configuration_digest"]
                                != _configuration_digest(job, cars, races)):
            continue
        kept.append(row)
    return kept


def plan(resolved: Sequence[ResolvedJob], out: str | os.PathLike[str] | None,
         resume: bool) -> tuple[list[dict[str, Any]], list[ResolvedJob]]:
    """The rows a batch keeps from ``out`` and the jobs it runs; BatchError for two jobs
    with one key or an output that cannot be written."""
    keys: set[str] = set()
    for job in resolved:
        if job.key in keys:
            raise BatchError(f"two jobs have the key {job.key!r}")
        keys.add(job.key)
    kept: list[dict[str, Any]] = []
    if out is not None:
        output = Output(out)
        output.check()
        if resume and output.target.exists():
            kept = still_valid(read_rows(output.target), resolved)
    done = {row["key"] for row in kept}
    return kept, [job for job in resolved if job.key not in done]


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
    limits: Limits = Limits(),
    announce: Callable[[int, int], None] | None = None,
) -> pd.DataFrame:
    """``run_many`` for jobs already resolved (``tarsk.batch.job.resolve_all``), so a
    caller that needs the resolved jobs too resolves each, and loads its files, once.
    ``announce(jobs, to_run)`` is called once the jobs to run are known, before any runs."""
    from tqdm import tqdm  # type: ignore[import-untyped]

    n_workers = _check_arguments(backend, workers, chunk_size)
    if backend == "serial" and limits.timeout is not None:
        import threading

        if threading.current_thread() is not threading.main_thread():
            raise BatchError("a timeout with the serial backend needs the main thread")
    output = None if out is None else Output(out)
    kept, todo = plan(resolved, out, resume)
    if backend == "ray" and address is not None:
        backends.check_reachable(address)
    chunk = chunk_size or max(1, math.ceil(len(todo) / (4 * n_workers)))
    if announce is not None:
        announce(len(resolved), len(todo))

    with output.locked() if output is not None else nullcontext():
        sink = Sink(output, kept)
        sink.finish()  # the output takes a table before any job runs
        bar: Any = None
        batches = BACKENDS[backend](todo, n_workers, chunk, address, limits)
        try:
            for rows in batches:
                if bar is None:  # after the backend has started its workers
                    bar = tqdm(total=len(todo), unit="job", desc="tarsk batch",
                               disable=not progress, file=sys.stderr)
                sink.add(rows)
                bar.update(len(rows))
        except BaseException:
            try:
                batches.close()  # stops the workers, hung or not, when this side was interrupted
            finally:
                sink.flush()  # an interrupted batch keeps what finished
            raise
        finally:
            if bar is not None:
                bar.close()
        sink.finish()
    return to_frame(to_table(sink.rows))
