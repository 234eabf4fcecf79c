"""Verifying a bundle: replay its command log and say exactly where the result parts.

The bundle's files are checked first: no links or special files, nothing
that is not part of a bundle, no file larger than its kind may be, every
file listed in SHA256SUMS with its digest, every car and track the run file
names inside the bundle (a bundle without its cars is a bad bundle). Then
the simulation is rebuilt from the bundle's run file and cars, without any
policy, the command log is replayed within a memory cap, and the replay is
compared with the bundle, bit for bit, one function per compared thing
(``COMPARISONS``): the step counts; every member of the manifest except the
build facts (configuration digest, ``run.*``, each agent's name, tier,
seed, params digest and trajectory hash, the combined hash); every column
of the recorded trajectory, agent names included, and the metadata the
recording carries; the recorded commands against the log. Build facts
(compiler, flags, C library, maths mode, determinism statement, core
version: every top-level manifest member that is not the run's
configuration or result) are compared with this machine's and reported;
they explain a difference, they are not one.

Step n takes the simulation from t = (n - 1) dt to t = n dt with row
n - 1 of the command log; recorded rows are labelled with n.
"""

from __future__ import annotations

import json
import math
import os
import posixpath
import struct
from collections.abc import Callable
from dataclasses import asdict, dataclass, field
from pathlib import Path
from typing import Any

import numpy as np
import numpy.typing as npt

from .._errors import FileKeyError
from .._toml import read_toml
from ..recording import COLUMNS, MANIFEST_KEY, Arrays
from ..recording_reader import FILE_COLUMNS, Recording
from . import command_log
from .bundle import read_recording
from .bundle_files import (
    CAR_FILE,
    CARS,
    COMMANDS,
    MANIFEST,
    RUN_FILE,
    TRAJECTORY,
    memory_cap,
    read_text,
)
from .bundle_index import check_index
from .bundle_race import RESULTS, TRACK, read_results, track_sha256
from .race import race_digest
from .command_log import CommandLog
from .config_digest import replay_digest
from .errors import BundleError, RunFileError
from .execute import replay_race
from .spec import RunSpec, run_spec_from_dict

MATCH = "match"
DIFFERS = "differs"
BAD_BUNDLE = "bad bundle"

#: The most memory verifying one bundle may take, by default [bytes].
DEFAULT_MAX_MEMORY = 4 * 2**30

# Top-level manifest members that describe the run's configuration or its
# result; every other member is a build fact.
_RUN_MEMBERS = ("schema_version", "configuration_digest", "run", "agents", "trajectory_hash")

# Bytes a recorded row costs while verifying, at most: the native recording
# of the replay and its arrays, the bundle's recording decoded and grouped by
# agent, and the comparisons' temporaries. Measured peak: about 1.3 KB
# (python bench/bench_verify.py); the estimate leaves more than twice that.
_VERIFY_BYTES_PER_ROW = 3 * 1024


@dataclass
class FieldValues:
    """One field that differs: both values where it first differs, and the largest difference."""

    field: str
    bundle: str  #: the bundle's value at the first differing step (repr: exact)
    replay: str  #: the replay's value there
    largest: str  #: the largest |bundle - replay| over the run; "inf" where one value is NaN
    largest_step: int  #: the step of the largest difference


@dataclass
class Difference:
    """One way the replay differs from the bundle."""

    #: steps, configuration, manifest, params_digest, agent_hash, trajectory_hash,
    #: trajectory, agent_names, recording, commands
    what: str
    message: str
    agent: str | None = None
    step: int | None = None
    fields: list[str] = field(default_factory=list)
    bundle: str | None = None
    replay: str | None = None
    values: list[FieldValues] = field(default_factory=list)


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
    #: the file at fault in a bad bundle (the track or car file a run file's error is about;
    #: the bundle itself for the whole bundle)
    error_file: str | None = None
    error_key: str | None = None  #: the column, JSON key or "line N" at fault in that file
    steps: int | None = None
    trajectory_hash: str | None = None  #: of the replay
    differences: list[Difference] = field(default_factory=list)
    build_differences: list[BuildDifference] = field(default_factory=list)
    compared: list[str] = field(default_factory=list)  #: what was compared, bit for bit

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
            lines.append(f"MATCH: {self.steps} steps replayed (trajectory hash "
                         f"{self.trajectory_hash}); equal to the replay bit for bit:")
        else:
            lines.append(f"DIFFERS: {len(self.differences)} difference(s) after replaying "
                         f"{self.steps} steps")
            lines += [f"  - {d.message}" for d in self.differences]
            lines.append("compared bit for bit:")
        lines += [f"  * {c}" for c in self.compared]
        if self.build_differences:
            lines.append("build facts that differ between the bundle and this machine "
                         "(reported, not compared):")
            lines += [f"  - {b.key}: bundle {b.bundle!r}, here {b.here!r}"
                      for b in self.build_differences]
        return "\n".join(lines) + "\n"


