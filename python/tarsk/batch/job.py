"""A job: one run with overrides, and its resolution into plain data for a worker."""

from __future__ import annotations

import math
import os
from collections.abc import Mapping
from dataclasses import dataclass, replace
from pathlib import Path
from typing import Any

from ..runs import RunSpec, load_run, run_spec_from_dict
from ..runs.spec import TIERS
from .errors import BatchError

#: The overrides a job may carry, in the order its key lists them.
OVERRIDES = ("seed", "car", "tier", "track", "duration")


@dataclass(frozen=True, init=False)
class Job:
    """One run with overrides.

    ``run`` is a run file's path, a ``tarsk.runs.RunSpec`` or a run file's
    tables as a dict. ``overrides`` may set:

    - ``seed``: the master seed (an integer in [0, 2^64));
    - ``car``: every agent's car (a preset name or a car directory);
    - ``tier``: every agent's tier (``L0``, ``L1``, ``L2`` or the full name);
    - ``track``: a shipped track's name or a track CSV file; agents whose
      initial state gives no position start on the start line, callable
      policies with a ``track`` parameter receive it, and lap times are
      measured;
    - ``duration``: the simulated time [s].

    >>> Job("examples/conformance-run.toml", seed=3, tier="L2")  # doctest: +SKIP
    """

    run: RunSpec | str | os.PathLike[str] | Mapping[str, Any]
    overrides: Mapping[str, Any]

    def __init__(self, run: RunSpec | str | os.PathLike[str] | Mapping[str, Any],
                 /, **overrides: Any) -> None:
        unknown = sorted(set(overrides) - set(OVERRIDES))
        if unknown:
            raise BatchError(f"unknown override {unknown[0]!r} (expected one of {', '.join(OVERRIDES)})")
        for name, value in overrides.items():
            _check_override(name, value)
        object.__setattr__(self, "run", run)
        object.__setattr__(self, "overrides", dict(overrides))


@dataclass(frozen=True)
class ResolvedJob:
    """A job as a worker gets it: plain, picklable data."""

    key: str
    spec: RunSpec  #: the run with every override applied
    overrides: dict[str, Any]
    track: str | None  #: the track's name or CSV path, when the job has one


def _check_override(name: str, value: Any) -> None:
    if name == "seed":
        if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value < 2**64:
            raise BatchError(f"override seed must be an integer in [0, 2^64), not {value!r}")
    elif name == "duration":
        if isinstance(value, bool) or not isinstance(value, (int, float)) \
                or not math.isfinite(value) or value < 0:
            raise BatchError(f"override duration must be a finite number of seconds >= 0, not {value!r}")
    elif name == "tier":
        if value not in TIERS:
            raise BatchError(f"override tier must be L0, L1 or L2, not {value!r}")
    elif not isinstance(value, (str, os.PathLike)) or not os.fspath(value):
        raise BatchError(f"override {name} must be a name or a path, not {value!r}")


def _text(value: Any) -> str:
    if isinstance(value, float):
        return repr(value)
    return os.fspath(value) if isinstance(value, os.PathLike) else str(value)


def _base_spec(run: RunSpec | str | os.PathLike[str] | Mapping[str, Any]) -> RunSpec:
    if isinstance(run, RunSpec):
        return run
    if isinstance(run, Mapping):
        return run_spec_from_dict(dict(run))
    if isinstance(run, (str, os.PathLike)):
        return load_run(run)
    raise BatchError(f"a job's run must be a run file, a RunSpec or a dict, not {type(run).__name__}")


def _on_track(spec: RunSpec, track: str) -> RunSpec:
    from ..track import Track

    try:
        start = Track.load(track).pose_at(0.0)
    except ValueError as exc:
        raise BatchError(f"override track: {exc}") from None
    x, y, yaw = float(start[0]), float(start[1]), float(start[2])
    agents = []
    for agent in spec.agents:
        state = dict(agent.initial_state)
        if "pos_x" not in state and "pos_y" not in state:
            state.update(pos_x=x, pos_y=y, yaw=yaw)
        policy = agent.policy
        if policy is not None and policy.kind == "callable" and "track" in policy.params:
            policy = replace(policy, params={**policy.params, "track": track})
        agents.append(replace(agent, initial_state=state, policy=policy))
    # Lap timing reads the trajectory at every step.
    return replace(spec, agents=tuple(agents), record_every=1)


def resolve(job: Job) -> ResolvedJob:
    """Apply ``job``'s overrides to its run; raise BatchError or RunFileError if it cannot be."""
    spec = _base_spec(job.run)
    o = job.overrides
    if "seed" in o:
        spec = replace(spec, master_seed=int(o["seed"]))
    if "duration" in o:
        spec = replace(spec, duration=float(o["duration"]))
    if "tier" in o:
        tier = TIERS[o["tier"]]
        spec = replace(spec, agents=tuple(replace(a, tier=tier) for a in spec.agents))
    if "car" in o:
        car = o["car"]
        ref = str(Path(car).resolve()) if isinstance(car, os.PathLike) or os.sep in str(car) else str(car)
        spec = replace(spec, agents=tuple(replace(a, car=ref) for a in spec.agents))
    track: str | None = None
    if "track" in o:
        t = o["track"]
        track = str(Path(t).resolve()) if isinstance(t, os.PathLike) or str(t).endswith(".csv") else str(t)
        spec = _on_track(spec, track)
    key = " ".join([spec.name] + [f"{k}={_text(o[k])}" for k in OVERRIDES if k in o])
    return ResolvedJob(key=key, spec=spec, overrides=dict(o), track=track)
