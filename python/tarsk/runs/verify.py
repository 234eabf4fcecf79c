"""Verifying a bundle: replay its command log and say exactly where the result parts.

The bundle's index is checked first (a missing, changed or unlisted file
makes it a bad bundle). Then the simulation is rebuilt from the bundle's run
file and cars, without any policy, the command log is replayed, and the
replay is compared with the bundle: step count, configuration digest (and
which member of the configuration), each agent's params digest and
trajectory hash, the combined hash, each agent's recorded trajectory (the
first step whose state differs, and which fields) and the recorded commands
against the log. Build facts (compiler, flags, C library, maths mode, ...:
every manifest member that is not the run's configuration or result) are
compared with this machine's and reported; they explain a difference, they
are not one.

Step n takes the simulation from t = (n - 1) dt to t = n dt with row
n - 1 of the command log; recorded rows are labelled with n.
"""

from __future__ import annotations

import json
import os
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from ..recording import Arrays
from . import command_log
from .bundle import COMMANDS, MANIFEST, RUN_FILE, TRAJECTORY, check_index, read_trajectory
from .errors import BundleError, RunFileError
from .execute import replay
from .spec import STATE_FIELDS, load_run

MATCH = "match"
DIFFERS = "differs"
BAD_BUNDLE = "bad bundle"

# Manifest members that describe the run's configuration or its result;
# every other member is a build fact.
_RUN_MEMBERS = {"schema_version", "configuration_digest", "run", "agents", "determinism",
                "trajectory_hash"}


@dataclass
class Difference:
    """One way the replay differs from the bundle."""

    what: str  #: steps, configuration, params_digest, agent_hash, trajectory_hash, trajectory, commands
    message: str
    agent: str | None = None
    step: int | None = None
    fields: list[str] = field(default_factory=list)
    bundle: str | None = None
    replay: str | None = None


@dataclass
class BuildDifference:
    """A build fact that differs between the bundle's manifest and this machine."""

    key: str
    bundle: str
    here: str


@dataclass
class VerifyReport:
    """The verdict on one bundle."""

    bundle: str
    status: str = MATCH  #: "match", "differs" or "bad bundle"
    error: str | None = None  #: why a bad bundle is bad
    steps: int | None = None
    trajectory_hash: str | None = None  #: of the replay
    differences: list[Difference] = field(default_factory=list)
    build_differences: list[BuildDifference] = field(default_factory=list)

    @property
    def exit_code(self) -> int:
        """0 for a match, 1 when something differs, 2 for a bad bundle."""
        return {MATCH: 0, DIFFERS: 1, BAD_BUNDLE: 2}[self.status]

    def to_dict(self) -> dict[str, Any]:
        """The report as plain data (what ``tarsk verify --json`` prints)."""
        d = asdict(self)
        d["exit_code"] = self.exit_code
        return d

    def text(self) -> str:
        """The report for a person to read."""
        lines: list[str] = []
        if self.status == BAD_BUNDLE:
            lines.append(f"BAD BUNDLE: {self.error}")
            return "\n".join(lines) + "\n"
        if self.status == MATCH:
            lines.append(f"MATCH: {self.steps} steps replayed; every hash, digest and recorded "
                         f"state agrees (trajectory hash {self.trajectory_hash})")
        else:
            lines.append(f"DIFFERS: {len(self.differences)} difference(s) after replaying "
                         f"{self.steps} steps")
            lines += [f"  - {d.message}" for d in self.differences]
        if self.build_differences:
            lines.append("build facts that differ between the bundle and this machine:")
            lines += [f"  - {b.key}: bundle {b.bundle!r}, here {b.here!r}"
                      for b in self.build_differences]
        return "\n".join(lines) + "\n"


def verify_bundle(path: str | os.PathLike[str]) -> VerifyReport:
    """Verify a bundle directory. Never raises for a bad bundle: the report says so."""
    root = Path(path)
    report = VerifyReport(bundle=str(root))
    try:
        _verify(root, report)
    except (BundleError, RunFileError) as exc:
        report.status = BAD_BUNDLE
        report.error = str(exc)
        report.differences.clear()
    return report


