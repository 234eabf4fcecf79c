"""`tarsk verify` certifies only what it compared: every recorded column, every manifest member
but the build facts, and cars and tracks from inside the bundle."""

from __future__ import annotations

import json
import tomllib
import re
import shutil
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

import numpy as np
import pyarrow as pa
import pyarrow.parquet as pq
import pytest

from tarsk import runs
from tarsk.runs.config_digest import configuration_digest
from tarsk.recording import COLUMNS

RUN = """\
[run]
format = 1
name = "small"
duration = 0.3

[simulation]
master_seed = 7

[[agents]]
name = "double"
tier = "L2"
initial_state = { vx = 2.0 }
policy = { manoeuvre = "step_steer", target_speed = 3.0, steer = 0.2, t_step = 0.1 }

[[agents]]
name = "bicycle"
tier = "L1"
initial_state = { vx = 1.0, pos_y = 1.0 }
policy = "hold_speed"
"""


@pytest.fixture(scope="module")
def made(tmp_path_factory: pytest.TempPathFactory) -> Path:
    """A bundle of two agents (L2 and L1), 300 steps, every step recorded."""
    root = tmp_path_factory.mktemp("made")
    (root / "run.toml").write_text(RUN)
    out = root / "bundle"
    runs.write_bundle(runs.execute(runs.load_run(root / "run.toml")), out)
    return out


@pytest.fixture
def bundle(made: Path, tmp_path: Path) -> Path:
    """A private copy to forge."""
    return Path(shutil.copytree(made, tmp_path / "bundle"))


def edit_recording(bundle: Path, edit: Callable[[pa.Table], pa.Table]) -> None:
    """Rewrite trajectory.parquet through ``edit`` and SHA256SUMS after it, as a forger would."""
    path = bundle / "trajectory.parquet"
    table = pq.read_table(path)
    pq.write_table(edit(table).replace_schema_metadata(table.schema.metadata), path)
    runs.bundle.write_index(bundle)


def edit_cell(table: pa.Table, column: str, row: int) -> pa.Table:
    """The table with one cell changed by as little as its type allows (one ulp for a float)."""
    values = table.column(column).to_numpy(zero_copy_only=False).copy()
    v = values[row]
    if values.dtype == np.float64:
        values[row] = 0.0 if np.isnan(v) else np.nextafter(v, np.inf)
    elif values.dtype == np.bool_:
        values[row] = not v
    elif column == "agent_name":
        values[row] = "intruder"
    else:
        values[row] = v + 1
    index = table.column_names.index(column)
    return table.set_column(index, table.schema.field(index),
                            pa.array(values, type=table.schema.field(index).type))


def test_an_untouched_bundle_matches_and_says_what_was_compared(made: Path, tmp_path: Path) -> None:
    report = runs.verify_bundle(made)
    assert report.exit_code == 0, report.text()
    (tmp_path / "latest").symlink_to(made)  # a link naming the bundle is followed; none inside
    assert runs.verify_bundle(tmp_path / "latest").exit_code == 0
    text = report.text()
    assert text.startswith("MATCH: 300 steps replayed")
    for compared in ("manifest members", "600 recorded rows x 78 columns", "agent names",
                     "the recorded commands against commands.bin"):
        assert compared in text, text


@pytest.mark.parametrize("column", ["agent_name", *(c for c, _, _ in COLUMNS)])
def test_every_recorded_column_is_compared_bit_for_bit(bundle: Path, column: str) -> None:
    edit_recording(bundle, lambda t: edit_cell(t, column, 150))  # agent "double", step 151
    report = runs.verify_bundle(bundle)
    assert report.exit_code == 1, report.text()
    named = [d for d in report.differences if column in d.fields]
    assert named and named[0].agent == "double", report.text()
    assert column in report.text()