def verify_bundle(path: str | os.PathLike[str], *,
                  max_memory: int | None = DEFAULT_MAX_MEMORY) -> VerifyReport:
    """Verify a bundle directory. Never raises for a bad bundle: the report says so.

    ``max_memory`` bounds what reading and replaying the bundle may take
    [bytes]; a bundle that needs more is refused (None: no bound).
    """
    root = Path(path)
    report = VerifyReport(bundle=str(root))
    try:
        _verify(root, report, max_memory)
    except FileKeyError as exc:  # BundleError, RunFileError (a car's error included)
        fault = _at_fault(exc)
        _bad(report, str(exc), fault.file, fault.key)
    except MemoryError:
        _bad(report, f"{root}: needs more than the {max_memory} bytes of memory verifying a "
                     "bundle may take (tarsk verify --max-memory)", str(root), None)
    return report


def _at_fault(exc: FileKeyError) -> FileKeyError:
    """The error naming the file at fault: a run file's error about the track or a car it
    names was raised while handling that file's own error, which names the file and line."""
    while isinstance(exc.__context__, FileKeyError):
        exc = exc.__context__
    return exc


def _bad(report: VerifyReport, error: str, file: str, key: str | None) -> None:
    report.status = BAD_BUNDLE
    report.error = error
    report.error_file = file
    report.error_key = key
    report.differences.clear()
    report.compared.clear()


@dataclass
class Bundle:
    """What ``tarsk verify`` read from a bundle, each part checked."""

    root: Path
    listed: list[str]  #: the files SHA256SUMS lists
    spec: RunSpec
    log: CommandLog
    manifest: dict[str, Any]  #: manifest.json, parsed
    manifest_text: str
    recording: Recording | None  #: trajectory.parquet, None when the run recorded nothing
    results: dict[str, Any] | None = None  #: results.json, None for a run without a track


@dataclass
class Replay:
    """The replay of a bundle's command log."""

    manifest: dict[str, Any]  #: the replay's manifest, parsed
    steps: int
    trajectory_hash: str
    arrays: list[Arrays]  #: per agent, recorded as the run recorded
    laps: list[dict[str, Any]] | None = None  #: per agent race result, when the run has a track


def _verify(root: Path, report: VerifyReport, max_memory: int | None) -> None:
    listed = check_index(root)
    spec = _read_run_file(root, listed)
    log = command_log.read(root / COMMANDS)
    if log.agents != len(spec.agents):
        raise BundleError(root / COMMANDS, None, f"logs {log.agents} agents; {RUN_FILE} has "
                                                 f"{len(spec.agents)}")
    manifest_text = read_text(root / MANIFEST)
    manifest = _parse_manifest(root / MANIFEST, manifest_text)
    every = spec.record_every
    rows = log.steps // every if every > 0 else 0
    if (TRAJECTORY in listed) != (every > 0):
        raise BundleError(root / TRAJECTORY, None, "missing: the run file records every "
                          f"{every} steps" if every else
                          "present, but the run file records nothing (logging.every = 0)")
    needed = rows * len(spec.agents) * _VERIFY_BYTES_PER_ROW + 2 * log.commands.nbytes
    if max_memory is not None and needed > max_memory:
        raise BundleError(root, None, f"verifying it takes about {needed} bytes of memory, more "
                                      f"than the {max_memory} allowed (tarsk verify --max-memory)")
    with memory_cap(max_memory):
        recording = None
        if every > 0:
            recording = read_recording(root / TRAJECTORY, max_rows=rows * len(spec.agents),
                                       max_agents=len(spec.agents))
        results = read_results(root)
        if (results is None) != (not spec.track):
            raise BundleError(root / RESULTS, None,
                              "missing: the run has a track" if spec.track else
                              "present, but the run file names no track")
        sim, arrays, laps = replay_race(spec, log.commands)
    bundle = Bundle(root, listed, spec, log, manifest, manifest_text, recording)
    replayed = json.loads(sim.manifest().to_json())
    # The build facts take part in the configuration digest, but they are not compared: the
    # bundle's digest matches when its build would have made it of this run.
    replayed["configuration_digest"] = replay_digest(manifest, replayed)
    rep = Replay(replayed, sim.step_count, sim.trajectory_hash(), arrays, laps)
    bundle.results = results
    report.steps = rep.steps
    report.trajectory_hash = rep.trajectory_hash
    for compare in COMPARISONS:
        compare(bundle, rep, report)
    if report.differences:
        report.status = DIFFERS
    report.build_differences = _build_differences(manifest, rep.manifest)