def _verify(root: Path, report: VerifyReport) -> None:
    listed = check_index(root)
    spec = load_run(root / RUN_FILE)
    log = command_log.read(root / COMMANDS)
    try:
        bundle_manifest = json.loads((root / MANIFEST).read_text(encoding="utf-8"))
        agents_m = bundle_manifest["agents"]
        run_m = bundle_manifest["run"]
    except (OSError, UnicodeDecodeError, ValueError, KeyError, TypeError) as exc:
        raise BundleError(root / MANIFEST, f"not a readable run manifest: {exc}") from None
    if log.agents != len(spec.agents):
        raise BundleError(root / COMMANDS, f"logs {log.agents} agents; {RUN_FILE} has "
                                           f"{len(spec.agents)}")
    diffs = report.differences

    sim, replayed = replay(spec, log.commands)
    here = json.loads(sim.manifest().to_json())
    report.steps = sim.step_count
    report.trajectory_hash = sim.trajectory_hash()
    names = [a.name for a in spec.agents]

    if log.dt != spec.dt:
        diffs.append(Difference("configuration", f"configuration: {COMMANDS} was logged with "
                                f"dt {log.dt!r}, {RUN_FILE} says {spec.dt!r}",
                                bundle=repr(log.dt), replay=repr(spec.dt)))
    if spec.steps != log.steps:
        diffs.append(Difference("steps", f"steps: {RUN_FILE} runs {spec.steps} steps, "
                                f"{COMMANDS} holds {log.steps}",
                                bundle=str(log.steps), replay=str(spec.steps)))
    if run_m.get("steps") != sim.step_count:
        diffs.append(Difference("steps", f"steps: manifest {run_m.get('steps')}, replay "
                                f"{sim.step_count}", bundle=str(run_m.get("steps")),
                                replay=str(sim.step_count)))

    if bundle_manifest.get("configuration_digest") != here.get("configuration_digest"):
        detail = _configuration_members(bundle_manifest, here)
        diffs.append(Difference(
            "configuration",
            f"configuration digest: manifest {bundle_manifest.get('configuration_digest')}, "
            f"replay {here.get('configuration_digest')}" + (f" ({detail})" if detail else ""),
            bundle=bundle_manifest.get("configuration_digest"),
            replay=here.get("configuration_digest")))

    for i, name in enumerate(names):
        b = agents_m[i] if i < len(agents_m) and isinstance(agents_m[i], dict) else {}
        h = here["agents"][i]
        if b.get("params_digest") != h["params_digest"]:
            diffs.append(Difference(
                "params_digest",
                f"agent {name!r}: params digest: manifest {b.get('params_digest')}, car in the "
                f"bundle {h['params_digest']} (the car differs from the one run)",
                agent=name, bundle=b.get("params_digest"), replay=h["params_digest"]))
        if b.get("trajectory_hash") != h["trajectory_hash"]:
            diffs.append(Difference(
                "agent_hash",
                f"agent {name!r}: trajectory hash: manifest {b.get('trajectory_hash')}, replay "
                f"{h['trajectory_hash']}", agent=name, bundle=b.get("trajectory_hash"),
                replay=h["trajectory_hash"]))
    if bundle_manifest.get("trajectory_hash") != here["trajectory_hash"]:
        diffs.append(Difference(
            "trajectory_hash",
            f"combined trajectory hash: manifest {bundle_manifest.get('trajectory_hash')}, "
            f"replay {here['trajectory_hash']}",
            bundle=bundle_manifest.get("trajectory_hash"), replay=here["trajectory_hash"]))

    if TRAJECTORY in listed:
        recorded, rec_names, _ = read_trajectory(root / TRAJECTORY)
        for i, name in enumerate(names):
            if i >= len(recorded):
                diffs.append(Difference("trajectory", f"agent {name!r}: no recorded trajectory",
                                        agent=name))
                continue
            d = _first_state_difference(name, recorded[i], replayed[i])
            if d is not None:
                diffs.append(d)
            c = _first_command_difference(name, recorded[i], log.commands[:, i, :])
            if c is not None:
                diffs.append(c)

    if diffs:
        report.status = DIFFERS
    report.build_differences = _build_differences(bundle_manifest, here)


