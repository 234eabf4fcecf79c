"""One shape for "this file cannot be used": a malformed bundle or track CSV raises
``tarsk.FileKeyError`` (a bundle's as ``BundleError``, a subclass) naming the file, the key
(column, JSON key or ``line N``) and the problem, while ``tarsk verify`` and ``tarsk plot``
print the message they always printed and exit 2."""

from __future__ import annotations

import json
import re
import shutil
import subprocess
import sys
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path
from typing import Any

import pyarrow as pa
import pyarrow.parquet as pq
import pytest

import tarsk
from tarsk import runs
from tarsk.render.record import load_record
from tarsk.runs.bundle_index import write_index

RUN = """\
[run]
format = 1
name = "small"
duration = 0.2
track = "aurora"

[[agents]]
name = "a"
policy = "step_steer"

[[agents]]
name = "b"
"""


@dataclass
class Refusal:
    """What a reader says about a bad bundle: the file at fault (relative to the bundle), the
    key, and the message's words after the file it starts with (a regular expression)."""

    file: str
    key: str | None
    text: str
    starts: str | None = None  #: the file the message starts with, when not the one at fault


@pytest.fixture(scope="module")
def made(tmp_path_factory: pytest.TempPathFactory) -> Path:
    root = tmp_path_factory.mktemp("made")
    (root / "run.toml").write_text(RUN)
    return runs.write_bundle(runs.execute(runs.load_run(root / "run.toml")), root / "bundle")


@pytest.fixture
def bundle(made: Path, tmp_path: Path) -> Path:
    return Path(shutil.copytree(made, tmp_path / "bundle"))


def tarsk_cli(*args: str, cwd: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "tarsk", *args], capture_output=True,
                          text=True, timeout=120, cwd=cwd)


# --- tampering, each followed by a fresh SHA256SUMS unless the index is what is tampered ------

def edit_text(rel: str, change: Callable[[str], str]) -> Callable[[Path], None]:
    def tamper(b: Path) -> None:
        (b / rel).write_text(change((b / rel).read_text()))
        if rel != "SHA256SUMS":
            write_index(b)
    return tamper


def edit_json(rel: str, change: Callable[[dict[str, Any]], None]) -> Callable[[Path], None]:
    def edit(text: str) -> str:
        doc = json.loads(text)
        change(doc)
        return json.dumps(doc)
    return edit_text(rel, edit)


def edit_line(rel: str, number: int, line: str) -> Callable[[Path], None]:
    def edit(text: str) -> str:
        lines = text.splitlines()
        lines[number - 1] = line
        return "\n".join(lines) + "\n"
    return edit_text(rel, edit)


def edit_table(make: Callable[[pa.Table], pa.Table]) -> Callable[[Path], None]:
    def tamper(b: Path) -> None:
        table = pq.read_table(b / "trajectory.parquet")
        pq.write_table(make(table).replace_schema_metadata(table.schema.metadata),
                       b / "trajectory.parquet")
        write_index(b)
    return tamper


def agent_cell(table: pa.Table) -> pa.Table:
    agent = table.column("agent").to_numpy().copy()
    agent[5] = 7
    return table.set_column(0, "agent", pa.array(agent, pa.int32()))


def edit_bytes(rel: str, change: Callable[[bytes], bytes]) -> Callable[[Path], None]:
    def tamper(b: Path) -> None:
        (b / rel).write_bytes(change((b / rel).read_bytes()))
        write_index(b)
    return tamper


def manifest_not_utf8(b: Path) -> None:
    """manifest.json not UTF-8, and a recording without the manifest that plot reads first."""
    table = pq.read_table(b / "trajectory.parquet")
    kept = {k: v for k, v in table.schema.metadata.items() if k != b"tarsk.manifest"}
    pq.write_table(table.replace_schema_metadata(kept), b / "trajectory.parquet")
    (b / "manifest.json").write_bytes(b"\xff{}")
    write_index(b)