def _read_run_file(root: Path, listed: list[str]) -> RunSpec:
    """The bundle's run file, every car and track it names checked to be inside the bundle."""
    file = root / RUN_FILE
    tables = read_toml(file, RunFileError, None)
    agents = tables.get("agents")
    for i, agent in enumerate(agents if isinstance(agents, list) else []):
        car = agent.get("car") if isinstance(agent, dict) else None
        _inside(file, f"agents[{i}].car", car, listed, CAR_FILE, "car")
    run = tables.get("run")
    track = run.get("track") if isinstance(run, dict) else None
    if track not in (None, ""):
        _inside(file, "run.track", track, listed, None, "track")
    return run_spec_from_dict(tables, source=file)


def _inside(file: Path, key: str, value: Any, listed: list[str], within: str | None,
            what: str) -> None:
    """Raise BundleError unless ``value`` names a file (or a directory holding ``within``)
    of the bundle, by a relative path that stays inside it."""
    if value is None and what == "car":
        value = "default"  # what a run file without the key means
    if not isinstance(value, str):
        return  # the run file's own check names the type
    rel = posixpath.normpath(value) if value else value
    target = f"{rel}/{within}" if within else rel
    inside = (value and not posixpath.isabs(value) and not rel.startswith("../")
              and rel != ".." and (what != "car" or rel.startswith(f"{CARS}/")))
    if not inside or target not in listed:
        raise BundleError(file, key, f"{value!r} is not a {what} of this bundle; a bundle holds "
                                     f"its {what}s, and verifying uses nothing outside it")


def _parse_manifest(file: Path, text: str) -> dict[str, Any]:
    try:
        manifest = json.loads(text)
    except (ValueError, RecursionError) as exc:
        line = f"line {exc.lineno}" if isinstance(exc, json.JSONDecodeError) else None
        raise BundleError(file, line, f"not a readable run manifest: {exc}", where="") from None
    if not isinstance(manifest, dict):
        raise BundleError(file, None, "not a readable run manifest: not a JSON object")
    for key, kind in (("run", dict), ("agents", list)):
        if not isinstance(manifest.get(key), kind):
            raise BundleError(file, key, f"not a readable run manifest: {key!r} is not a JSON "
                                         f"{'object' if kind is dict else 'array'}", where="")
    for i, agent in enumerate(manifest["agents"]):
        if not isinstance(agent, dict):
            raise BundleError(file, f"agents[{i}]", "not a readable run manifest: an agent is "
                                                    "not a JSON object", where="")
    return manifest


# --- comparisons: one function per compared thing ------------------------------------------

Comparison = Callable[[Bundle, Replay, VerifyReport], None]


def compare_steps(b: Bundle, r: Replay, report: VerifyReport) -> None:
    """The run file's steps and dt against the command log's."""
    diffs = report.differences
    if b.log.dt != b.spec.dt or math.copysign(1.0, b.log.dt) != math.copysign(1.0, b.spec.dt):
        diffs.append(Difference("configuration", f"configuration: {COMMANDS} was logged with "
                                f"dt {b.log.dt!r}, {RUN_FILE} says {b.spec.dt!r}",
                                bundle=repr(b.log.dt), replay=repr(b.spec.dt)))
    if b.spec.steps != b.log.steps:
        diffs.append(Difference("steps", f"steps: {RUN_FILE} runs {b.spec.steps} steps, "
                                f"{COMMANDS} holds {b.log.steps}",
                                bundle=str(b.log.steps), replay=str(b.spec.steps)))
    report.compared.append(f"step count and dt of {RUN_FILE} and {COMMANDS}")