def _configuration_members(bundle: dict[str, Any], here: dict[str, Any]) -> str:
    parts = []
    if bundle.get("schema_version") != here.get("schema_version"):
        parts.append("schema_version")
    for key in ("dt", "integrator", "master_seed"):
        if bundle.get("run", {}).get(key) != here["run"].get(key):
            parts.append(f"run.{key}: {bundle.get('run', {}).get(key)!r} vs {here['run'].get(key)!r}")
    for i, h in enumerate(here["agents"]):
        b = bundle["agents"][i] if i < len(bundle.get("agents", [])) else {}
        for key in ("name", "tier", "params_digest", "seed"):
            if b.get(key) != h.get(key):
                parts.append(f"agents[{i}].{key}")
    if len(bundle.get("agents", [])) != len(here["agents"]):
        parts.append("agent count")
    return ", ".join(parts)


def _bits(a: npt.NDArray[Any]) -> npt.NDArray[np.uint64]:
    return np.ascontiguousarray(a, dtype=np.float64).view(np.uint64)


def _first_state_difference(name: str, recorded: Arrays, replayed: Arrays) -> Difference | None:
    rec_steps = recorded["step"]
    rep_steps = replayed.get("step", np.empty(0, dtype=np.uint64))
    n = min(len(rec_steps), len(rep_steps))
    bad = np.zeros(n, dtype=bool)
    if n:
        bad |= rec_steps[:n] != rep_steps[:n]
        for f in STATE_FIELDS:
            bad |= _bits(recorded[f][:n]) != _bits(replayed[f][:n])
    if bad.any():
        r = int(np.argmax(bad))
        step = int(rec_steps[r])
        fields = [f for f in STATE_FIELDS
                  if _bits(recorded[f][r:r + 1])[0] != _bits(replayed[f][r:r + 1])[0]]
        return Difference(
            "trajectory",
            f"agent {name!r}: state leaves the recorded trajectory at step {step} "
            f"(t = {float(recorded['t'][r])!r} s): {', '.join(fields)}",
            agent=name, step=step, fields=fields)
    if len(rec_steps) != len(rep_steps):
        return Difference(
            "trajectory", f"agent {name!r}: {len(rec_steps)} recorded rows, the replay has "
            f"{len(rep_steps)}", agent=name)
    return None


def _first_command_difference(name: str, recorded: Arrays,
                              commands: npt.NDArray[np.float64]) -> Difference | None:
    steps = recorded["step"].astype(np.int64)
    inside = (steps >= 1) & (steps <= len(commands))
    if not inside.all():
        return Difference("commands", f"agent {name!r}: recorded steps beyond the command log",
                          agent=name)
    logged = commands[steps - 1]
    fields = ("steer_cmd", "accel_cmd")
    bad = np.zeros(len(steps), dtype=bool)
    for j, f in enumerate(fields):
        bad |= _bits(recorded[f]) != _bits(logged[:, j])
    if not bad.any():
        return None
    r = int(np.argmax(bad))
    which = [f for j, f in enumerate(fields)
             if _bits(recorded[f][r:r + 1])[0] != _bits(logged[r:r + 1, j])[0]]
    step = int(steps[r])
    return Difference(
        "commands",
        f"agent {name!r}: the command log differs from the recorded commands at step {step}: "
        f"{', '.join(which)}", agent=name, step=step, fields=which)


def _flatten(prefix: str, value: Any, out: dict[str, str]) -> None:
    if isinstance(value, dict):
        for k, v in value.items():
            _flatten(f"{prefix}.{k}" if prefix else k, v, out)
    else:
        out[prefix] = value if isinstance(value, str) else json.dumps(value)


def _build_differences(bundle: dict[str, Any], here: dict[str, Any]) -> list[BuildDifference]:
    facts_b: dict[str, str] = {}
    facts_h: dict[str, str] = {}
    for k, v in bundle.items():
        if k not in _RUN_MEMBERS:
            _flatten(k, v, facts_b)
    for k, v in here.items():
        if k not in _RUN_MEMBERS:
            _flatten(k, v, facts_h)
    out = []
    for key in list(facts_b) + [k for k in facts_h if k not in facts_b]:
        b = facts_b.get(key, "(absent)")
        h = facts_h.get(key, "(absent)")
        if b != h:
            out.append(BuildDifference(key, b, h))
    return out