def set_lap_times(doc: dict[str, Any]) -> None:
    doc["agents"][0]["lap_times"] = "fast"


def set_manifest_agent(doc: dict[str, Any]) -> None:
    doc["agents"][1] = 3


# The run file names the track, so verify's message starts with it; plot reads track.csv alone.
RUN_TRACK = r"run\.track: track '.*/track\.csv': .*/track\.csv: "
NOT_A_TRACK = r"not a track: .*/track\.csv: "

# (case, tamper, what `tarsk verify` says, what `tarsk plot` says; None: it does not read that)
CASES: list[tuple[str, Callable[[Path], object], Refusal | None, Refusal | None]] = [
    ("an index line that is not one",
     lambda b: (b / "SHA256SUMS").write_text("nonsense\n"),
     Refusal("SHA256SUMS", "line 1", r"line 1 is not '<sha256>  <file>'"),
     Refusal("SHA256SUMS", "line 1", r"line 1 is not '<sha256>  <file>'")),
    ("an index line leading out",
     edit_text("SHA256SUMS", lambda t: t + f"{'0' * 64}  ../../etc/passwd\n"),
     Refusal("SHA256SUMS", "line 8", r"line 8: bad or repeated path '\.\./\.\./etc/passwd'"),
     Refusal("SHA256SUMS", "line 8", r"line 8: bad or repeated path '\.\./\.\./etc/passwd'")),
    ("a changed file, its index kept",
     lambda b: (b / "results.json").write_text("{}"),
     Refusal("results.json", None, r"changed: its SHA-256 does not match SHA256SUMS"),
     Refusal("results.json", None, r"changed: its SHA-256 does not match SHA256SUMS")),
    ("results.json broken on line 3",
     edit_text("results.json", lambda t: "{\n  \"format\": 1,\n  oops\n"),
     Refusal("results.json", "line 3", r"not JSON: Expecting .*: line 3 column 3 \(char 19\)"),
     Refusal("results.json", "line 3", r"not JSON: Expecting .*: line 3 column 3 \(char 19\)")),
    ("results.json nested deeper than Python reads",
     edit_text("results.json", lambda t: "[" * 200_000),
     Refusal("results.json", None, r"not JSON: arrays or objects nested too deeply"),
     Refusal("results.json", None, r"not JSON: arrays or objects nested too deeply")),
    ("results.json holding a number of 5000 digits", edit_text("results.json", lambda t: "1" * 5000),
     Refusal("results.json", None, r"not JSON: Exceeds the limit \(4300 digits\) .*"),
     Refusal("results.json", None, r"not JSON: Exceeds the limit \(4300 digits\) .*")),
    ("results.json not an object", edit_text("results.json", lambda t: "[]"),
     Refusal("results.json", None, r"results: must be a JSON object"),
     Refusal("results.json", None, r"results: must be a JSON object")),
    ("a lap time that is not a list", edit_json("results.json", set_lap_times),
     Refusal("results.json", "agents[0].lap_times",
             r"agents\[0\]\.lap_times: must be a list of finite numbers"),
     Refusal("results.json", "agents[0].lap_times",
             r"agents\[0\]\.lap_times: must be a list of finite numbers")),
    ("a track value that is not a number", edit_line("track.csv", 3, "1,zero,1,1"),
     Refusal("track.csv", "line 3", RUN_TRACK + r"line 3: y_m is not a number: 'zero'",
             starts="run.toml"),
     Refusal("track.csv", "line 3", NOT_A_TRACK + r"line 3: y_m is not a number: 'zero'")),
    ("a track width the native check refuses", edit_line("track.csv", 4, "-9.8,3.8,-1,1"),
     Refusal("track.csv", "line 4",
             RUN_TRACK + r"line 4 \(point 2\): w_tr_right_m must be positive, got -1",
             starts="run.toml"),
     Refusal("track.csv", "line 4",
             NOT_A_TRACK + r"line 4 \(point 2\): w_tr_right_m must be positive, got -1")),
    ("a track of two points", edit_text("track.csv", lambda t: "0,0,1,1\n1,0,1,1\n"),
     Refusal("track.csv", None, RUN_TRACK + r"a track needs at least three points, got 2",
             starts="run.toml"),
     Refusal("track.csv", None, NOT_A_TRACK + r"a track needs at least three points, got 2")),
    ("an agent cell naming no agent", edit_table(agent_cell),
     Refusal("trajectory.parquet", "agent", r"not a readable recording: column 'agent': "
             r"row 5 holds 7, not an agent index \(0 to 1\)"),
     Refusal("trajectory.parquet", "agent", r"not a readable recording: column 'agent': "
             r"row 5 holds 7, not an agent index \(0 to 1\)")),
    ("a column dropped", edit_table(lambda t: t.drop_columns(["soc"])),
     Refusal("trajectory.parquet", "soc",
             r"not a readable recording: column 22 is 'pack_v'; a recording's is 'soc'"),
     Refusal("trajectory.parquet", "soc",
             r"not a readable recording: column 22 is 'pack_v'; a recording's is 'soc'")),
    ("a column of strings",
     edit_table(lambda t: t.set_column(t.column_names.index("yaw"), "yaw",
                                       pa.array(["0"] * t.num_rows))),
     Refusal("trajectory.parquet", "yaw", r"not a readable recording: column 'yaw' holds "
             r"string; a recording's holds double"),
     Refusal("trajectory.parquet", "yaw", r"not a readable recording: column 'yaw' holds "
             r"string; a recording's holds double")),
    ("a recording that is not Parquet", edit_bytes("trajectory.parquet", lambda d: b"x" * 100),
     Refusal("trajectory.parquet", None, r"not a readable recording: not a readable Parquet "
             r"file: .*"),
     Refusal("trajectory.parquet", None, r"not a readable recording: not a readable Parquet "
             r"file: .*")),
    ("a command log of another kind", edit_bytes("commands.bin", lambda d: b"NOTALOG!" + d[8:]),
     Refusal("commands.bin", "magic", r"not a tarsk command log \(bad magic\)"),
     Refusal("commands.bin", "magic", r"not a tarsk command log \(bad magic\)")),
    ("a command log of a later format",
     edit_bytes("commands.bin", lambda d: d[:8] + (2).to_bytes(4, "little") + d[12:]),
     Refusal("commands.bin", "format version",
             r"command log format version 2 is not one this tarsk reads \(1\)"),
     Refusal("commands.bin", "format version",
             r"command log format version 2 is not one this tarsk reads \(1\)")),
    ("a truncated command log", edit_bytes("commands.bin", lambda d: d[:-16]),
     Refusal("commands.bin", None, r"truncated: the header promises 200 steps of 2 agents "
             r"\(6448 bytes\), the file has 6432 bytes"),
     Refusal("commands.bin", None, r"truncated: the header promises 200 steps of 2 agents "
             r"\(6448 bytes\), the file has 6432 bytes")),
    ("a manifest that is not UTF-8", manifest_not_utf8,
     Refusal("manifest.json", None, r"not UTF-8 text: 'utf-8' codec can't decode byte 0xff in "
             r"position 0: invalid start byte"),
     Refusal("manifest.json", None, r"not UTF-8 text: 'utf-8' codec can't decode byte 0xff in "
             r"position 0: invalid start byte")),
    ("a manifest broken on line 1", edit_text("manifest.json", lambda t: "{oops"),
     Refusal("manifest.json", "line 1", r"not a readable run manifest: Expecting property "
             r"name enclosed in double quotes: line 1 column 2 \(char 1\)"),
     None),
    ("a manifest whose run is not an object",
     edit_json("manifest.json", lambda d: d.update(run=[])),
     Refusal("manifest.json", "run", r"not a readable run manifest: 'run' is not a JSON object"),
     None),
    ("a manifest agent that is not an object", edit_json("manifest.json", set_manifest_agent),
     Refusal("manifest.json", "agents[1]",
             r"not a readable run manifest: an agent is not a JSON object"),
     None),
    ("a car outside the bundle",
     edit_text("run.toml", lambda t: t.replace('car = "cars/0-a"', 'car = "../0-a"', 1)),
     Refusal("run.toml", "agents[0].car", r"agents\[0\]\.car: '\.\./0-a' is not a car of this "
             r"bundle; a bundle holds its cars, and verifying uses nothing outside it"),
     None),
    ("a car value of the wrong type",
     edit_text("cars/0-a/car.toml", lambda t: t.replace("mass = { value = 3.5",
                                                        'mass = { value = "heavy"', 1)),
     Refusal("cars/0-a/car.toml", "chassis.mass", r"agents\[0\]\.car: car '.*/cars/0-a': "
             r".*/cars/0-a/car\.toml: chassis\.mass: expected a number \[kg\], got a string",
             starts="run.toml"),
     None),
    ("a sector count that is not a number",
     edit_text("run.toml", lambda t: t.replace("sectors = 3", 'sectors = "three"', 1)),
     Refusal("run.toml", "run.sectors", r"run\.sectors: must be a whole number, not str"),
     Refusal("run.toml", "run.sectors", r"not a readable run file: invalid literal for int\(\) "
             r"with base 10: 'three'")),
]


