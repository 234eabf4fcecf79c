"""What a worker does with a job: run it and turn the outcome into one table row.

Everything here takes and returns plain data, so it runs the same in this
process, in a process pool and on a Ray cluster.
"""

from __future__ import annotations

import json
import math
import time
from collections.abc import Iterator, Sequence
from typing import Any

from .job import ResolvedJob
from .limits import JobTimeout, Limits, applied

#: The error text of a job whose worker died (a crash, not an exception).
CRASHED = "WorkerCrashed: the worker running this job died"


def empty_row(job: ResolvedJob) -> dict[str, Any]:
    """The row of ``job`` before it runs: its key and overrides, nothing measured."""
    o = job.overrides
    return {
        "key": job.key,
        "run": job.spec.name,
        "seed": o.get("seed"),
        "car": None if "car" not in o else str(o["car"]),
        "tier": o.get("tier"),
        "track": None if "track" not in o else str(o["track"]),
        "duration": None if "duration" not in o else float(o["duration"]),
        "steps": None,
        "combined_hash": None,
        "agent_names": [a.name for a in job.spec.agents],
        "agent_hashes": None,
        "configuration_digest": None,
        "params_digests": None,
        "lap_times": None,
        "best_lap": None,
        "controllers": None,
        "run_digest": job.digest,
        "wall_time": None,
        "error": None,
    }


def failed_row(job: ResolvedJob, error: str) -> dict[str, Any]:
    """The row of a job that ended without a result (its worker died or was stopped)."""
    row = empty_row(job)
    row["error"] = error
    return row


def crashed_row(job: ResolvedJob) -> dict[str, Any]:
    """The row of a job whose worker died."""
    return failed_row(job, CRASHED)


def _measure(job: ResolvedJob, row: dict[str, Any]) -> None:
    from ..controller.record import outcomes
    from ..runs import execute

    result = execute(job.spec, record=False, sandbox=job.sandbox)
    manifest = json.loads(result.manifest_json)
    agents = manifest["agents"]
    row["steps"] = int(result.sim.step_count)
    row["combined_hash"] = manifest["trajectory_hash"]
    row["agent_hashes"] = [a["trajectory_hash"] for a in agents]
    row["configuration_digest"] = manifest["configuration_digest"]
    row["params_digests"] = [a["params_digest"] for a in agents]
    row["controllers"] = outcomes(result.controllers, len(agents))
    results = result.results()  # timed natively as the run stepped
    if results is not None:
        # The configuration digest of a run with a track takes in the track's digest.
        row["configuration_digest"] = results["configuration_digest"]
        laps = [a["lap_times"] for a in results["agents"]]
        row["lap_times"] = laps
        best = [v for agent in laps for v in agent]
        row["best_lap"] = min(best) if best else math.nan


def _out_of_memory(exc: BaseException) -> bool:
    from ..runs import PolicyError

    return isinstance(exc, MemoryError) or (isinstance(exc, PolicyError)
                                            and isinstance(exc.error, MemoryError))


def run_job(job: ResolvedJob, limits: Limits = Limits()) -> dict[str, Any]:
    """Run ``job`` to its end under ``limits`` and return its row; an exception (a policy's
    ``SystemExit`` and ``KeyboardInterrupt`` included), running out of time and running out
    of memory become the row's error."""
    from .. import _interrupts

    start = time.perf_counter()
    row = empty_row(job)
    try:
        with applied(limits):
            _measure(job, row)
    except JobTimeout:
        row["error"] = limits.timeout_error()
    except KeyboardInterrupt:
        if _interrupts.from_user():
            raise
        row["error"] = "KeyboardInterrupt: raised by the job's own code"
    except (Exception, SystemExit) as exc:  # the job fails, the batch goes on
        if limits.memory is not None and _out_of_memory(exc):
            row["error"] = limits.memory_error()
        else:
            row["error"] = f"{type(exc).__name__}: {exc}"
    if row["error"] is not None:
        for column in ("steps", "combined_hash", "agent_hashes", "configuration_digest",
                       "params_digests", "lap_times", "best_lap", "controllers"):
            row[column] = None  # nothing half-measured
    row["wall_time"] = time.perf_counter() - start
    return row


def run_chunk(jobs: Sequence[ResolvedJob], limits: Limits = Limits()) -> list[dict[str, Any]]:
    """Run several jobs one after the other (the unit shipped to a worker)."""
    return [run_job(job, limits) for job in jobs]


def stream_chunk(jobs: Sequence[ResolvedJob],
                 limits: Limits = Limits()) -> Iterator[dict[str, Any] | None]:
    """Run several jobs one after the other, yielding None as the first starts and then each
    job's row as it finishes (the unit shipped to a Ray task: its caller, seeing each job
    start, can stop a job that hangs from outside)."""
    yield None
    for job in jobs:
        yield run_job(job, limits)