def test_json_gives_both_values_at_the_first_difference_and_the_largest(bundle: Path) -> None:
    def edit(table: pa.Table) -> pa.Table:
        x = table.column("pos_x").to_numpy().copy()
        x[20] += 1e-9   # first: step 21
        x[200] += 0.5   # largest: step 201
        return table.set_column(table.column_names.index("pos_x"), "pos_x", pa.array(x))

    original = pq.read_table(bundle / "trajectory.parquet").column("pos_x").to_numpy()
    edit_recording(bundle, edit)
    result = subprocess.run([sys.executable, "-m", "tarsk", "verify", str(bundle), "--json"],
                            capture_output=True, text=True, timeout=120, cwd=bundle.parent)
    assert result.returncode == 1, result.stdout + result.stderr
    report = json.loads(result.stdout)
    (d,) = [d for d in report["differences"] if d["what"] == "trajectory"]
    assert (d["step"], d["fields"]) == (21, ["pos_x"])
    (v,) = d["values"]
    assert float(v["replay"]) == original[20]
    assert float(v["bundle"]) == original[20] + 1e-9
    assert v["largest_step"] == 201
    assert float(v["largest"]) == (original[200] + 0.5) - original[200]


MEMBERS: list[tuple[str, Any, str]] = [
    ("schema_version", "forged", "manifest"),
    ("run.dt", float(np.nextafter(0.001, 1.0)), "manifest"),      # one ulp
    ("run.duration", 0.31, "manifest"),
    ("run.integrator", "semi_implicit_euler", "manifest"),
    ("run.master_seed", 8, "manifest"),
    ("run.master_seed", 7.0, "manifest"),                         # same number, not the same JSON
    ("run.ground_truth_enabled", False, "manifest"),
    ("run.steps", 301, "steps"),
    ("agents[1].name", "cyclist", "manifest"),
    ("agents[1].tier", "L0_Kinematic", "manifest"),
    ("agents[1].seed", 1, "manifest"),
    ("agents[0].params_digest", "0" * 16, "params_digest"),
    ("agents[0].trajectory_hash", "0" * 16, "agent_hash"),
    ("configuration_digest", "0" * 16, "configuration"),
    ("trajectory_hash", "0" * 16, "trajectory_hash"),
]


def set_member(manifest: dict[str, Any], key: str, value: Any) -> None:
    target: Any = manifest
    parts = key.replace("[", ".").replace("]", "").split(".")
    for part in parts[:-1]:
        target = target[int(part)] if part.isdigit() else target[part]
    target[parts[-1]] = value


@pytest.mark.parametrize(("key", "value", "what"), MEMBERS,
                         ids=[f"{k}={v!r}" for k, v, _ in MEMBERS])
def test_every_manifest_member_but_the_build_facts_is_compared(
        bundle: Path, key: str, value: Any, what: str) -> None:
    manifest = json.loads((bundle / "manifest.json").read_text())
    set_member(manifest, key, value)
    (bundle / "manifest.json").write_text(json.dumps(manifest, indent=2))
    runs.bundle.write_index(bundle)
    report = runs.verify_bundle(bundle)
    assert report.exit_code == 1, report.text()
    found = [d for d in report.differences if d.what == what]
    assert found, report.text()
    if what == "manifest":
        assert found[0].fields == [key] and key in found[0].message


@pytest.mark.parametrize(("key", "forged"), [
    (b"tarsk.manifest", None),            # the carried manifest says another tier
    (b"tarsk.unit.pos_x", b"mm"),
    (b"tarsk.note", b"added"),
])
def test_the_recordings_metadata_is_compared(bundle: Path, key: bytes, forged: bytes | None) -> None:
    table = pq.read_table(bundle / "trajectory.parquet")
    meta = dict(table.schema.metadata)
    if forged is None:
        carried = json.loads(meta[key])
        carried["agents"][1]["tier"] = "L2_DoubleTrack"
        forged = json.dumps(carried).encode()
    meta[key] = forged
    pq.write_table(table.replace_schema_metadata(meta), bundle / "trajectory.parquet")
    runs.bundle.write_index(bundle)
    report = runs.verify_bundle(bundle)
    assert report.exit_code == 1, report.text()
    assert [d.what for d in report.differences] == ["recording"], report.text()