@pytest.mark.parametrize(("case", "tamper", "verify", "plot"), CASES, ids=[c[0] for c in CASES])
def test_a_malformed_bundle_names_the_file_and_key_and_is_a_bad_bundle(
        bundle: Path, tmp_path: Path, case: str, tamper: Callable[[Path], object],
        verify: Refusal | None, plot: Refusal | None) -> None:
    tamper(bundle)
    if verify is not None:
        message = re.escape(f"{bundle / (verify.starts or verify.file)}: ") + verify.text
        report = runs.verify_bundle(bundle)
        assert report.exit_code == 2 and re.fullmatch(message, report.error or ""), report.error
        assert (report.error_file, report.error_key) == (str(bundle / verify.file), verify.key)
        result = tarsk_cli("verify", str(bundle), cwd=tmp_path)
        assert result.returncode == 2 and result.stdout == f"BAD BUNDLE: {report.error}\n"
        assert report.to_dict()["error_key"] == verify.key  # what --json prints
    if plot is not None:
        message = re.escape(f"{bundle / plot.file}: ") + plot.text
        with pytest.raises(runs.BundleError) as err:
            load_record(bundle)  # what tarsk plot, replay and view read
        assert isinstance(err.value, tarsk.FileKeyError)
        assert (err.value.file, err.value.key) == (str(bundle / plot.file), plot.key)
        assert re.fullmatch(message, str(err.value)), str(err.value)
        picture = tmp_path / "p.png"
        result = tarsk_cli("plot", str(bundle), "-o", str(picture), cwd=tmp_path)
        assert result.returncode == 2 and not picture.exists()
        assert result.stderr == f"tarsk plot: error: {err.value}\n"