def compare_manifest(b: Bundle, r: Replay, report: VerifyReport) -> None:
    """Every manifest member but the build facts against the replay's manifest."""
    names = [a.name for a in b.spec.agents]
    members = _run_members(r.manifest)
    for key, got, want in _differing_members(b.manifest, members):
        report.differences.append(_member_difference(key, got, want, names, b, r))
    report.compared.append(f"{len(members)} manifest members (every one but the build facts: "
                           "configuration digest, run.*, each agent's name, tier, seed, params "
                           "digest and trajectory hash, the combined hash)")


def _run_members(manifest: dict[str, Any]) -> dict[str, Any]:
    """A manifest's members that are not build facts, flattened: ``run.dt``, ``agents[0].name``."""
    out: dict[str, Any] = {}
    for key in _RUN_MEMBERS:
        _flatten(key, manifest.get(key, _ABSENT), out)
    return out


def _differing_members(manifest: dict[str, Any],
                       replayed: dict[str, Any]) -> list[tuple[str, Any, Any]]:
    """(member, manifest's value, replay's value) of every run member that differs."""
    mine = _run_members(manifest)
    return [(key, mine.get(key, _ABSENT), replayed.get(key, _ABSENT))
            for key in list(replayed) + [k for k in mine if k not in replayed]
            if not _same(mine.get(key, _ABSENT), replayed.get(key, _ABSENT))]


def compare_recording(b: Bundle, r: Replay, report: VerifyReport) -> None:
    """Every recorded column and agent name, and the recording's metadata, against the replay."""
    if b.recording is None:
        report.compared.append("no recorded trajectory (logging.every = 0)")
        return
    for i, agent in enumerate(b.spec.agents):
        if i >= len(b.recording.per_agent) or not b.recording.per_agent[i]:
            report.differences.append(Difference(
                "trajectory", f"agent {agent.name!r}: no recorded trajectory", agent=agent.name))
            continue
        names = b.recording.names[i]
        if names != (agent.name,):
            shown = ", ".join(_short(n) for n in names[:5]) + (", ..." if len(names) > 5 else "")
            report.differences.append(Difference(
                "agent_names", f"agent {i}: the agent_name column of {TRAJECTORY} names it "
                f"{shown}; the run {agent.name!r}", agent=agent.name, fields=["agent_name"],
                bundle=shown, replay=agent.name))
        d = _first_row_difference(agent.name, b.recording.per_agent[i], r.arrays[i])
        if d is not None:
            report.differences.append(d)
    extra = len(b.recording.per_agent) - len(b.spec.agents)
    if extra > 0:
        report.differences.append(Difference(
            "trajectory", f"{TRAJECTORY} records {extra} agent(s) more than the run has"))
    _compare_metadata(b, r, report)
    rows = sum(len(a.get("step", ())) for a in r.arrays)
    report.compared.append(f"{rows} recorded rows x {len(FILE_COLUMNS)} columns of {TRAJECTORY} "
                           "(every column, agent names included) and its metadata")


def _short(text: str, limit: int = 60) -> str:
    """``repr(text)``, cut to about ``limit`` characters (a forged name may be megabytes)."""
    return repr(text) if len(text) <= limit else repr(text[:limit]) + f"... ({len(text)} characters)"


def compare_commands(b: Bundle, r: Replay, report: VerifyReport) -> None:
    """The recorded commands against the command log."""
    if b.recording is None:
        return
    for i, agent in enumerate(b.spec.agents):
        if i < len(b.recording.per_agent) and b.recording.per_agent[i]:
            c = _first_command_difference(agent.name, b.recording.per_agent[i],
                                          b.log.commands[:, i, :])
            if c is not None:
                report.differences.append(c)
    report.compared.append(f"the recorded commands against {COMMANDS}")


