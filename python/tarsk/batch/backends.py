"""The backends: each runs resolved jobs in chunks and yields their rows as chunks finish.

A backend ships plain data (``ResolvedJob``, ``Limits``) and gets plain rows
back. A chunk whose worker dies, or outlives its deadline, has its jobs run
again one at a time while the other chunks go on, so only the job that
crashes or hangs its worker is recorded as crashed or timed out (on Ray,
where each job's row comes back as the job ends, the job that hangs is
known at once, and only the chunk's later jobs run again). Each backend
yields an empty list once its workers are started, before any result.
Interrupting or closing the iteration (Ctrl-C) stops every worker, hung or
not.
"""

from __future__ import annotations

import logging
import multiprocessing
import socket
import time
import warnings
from collections.abc import Generator, Sequence
from concurrent.futures import FIRST_COMPLETED, Future, wait
from dataclasses import dataclass
from typing import Any

from .errors import BatchError
from .job import ResolvedJob
from .limits import Limits
from .worker import crashed_row, failed_row, run_chunk, run_job, stream_chunk

Rows = list[dict[str, Any]]
Batches = Generator[Rows, None, None]


def chunks(jobs: Sequence[ResolvedJob], size: int) -> list[list[ResolvedJob]]:
    """``jobs`` cut into consecutive chunks of at most ``size``."""
    return [list(jobs[i:i + size]) for i in range(0, len(jobs), size)]


def serial(jobs: Sequence[ResolvedJob], workers: int, chunk: int, address: str | None,
           limits: Limits) -> Batches:
    """Every job in this process, one after the other (a crash here ends the batch)."""
    yield []
    for job in jobs:
        yield [run_job(job, limits)]


# --------------------------------------------------------------------- process

def _context() -> Any:
    # Where the platform forks, workers are forked from this process: they
    # start in milliseconds with tarsk imported (spawning costs 1.5 to 3 s
    # here, importing tarsk and the main script again). Threads that
    # pandas, pyarrow or numpy started here are not copied, and a worker
    # runs only tarsk's own code, which takes none of their locks.
    method = "fork" if "fork" in multiprocessing.get_all_start_methods() else "spawn"
    return multiprocessing.get_context(method)


def process(jobs: Sequence[ResolvedJob], workers: int, chunk: int, address: str | None,
            limits: Limits) -> Batches:
    """The jobs on a pool of ``workers`` local processes (pebble's ProcessPool: a worker
    that dies or is stopped is replaced, and the pool goes on)."""
    from concurrent.futures import TimeoutError as FutureTimeout

    from pebble import ProcessExpired, ProcessPool

    pending: dict[Future[Rows], list[ResolvedJob]] = {}
    with warnings.catch_warnings():
        # The pool forks its workers; see _context for why that is safe here.
        warnings.filterwarnings("ignore", r"This process .* is multi-threaded", DeprecationWarning)
        pool = ProcessPool(max_workers=workers, context=_context())

        def submit(part: list[ResolvedJob]) -> None:
            pending[pool.schedule(run_chunk, (part, limits), timeout=limits.deadline(len(part)))] = part

        try:
            for part in chunks(jobs, chunk):
                submit(part)
            yield []
            while pending:
                done, _ = wait(pending, return_when=FIRST_COMPLETED)
                for future in done:
                    part = pending.pop(future)
                    try:
                        rows = future.result()
                    except (ProcessExpired, FutureTimeout) as exc:
                        if len(part) > 1:
                            for job in part:  # again alone, to tell which job it was
                                submit([job])
                            continue
                        crashed = isinstance(exc, ProcessExpired)
                        rows = [crashed_row(part[0]) if crashed
                                else failed_row(part[0], limits.timeout_error())]
                    yield rows
        except BaseException:
            pool.stop()  # type: ignore[no-untyped-call]
            pool.join()
            raise
        pool.close()  # type: ignore[no-untyped-call]
        pool.join()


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


#: Longest wait [s] for a Ray task's next row before the time limits (and Ctrl-C) are
#: looked at again.
POLL = 0.5


@dataclass
class RayTask:
    """A chunk running on Ray: the jobs whose rows have not come back yet, and when the
    first of them started, as seen here (None while the task waits for a worker)."""

    jobs: list[ResolvedJob]
    started: float | None = None


def _wait_time(tasks: dict[Any, RayTask], limit: float | None) -> float:
    """Seconds to wait for a row: until the first running job's time is up, POLL at most."""
    starts = [t.started for t in tasks.values() if t.started is not None]
    if limit is None or not starts:
        return POLL
    return max(0.0, min(POLL, min(starts) + limit - time.monotonic()))


def ray(jobs: Sequence[ResolvedJob], workers: int, chunk: int, address: str | None,
        limits: Limits) -> Batches:
    """The jobs on a Ray cluster at ``address``, or on a local Ray started for the call.

    Each task sends a job's row as soon as the job ends, so each job is timed here as
    well: a job still running ``GRACE`` s past its time limit (its code ignores the
    task's own timer) has its task cancelled, and the chunk's later jobs run in a new
    task. Ending the iteration (Ctrl-C) cancels every task, running or not."""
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
    tasks: dict[Any, RayTask] = {}  # by the task's stream of rows
    try:
        remote_chunk = ray_module.remote(num_cpus=1, max_retries=0)(stream_chunk)
        yield []
        crashes = (ray_module.exceptions.WorkerCrashedError, ray_module.exceptions.RayTaskError)
        limit = limits.deadline(1)  # seconds a job runs before it is stopped from outside
        queue = chunks(jobs, chunk)
        while queue or tasks:
            while queue and len(tasks) < 2 * workers:
                part = queue.pop(0)
                tasks[remote_chunk.remote(part, limits)] = RayTask(part)
            ready: list[Any]
            ready, _ = ray_module.wait(list(tasks), num_returns=1, timeout=_wait_time(tasks, limit))
            now = time.monotonic()
            for stream in ready:
                task = tasks[stream]
                try:
                    row: dict[str, Any] | None = ray_module.get(next(stream))
                except crashes:
                    del tasks[stream]
                    if len(task.jobs) == 1:
                        yield [crashed_row(task.jobs[0])]
                    else:  # again alone, to tell which job it was
                        queue[:0] = [[job] for job in task.jobs]
                    continue
                task.started = now  # the next job starts
                if row is not None:
                    task.jobs.pop(0)
                    if not task.jobs:
                        del tasks[stream]
                    yield [row]
            for stream, task in list(tasks.items()):
                if (limit is not None and task.started is not None
                        and time.monotonic() - task.started > limit):
                    ray_module.cancel(stream, force=True)
                    del tasks[stream]
                    if len(task.jobs) > 1:
                        queue.insert(0, task.jobs[1:])
                    yield [failed_row(task.jobs[0], limits.timeout_error())]
    except BaseException:
        for stream in tasks:
            ray_module.cancel(stream, force=True)
        raise
    finally:
        if started:
            ray_module.shutdown()