def test_a_bundle_error_is_caught_either_way_and_survives_pickling(bundle: Path) -> None:
    import pickle

    (bundle / "SHA256SUMS").write_text("nonsense\n")
    for kind in (runs.BundleError, tarsk.FileKeyError, ValueError):
        with pytest.raises(kind):
            runs.check_index(bundle)
    try:
        runs.check_index(bundle)
    except runs.BundleError as exc:
        back = pickle.loads(pickle.dumps(exc))
        assert type(back) is runs.BundleError and str(back) == str(exc)
        assert (back.file, back.key, back.problem) == (exc.file, exc.key, exc.problem)


# --- track CSVs outside bundles -----------------------------------------------------------------

HEADER = "# x_m,y_m,w_tr_right_m,w_tr_left_m"
SQUARE = ["0,0,1,1", "10,0,1,1", "10,10,1,1", "0,10,1,1"]

# (case, the file's text, key, the message's words after the file)
CSV_CASES: list[tuple[str, bytes, str | None, str]] = [
    ("a point after comments and blank lines",
     "\n".join([HEADER, "", "# a note", *SQUARE[:2], "10,nan,1,1", SQUARE[3]]).encode(),
     "line 6", "line 6 (point 2): y_m is not finite (nan)"),
    ("a value after a byte-order mark", b"\xef\xbb\xbf" + "\n".join(
        [HEADER, SQUARE[0], "1,0,1,one"]).encode(),
     "line 3", "line 3: w_tr_left_m is not a number: 'one'"),
    ("a crossing found at point 0", "\n".join(
        ["0,0,1,1", "10,0,1,1", "10,5,1,1", "5,5,1,1", "5,0,1,1", "2,3,1,1"]).encode(),
     "line 1", "line 1 (point 0): the centre line crosses itself: the segment from point 0 to "
     "point 1 meets the segment from point 4 to point 5"),
    ("three rows, the last repeating the first (kept: a track has three points or more)",
     "\n".join(["0,0,1,1", "1,0,1,1", "0,0,1,1"]).encode(),
     "line 1", "line 1 (point 0): repeats the previous point (a segment of zero length)"),
    ("two rows", "\n".join([HEADER, "0,0,1,1", "1,0,1,1"]).encode(),
     None, "a track needs at least three points, got 2"),
    ("bytes that are not UTF-8", b"0,0,1,1\n\xff\xfe\n", None,
     "not a text file (invalid start byte)"),
]