def compare_race(b: Bundle, r: Replay, report: VerifyReport) -> None:
    """The track's digest and every agent's laps, sectors, voided laps and finish against the
    replay's lap timing (runs with a track only)."""
    if b.results is None or r.laps is None:
        return
    diffs = report.differences
    track = b.results["track"]
    here = track_sha256(b.root)
    if track.get("sha256") != here:
        diffs.append(Difference("track", f"track: {RESULTS} names a track with SHA-256 "
                                f"{track.get('sha256')}, the bundle's {TRACK} has {here}",
                                bundle=str(track.get("sha256")), replay=here))
    for key, want in (("sectors", b.spec.sectors), ("control_period", b.spec.control_period)):
        got = track.get(key) if key == "sectors" else b.results.get(key)
        if not _same(got, want):
            diffs.append(Difference("race", f"race: {RESULTS} says {key} {got!r}, "
                                    f"{RUN_FILE} {want!r}", bundle=_json(got), replay=_json(want)))
    digest = race_digest(r.manifest["configuration_digest"], here, b.spec.sectors,
                         b.spec.control_period)
    if b.results.get("configuration_digest") != digest:
        diffs.append(Difference("configuration", "configuration: the configuration digest of the "
                                f"run with its track is {digest} here, {RESULTS} says "
                                f"{b.results.get('configuration_digest')}",
                                bundle=str(b.results.get("configuration_digest")), replay=digest))
    agents = b.results["agents"]
    if [a["name"] for a in agents] != [a["name"] for a in r.laps]:
        diffs.append(Difference("race", f"race: {RESULTS} lists agents "
                                f"{[a['name'] for a in agents]}, the run "
                                f"{[a['name'] for a in r.laps]}"))
        return
    for recorded, replayed in zip(agents, r.laps):
        _compare_agent_race(recorded, replayed, diffs)
    report.compared.append(f"the track ({TRACK}, SHA-256 {here[:12]}...) and every agent's lap, "
                           f"sector and lap-end times, voided laps and finish in {RESULTS}, "
                           "recomputed from the replay")


def _compare_agent_race(got: dict[str, Any], want: dict[str, Any], diffs: list[Difference]) -> None:
    name = want["name"]
    laps_got, laps_want = got["lap_times"], want["lap_times"]
    for n in range(max(len(laps_got), len(laps_want))):
        a = laps_got[n] if n < len(laps_got) else None
        w = laps_want[n] if n < len(laps_want) else None
        if not _same(a, w):
            diffs.append(Difference("laps", f"laps: agent {name!r} lap {n + 1}: {RESULTS} says "
                                    f"{_json(a)}, the replay {_json(w)}", agent=name,
                                    bundle=_json(a), replay=_json(w)))
            return
    for key in ("sector_times", "lap_end_times", "voided_laps", "finish"):
        if not _same(got.get(key), want[key]):
            diffs.append(Difference("laps", f"laps: agent {name!r} {key}: {RESULTS} says "
                                    f"{_json(got.get(key))}, the replay {_json(want[key])}",
                                    agent=name, bundle=_json(got.get(key)), replay=_json(want[key])))
            return


#: What ``verify_bundle`` compares, in order. A comparison appends its
#: differences and a line saying what it compared to the report.
COMPARISONS: tuple[Comparison, ...] = (
    compare_steps,
    compare_manifest,
    compare_recording,
    compare_race,
    compare_commands,
)


# --- manifest members -------------------------------------------------------------------------

class _Absent:
    def __repr__(self) -> str:
        return "(absent)"


_ABSENT = _Absent()


def _flatten(prefix: str, value: Any, out: dict[str, Any]) -> None:
    if isinstance(value, dict):
        for k, v in value.items():
            _flatten(f"{prefix}.{k}", v, out)
    elif isinstance(value, list):
        for i, v in enumerate(value):
            _flatten(f"{prefix}[{i}]", v, out)
        out[f"{prefix}.length"] = len(value)
    else:
        out[prefix] = value


def _same(a: Any, b: Any) -> bool:
    """Equal as JSON values, numbers bit for bit (1 and 1.0 differ, -0.0 and 0.0 differ)."""
    if type(a) is not type(b):
        return False
    if isinstance(a, float):
        return struct.pack("<d", a) == struct.pack("<d", b)
    return bool(a == b)


def _json(value: Any) -> str:
    return repr(value) if value is _ABSENT else json.dumps(value)


