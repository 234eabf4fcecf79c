"""What a worker does with a job: run it and turn the outcome into one table row.

Everything here takes and returns plain data, so it runs the same in this
process, in a process pool and on a Ray cluster.
"""

from __future__ import annotations

import json
import math
import time
from collections.abc import Sequence
from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

from .job import ResolvedJob

if TYPE_CHECKING:
    from ..track import Track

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
        "wall_time": None,
        "error": None,
    }


def crashed_row(job: ResolvedJob) -> dict[str, Any]:
    """The row of a job whose worker died."""
    row = empty_row(job)
    row["error"] = CRASHED
    return row


def lap_times(track_ref: str, t: npt.ArrayLike, x: npt.ArrayLike, y: npt.ArrayLike,
              yaw: npt.ArrayLike) -> list[float]:
    """Lap times [s] of one recorded trajectory on the track ``track_ref``."""
    from ..track import Track

    return _lap_times(Track.load(track_ref), t, x, y, yaw)


def _lap_times(track: Track, t: npt.ArrayLike, x: npt.ArrayLike, y: npt.ArrayLike,
               yaw: npt.ArrayLike) -> list[float]:
    from .. import _native

    timer = _native.LapTimer(track.length, 1)
    hint = -1
    columns = [np.asarray(c, dtype=np.float64) for c in (t, x, y, yaw)]
    for i, (ti, xi, yi, yawi) in enumerate(zip(*(c.tolist() for c in columns))):
        p = track.project(xi, yi, yawi, hint)
        hint = p.segment
        if i == 0:
            timer.reset(p.s, ti, p.inside)
        else:
            timer.update(p.s, ti, p.inside)
    return [float(v) for v in timer.lap_times]


def run_job(job: ResolvedJob) -> dict[str, Any]:
    """Run ``job`` to its end and return its row; an exception becomes the row's error."""
    from ..runs import execute

    start = time.perf_counter()
    row = empty_row(job)
    try:
        result = execute(job.spec, record=job.track is not None)
        manifest = json.loads(result.manifest_json)
        agents = manifest["agents"]
        row["steps"] = int(result.sim.step_count)
        row["combined_hash"] = manifest["trajectory_hash"]
        row["agent_hashes"] = [a["trajectory_hash"] for a in agents]
        row["configuration_digest"] = manifest["configuration_digest"]
        row["params_digests"] = [a["params_digest"] for a in agents]
        if job.track is not None:
            from ..track import Track

            track = Track.load(job.track)  # once for every agent
            laps = [
                _lap_times(track, tr["t"], tr["pos_x"], tr["pos_y"], tr["yaw"])
                for tr in result.trajectories
            ]
            row["lap_times"] = laps
            best = [v for agent in laps for v in agent]
            row["best_lap"] = min(best) if best else math.nan
    except Exception as exc:  # the job fails, the batch goes on
        row["error"] = f"{type(exc).__name__}: {exc}"
    row["wall_time"] = time.perf_counter() - start
    return row


def run_chunk(jobs: Sequence[ResolvedJob]) -> list[dict[str, Any]]:
    """Run several jobs one after the other (the unit shipped to a worker)."""
    return [run_job(job) for job in jobs]