@pytest.mark.parametrize(("case", "data", "key", "text"), CSV_CASES, ids=[c[0] for c in CSV_CASES])
def test_a_malformed_track_csv_names_the_file_and_line(
        tmp_path: Path, case: str, data: bytes, key: str | None, text: str) -> None:
    path = tmp_path / "t.csv"
    path.write_bytes(data)
    for read in (tarsk.Track.from_csv, tarsk.Track.load):
        with pytest.raises(tarsk.FileKeyError) as err:
            read(path)
        assert (err.value.file, err.value.key) == (str(path), key)
        assert str(err.value) == f"{path}: {text}"


@pytest.mark.parametrize(("make", "text"), [
    (lambda p: None, "cannot read the track file: No such file or directory"),
    (lambda p: p.mkdir(), "is not a regular file (a named pipe, device or directory cannot be "
                          "a track)"),
])
def test_a_track_csv_that_cannot_be_read_is_refused_as_a_whole(
        tmp_path: Path, make: Callable[[Path], None], text: str) -> None:
    path = tmp_path / "t.csv"
    make(path)
    with pytest.raises(tarsk.FileKeyError) as err:
        tarsk.Track.from_csv(path)
    assert (err.value.file, err.value.key, str(err.value)) == (str(path), None, f"{path}: {text}")


def test_a_run_naming_a_bad_track_csv_exits_2_with_the_line(tmp_path: Path) -> None:
    (tmp_path / "t.csv").write_text("\n".join([HEADER, *SQUARE[:3], "0,10,1"]) + "\n")
    (tmp_path / "run.toml").write_text(RUN.replace('"aurora"', '"t.csv"'))
    result = tarsk_cli("run", "run.toml", "--out", "out", cwd=tmp_path)
    assert result.returncode == 2 and not (tmp_path / "out").exists()
    csv = tmp_path / "t.csv"  # the run file's reference, resolved
    assert result.stderr == (f"tarsk run: error: run.toml: run.track: track '{csv}': {csv}: "
                             "line 5: expected 4 values (x_m, y_m, w_tr_right_m, w_tr_left_m), "
                             "got 3\n")
