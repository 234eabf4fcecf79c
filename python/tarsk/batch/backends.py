"""The backends: each runs resolved jobs in chunks and yields their rows as chunks finish.

A backend ships plain data (``ResolvedJob``) and gets plain rows back. A
chunk whose worker dies is run again one job at a time, so only the job
that crashes its worker is recorded as crashed. Each backend yields an
empty list once its workers are started, before any result.
"""

from __future__ import annotations

import logging
import multiprocessing
import socket
import warnings
from collections.abc import Iterator, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, ProcessPoolExecutor, wait
from concurrent.futures.process import BrokenProcessPool
from typing import Any

from .errors import BatchError
from .job import ResolvedJob
from .worker import crashed_row, run_chunk, run_job

Rows = list[dict[str, Any]]


def chunks(jobs: Sequence[ResolvedJob], size: int) -> list[list[ResolvedJob]]:
    """``jobs`` cut into consecutive chunks of at most ``size``."""
    return [list(jobs[i:i + size]) for i in range(0, len(jobs), size)]


def serial(jobs: Sequence[ResolvedJob], workers: int, chunk: int, address: str | None) -> Iterator[Rows]:
    """Every job in this process, one after the other (a crash here ends the batch)."""
    yield []
    for job in jobs:
        yield [run_job(job)]


# --------------------------------------------------------------------- process

def _pool(workers: int) -> ProcessPoolExecutor:
    # Where the platform forks, workers are forked from this process: they
    # start in milliseconds with tarsk imported (a fork server or spawn
    # costs 1.5 to 3 s here, importing tarsk and the main script again).
    # Threads that pandas, pyarrow or numpy started here are not copied, and
    # a worker runs only tarsk's own code, which takes none of their locks.
    method = "fork" if "fork" in multiprocessing.get_all_start_methods() else "spawn"
    return ProcessPoolExecutor(workers, mp_context=multiprocessing.get_context(method))


def _submit(pool: ProcessPoolExecutor, fn: Any, arg: Any) -> Future[Any]:
    # Submitting forks the workers; see _pool for why that is safe here.
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", r"This process .* is multi-threaded", DeprecationWarning)
        return pool.submit(fn, arg)


def _alone_in_process(job: ResolvedJob) -> dict[str, Any]:
    with _pool(1) as pool:
        try:
            row: dict[str, Any] = _submit(pool, run_job, job).result()
            return row
        except BrokenProcessPool:
            return crashed_row(job)


def process(jobs: Sequence[ResolvedJob], workers: int, chunk: int, address: str | None) -> Iterator[Rows]:
    """The jobs on a pool of ``workers`` local processes."""
    broken: list[ResolvedJob] = []
    pool = _pool(workers)
    try:
        pending: dict[Future[Rows], list[ResolvedJob]] = {
            _submit(pool, run_chunk, part): part for part in chunks(jobs, chunk)
        }
        yield []
        while pending:
            done, _ = wait(pending, return_when=FIRST_COMPLETED)
            for future in done:
                part = pending.pop(future)
                try:
                    rows = future.result()
                except BrokenProcessPool:
                    broken.extend(part)
                    continue
                yield rows
    except BaseException:
        pool.shutdown(wait=False, cancel_futures=True)
        raise
    pool.shutdown(wait=True)
    for job in broken:
        yield [_alone_in_process(job)]


# ------------------------------------------------------------------------- ray

def check_reachable(address: str, timeout: float = 3.0) -> None:
    """Raise BatchError unless a TCP connection to a Ray address opens within ``timeout`` [s]."""
    text = address.split("://", 1)[-1]
    host, sep, port = text.rpartition(":")
    if not sep or not port.isdigit():
        raise BatchError(f"Ray address {address!r} is not host:port")
    try:
        with socket.create_connection((host.strip("[]"), int(port)), timeout=timeout):
            pass
    except OSError as exc:
        raise BatchError(f"cannot reach the Ray cluster at {address}: {exc.strerror or exc}") from None


def ray(jobs: Sequence[ResolvedJob], workers: int, chunk: int, address: str | None) -> Iterator[Rows]:
    """The jobs on a Ray cluster at ``address``, or on a local Ray started for the call."""
    try:
        import ray as ray_module
    except ImportError:
        raise BatchError("the ray backend needs the ray package (pip install 'tarsk[ray]')") from None
    started = False
    if not ray_module.is_initialized():
        if address is not None:
            check_reachable(address)
            ray_module.init(address=address, logging_level=logging.ERROR, log_to_driver=False)
        else:
            ray_module.init(num_cpus=workers, include_dashboard=False, logging_level=logging.ERROR,
                            log_to_driver=False, _node_ip_address="127.0.0.1")
        started = True
    try:
        remote_chunk = ray_module.remote(num_cpus=1, max_retries=0)(run_chunk)
        yield []
        crashes = (ray_module.exceptions.WorkerCrashedError, ray_module.exceptions.RayTaskError)
        parts = chunks(jobs, chunk)
        pending: dict[Any, list[ResolvedJob]] = {}
        broken: list[ResolvedJob] = []
        while parts or pending:
            while parts and len(pending) < 2 * workers:
                part = parts.pop(0)
                pending[remote_chunk.remote(part)] = part
            ready, _ = ray_module.wait(list(pending), num_returns=1)
            part = pending.pop(ready[0])
            try:
                rows = ray_module.get(ready[0])
            except crashes:
                broken.extend(part)
                continue
            yield rows
        for job in broken:
            try:
                rows = ray_module.get(remote_chunk.remote([job]))
            except crashes:
                rows = [crashed_row(job)]
            yield rows
    finally:
        if started:
            ray_module.shutdown()