def _member_difference(key: str, got: Any, want: Any, names: list[str], b: Bundle,
                       r: Replay) -> Difference:
    agent = None
    if key.startswith("agents["):
        index = int(key[len("agents["):key.index("]")])
        agent = names[index] if index < len(names) else None
    who = f"agent {agent!r}: " if agent is not None else ""
    tail = key.rsplit(".", 1)[-1]
    bundle, replay_ = _json(got), _json(want)
    if key == "configuration_digest":
        detail = _configuration_members(b.manifest, r.manifest)
        return Difference("configuration", f"configuration digest: manifest {bundle}, replay "
                          f"{replay_}" + (f" ({detail})" if detail else ""),
                          bundle=bundle, replay=replay_)
    if key == "run.steps":
        return Difference("steps", f"steps: manifest {bundle}, replay {replay_}",
                          bundle=bundle, replay=replay_)
    if agent is not None and tail == "params_digest":
        return Difference("params_digest", f"{who}params digest: manifest {bundle}, car in the "
                          f"bundle {replay_} (the car differs from the one run)",
                          agent=agent, bundle=bundle, replay=replay_)
    if agent is not None and tail == "trajectory_hash":
        return Difference("agent_hash", f"{who}trajectory hash: manifest {bundle}, replay "
                          f"{replay_}", agent=agent, bundle=bundle, replay=replay_)
    if key == "trajectory_hash":
        return Difference("trajectory_hash", f"combined trajectory hash: manifest {bundle}, "
                          f"replay {replay_}", bundle=bundle, replay=replay_)
    return Difference("manifest", f"{who}manifest member {key}: manifest {bundle}, replay "
                      f"{replay_}", agent=agent, fields=[key], bundle=bundle, replay=replay_)


def _configuration_members(bundle: dict[str, Any], here: dict[str, Any]) -> str:
    parts = []
    if not _same(bundle.get("schema_version"), here.get("schema_version")):
        parts.append("schema_version")
    for key in ("dt", "integrator", "master_seed"):
        if not _same(bundle["run"].get(key), here["run"].get(key)):
            parts.append(f"run.{key}: {bundle['run'].get(key)!r} vs {here['run'].get(key)!r}")
    for i, h in enumerate(here["agents"]):
        b = bundle["agents"][i] if i < len(bundle["agents"]) else {}
        for key in ("name", "tier", "params_digest", "seed"):
            if not _same(b.get(key), h.get(key)):
                parts.append(f"agents[{i}].{key}")
    if len(bundle["agents"]) != len(here["agents"]):
        parts.append("agent count")
    return ", ".join(parts)


# --- recorded rows ----------------------------------------------------------------------------

def _bits(a: npt.NDArray[Any]) -> npt.NDArray[Any]:
    """Values as integers of the same width: floats compare bit for bit."""
    a = np.ascontiguousarray(a)
    if a.dtype == np.float64:
        return a.view(np.uint64)
    return a


def _value(a: npt.NDArray[Any], r: int) -> str:
    v = a[r]
    return repr(float(v)) if a.dtype == np.float64 else repr(v.item())


def _largest(field: str, rec: npt.NDArray[Any], rep: npt.NDArray[Any],
             steps: npt.NDArray[Any]) -> tuple[str, int]:
    """The largest |bundle - replay| of one column and its step; NaN against a number is inf."""
    same = _bits(rec) == _bits(rep)
    if rec.dtype != np.float64:
        diff = (~same).astype(np.float64)
    else:
        with np.errstate(invalid="ignore", over="ignore"):
            diff = np.abs(rec - rep)
        diff[np.isnan(diff)] = np.inf  # a NaN against another value, or infinities
        diff[same] = 0.0
    r = int(np.argmax(diff))
    return repr(float(diff[r])), int(steps[r])