CAR_REFERENCES = [
    ("a preset", "default"),
    ("an absolute path", "{outside}"),
    ("a path out of the bundle", "../outside-car"),
    ("a path through cars/ and out", "cars/../../outside-car"),
]


@pytest.mark.parametrize(("case", "reference"), CAR_REFERENCES, ids=[c[0] for c in CAR_REFERENCES])
def test_a_bundle_without_its_car_is_a_bad_bundle(bundle: Path, case: str, reference: str) -> None:
    # The car moved out of the bundle, to where each reference finds it on this machine.
    # (Agents driving the same car share its directory: each of them now names the outside.)
    run = bundle / "run.toml"
    car = tomllib.loads(run.read_text())["agents"][1]["car"]
    outside = bundle.parent / "outside-car"
    shutil.move(bundle / car, outside)
    run.write_text(run.read_text().replace(
        json.dumps(car), json.dumps(reference.format(outside=outside))))
    runs.bundle.write_index(bundle)
    report = runs.verify_bundle(bundle)
    assert report.exit_code == 2, report.text()
    assert re.search(r"agents\[\d\]\.car", report.error or "") and \
        "not a car of this bundle" in (report.error or "")


def test_a_track_outside_the_bundle_is_refused(bundle: Path) -> None:
    run = bundle / "run.toml"
    run.write_text(run.read_text().replace('[run]\n', '[run]\ntrack = "../aurora.csv"\n', 1))
    runs.bundle.write_index(bundle)
    report = runs.verify_bundle(bundle)
    assert report.exit_code == 2
    assert "run.track" in (report.error or "") and "not a track of this bundle" in report.error


def test_the_configuration_digest_is_worked_out_from_the_manifest(made: Path) -> None:
    manifest = json.loads((made / "manifest.json").read_text())
    assert configuration_digest(manifest) == manifest["configuration_digest"]
    # A maths mode other than the default takes part; the default adds nothing.
    modes = {mode: configuration_digest({**manifest, "maths": {"mode": mode}})
             for mode in ("libc", "portable")}
    assert modes["libc"] == configuration_digest({**manifest, "maths": {}})
    assert modes["libc"] != modes["portable"]
    del manifest["build"]["git_sha"]
    with pytest.raises(ValueError, match="git_sha"):
        configuration_digest(manifest)


OTHER_BUILD = {"build.git_sha": "0123456789abcdef0123456789abcdef01234567",
               "build.compiler_version": "13.1.0", "build.libc_version": "2.41",
               "tarsk_core_version": "0.1.9"}


@pytest.mark.parametrize(("digest", "exit_code"), [(None, 0), ("0123456789abcdef", 1)],
                         ids=["made by another build", "a digest no build gives"])
def test_a_bundle_from_another_build_matches_and_names_its_build_facts(
        bundle: Path, digest: str | None, exit_code: int) -> None:
    """Build facts explain a difference, they are not one: a bundle another build made (its
    facts and the configuration digest they give, in the manifest and the recording's copy)
    verifies here; a digest neither that build nor this one gives is a difference."""
    manifest = json.loads((bundle / "manifest.json").read_text())
    for key, value in OTHER_BUILD.items():
        set_member(manifest, key, value)
    manifest["configuration_digest"] = digest or configuration_digest(manifest)
    text = json.dumps(manifest, indent=2)
    (bundle / "manifest.json").write_text(text)
    table = pq.read_table(bundle / "trajectory.parquet")
    meta = {**table.schema.metadata, b"tarsk.manifest": text.encode()}
    pq.write_table(table.replace_schema_metadata(meta), bundle / "trajectory.parquet")
    runs.bundle.write_index(bundle)
    report = runs.verify_bundle(bundle)
    assert report.exit_code == exit_code, report.text()
    assert {b.key for b in report.build_differences} >= set(OTHER_BUILD), report.text()
    if exit_code == 1:
        assert {d.what for d in report.differences} == {"configuration", "recording"}