def _first_row_difference(name: str, recorded: Arrays, replayed: Arrays) -> Difference | None:
    """The first row where any column differs from the replay's, bit for bit."""
    rec_steps = recorded["step"]
    rep_steps = replayed.get("step", np.empty(0, dtype=np.uint64))
    n = min(len(rec_steps), len(rep_steps))
    bad = np.zeros(n, dtype=bool)
    columns = [c for c, _, _ in COLUMNS]
    for c in columns:
        bad |= _bits(recorded[c][:n]) != _bits(replayed[c][:n])
    if bad.any():
        r = int(np.argmax(bad))
        step = int(rec_steps[r])
        fields = [c for c in columns if _bits(recorded[c][r:r + 1])[0] != _bits(replayed[c][r:r + 1])[0]]
        values = []
        for c in fields:
            largest, at = _largest(c, recorded[c][:n], replayed[c][:n], rep_steps[:n])
            values.append(FieldValues(c, _value(recorded[c], r), _value(replayed[c], r),
                                      largest, at))
        worst = max(values, key=lambda v: float(v.largest))
        return Difference(
            "trajectory",
            f"agent {name!r}: the recording leaves the replay at step {step} "
            f"(t = {float(replayed['t'][r])!r} s): {', '.join(fields)}; largest difference "
            f"{worst.field} {worst.largest} at step {worst.largest_step}",
            agent=name, step=step, fields=fields, values=values)
    if len(rec_steps) != len(rep_steps):
        return Difference(
            "trajectory", f"agent {name!r}: {len(rec_steps)} recorded rows, the replay has "
            f"{len(rep_steps)}", agent=name, bundle=str(len(rec_steps)),
            replay=str(len(rep_steps)))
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
    values = []
    for f in which:
        j = fields.index(f)
        largest, at = _largest(f, recorded[f], logged[:, j], recorded["step"])
        values.append(FieldValues(f, _value(recorded[f], r), _value(logged[:, j], r), largest, at))
    return Difference(
        "commands",
        f"agent {name!r}: the command log differs from the recorded commands at step {step}: "
        f"{', '.join(which)}", agent=name, step=step, fields=which, values=values)


def _compare_metadata(b: Bundle, r: Replay, report: VerifyReport) -> None:
    """The recording's metadata: the run members of the manifest it carries against the
    replay's, its units COLUMNS'."""
    assert b.recording is not None
    try:
        carried = json.loads(b.recording.manifest)
    except (ValueError, RecursionError):
        carried = None
    if not isinstance(carried, dict):
        report.differences.append(Difference(
            "recording", f"{TRAJECTORY}: the manifest it carries is not a JSON object",
            fields=[MANIFEST_KEY.decode()]))
    else:
        for key, got, want in _differing_members(carried, _run_members(r.manifest)):
            report.differences.append(Difference(
                "recording", f"{TRAJECTORY}: the manifest it carries says {key} {_json(got)}, "
                f"the replay {_json(want)}", fields=[key], bundle=_json(got), replay=_json(want)))
    want = {f"tarsk.unit.{n}".encode(): u.encode() for n, u, _ in COLUMNS}
    got = dict(b.recording.metadata)
    got.pop(MANIFEST_KEY, None)
    for key in sorted(set(want) | set(got)):
        if got.get(key) == want.get(key):
            continue
        label = key.decode("utf-8", errors="replace")
        if key not in want:
            what = f"metadata {label!r} is not a recording's"
        elif key not in got:
            what = f"metadata {label!r} is missing"
        else:
            what = f"metadata {label!r} is {got[key].decode('utf-8', 'replace')!r}, " \
                   f"not {want[key].decode()!r}"
        report.differences.append(Difference("recording", f"{TRAJECTORY}: {what}",
                                             fields=[label]))


# --- build facts ------------------------------------------------------------------------------

def _flatten_text(prefix: str, value: Any, out: dict[str, str]) -> None:
    if isinstance(value, dict):
        for k, v in value.items():
            _flatten_text(f"{prefix}.{k}" if prefix else k, v, out)
    else:
        out[prefix] = value if isinstance(value, str) else json.dumps(value)


def _build_differences(bundle: dict[str, Any], here: dict[str, Any]) -> list[BuildDifference]:
    facts_b: dict[str, str] = {}
    facts_h: dict[str, str] = {}
    for k, v in bundle.items():
        if k not in _RUN_MEMBERS:
            _flatten_text(k, v, facts_b)
    for k, v in here.items():
        if k not in _RUN_MEMBERS:
            _flatten_text(k, v, facts_h)
    out = []
    for key in list(facts_b) + [k for k in facts_h if k not in facts_b]:
        b = facts_b.get(key, "(absent)")
        h = facts_h.get(key, "(absent)")
        if b != h:
            out.append(BuildDifference(key, b, h))
    return out
