"""Recording: rows per step, exact last rows, resets and replays, and exports that round-trip."""

from __future__ import annotations

import json
from pathlib import Path
from typing import Any

import numpy as np
import pytest

import tarsk
from tarsk import _native
from tarsk.recording import BYTES_PER_ROW, COLUMNS, read_parquet
from tarsk.runs.spec import STATE_FIELDS

from conftest import state_bits

TIERS = [tarsk.Tier.L0_Kinematic, tarsk.Tier.L1_Bicycle, tarsk.Tier.L2_DoubleTrack]


def two_tier_sim(tier: tarsk.Tier = tarsk.Tier.L2_DoubleTrack) -> tarsk.Simulation:
    sim = tarsk.Simulation()
    for name, t in (("a", tarsk.Tier.L1_Bicycle), ("b", tier)):
        spec = tarsk.AgentSpec()
        spec.name = name
        spec.tier = t
        spec.initial_state.vel_body.x = 4.0
        s = tarsk.StepSteerSpec()
        s.t_step = 0.05
        s.steer = 0.3
        spec.policy = tarsk.step_steer(s)
        sim.add_agent(spec)
    return sim


def row_bits(arrays: dict[str, Any], row: int) -> bytes:
    return np.array([arrays[f][row] for f in STATE_FIELDS], dtype="<f8").tobytes()


@pytest.mark.parametrize("tier", TIERS, ids=lambda t: t.name)
def test_last_row_is_the_current_state_bit_for_bit(tier: tarsk.Tier) -> None:
    sim = two_tier_sim(tier)
    rec = tarsk.Recorder(sim)
    sim.run(300)
    for i in range(2):
        a = rec.arrays(i)
        assert len(a["t"]) == 300 == rec.rows(i)
        assert row_bits(a, -1) == state_bits(sim.state(i))
        assert a["t"][-1] == sim.time and a["step"][-1] == 300
        assert list(a) == [name for name, _, _ in COLUMNS]


def test_every_kth_step_and_commands_match_the_input_log() -> None:
    sim = two_tier_sim()
    sim.set_input_logging(True)
    rec = tarsk.Recorder(sim, every=7)
    sim.run(100)
    a = rec.arrays(1)
    assert list(a["step"]) == list(range(7, 101, 7))
    log = _native.command_log(sim)
    assert log.shape == (100, 2, 2)
    assert np.array_equal(a["steer_cmd"], log[a["step"].astype(int) - 1, 1, 0])
    assert np.array_equal(a["accel_cmd"], log[a["step"].astype(int) - 1, 1, 1])
    entries = sim.input_log()
    assert log[99, 1, 1] == entries[-1].accel_cmd and log[0, 0, 0] == entries[0].steer_cmd


def test_replay_records_the_same_rows_as_the_live_run() -> None:
    sim = two_tier_sim()
    sim.set_input_logging(True)
    rec = tarsk.Recorder(sim)
    sim.run(200)
    live = [rec.arrays(i) for i in range(2)]
    commands = _native.command_log(sim)
    sim.reset()
    assert rec.rows(0) == 0
    _native.replay_commands(sim, commands)
    for i in range(2):
        again = rec.arrays(i)
        for name, _, _ in COLUMNS:
            assert np.array_equal(again[name], live[i][name], equal_nan=True), name


def test_diagnostics_and_friction_use_by_tier() -> None:
    sim = two_tier_sim(tarsk.Tier.L2_DoubleTrack)
    rec = tarsk.Recorder(sim)
    sim.run(400)
    l1, l2 = rec.arrays(0), rec.arrays(1)
    assert np.isnan(l1["friction_use_fl"]).all() and np.isnan(l1["drive_torque"]).all()
    use = np.stack([l2[f"friction_use_{w}"] for w in ("fl", "fr", "rl", "rr")])
    assert np.isfinite(use).all() and use.max() <= 1.0 + 1e-12 and use.max() > 0.1
    assert l2["tyre_saturated_fl"].dtype == np.bool_
    d = sim.diagnostics(1)
    assert l2["tyre_fy_rl"][-1] == d.fy[2] and l2["pack_current"][-1] == d.pack_current
    assert bool(l2["steer_saturated"][-1]) == d.steer_saturated


def test_bad_arguments_and_detach() -> None:
    sim = two_tier_sim()
    with pytest.raises(ValueError, match="every"):
        tarsk.Recorder(sim, every=0)
    rec = tarsk.Recorder(sim)
    with pytest.raises(IndexError):
        rec.arrays(2)
    sim.run(3)
    rec.detach()
    sim.run(3)
    assert rec.rows(0) == 3 and not rec.attached
    with pytest.raises(ValueError, match="shape"):
        _native.replay_commands(sim, np.zeros((3, 2)))
    with pytest.raises(ValueError, match="agents"):
        _native.replay_commands(sim, np.zeros((3, 5, 2)))
    assert BYTES_PER_ROW == 512


def test_recording_does_not_change_the_hash() -> None:
    plain = two_tier_sim()
    plain.run(500)
    watched = two_tier_sim()
    tarsk.Recorder(watched, every=3)
    watched.run(500)
    assert watched.trajectory_hash() == plain.trajectory_hash()


@pytest.fixture(scope="module")
def recorded() -> tarsk.Recorder:
    sim = two_tier_sim()
    rec = tarsk.Recorder(sim)
    sim.run(250)
    return rec


def assert_same_bits(a: dict[str, Any], b: dict[str, Any]) -> None:
    for name, _, _ in COLUMNS:
        x, y = np.asarray(a[name]), np.asarray(b[name])
        assert x.dtype == y.dtype, name
        assert x.tobytes() == y.tobytes(), name


def test_parquet_reads_back_the_same_bits_and_carries_the_manifest(
        recorded: tarsk.Recorder, tmp_path: Path) -> None:
    path = tmp_path / "run.parquet"
    recorded.to_parquet(path)
    per_agent, names, manifest = read_parquet(path)
    assert names == ["a", "b"]
    assert json.loads(manifest)["trajectory_hash"] == recorded.sim.trajectory_hash()
    for i in range(2):
        assert_same_bits(per_agent[i], recorded.arrays(i))


def test_csv_and_npz_read_back_the_same_bits(recorded: tarsk.Recorder, tmp_path: Path) -> None:
    import pyarrow.csv as pacsv

    recorded.to_csv(tmp_path / "run.csv")
    table = pacsv.read_csv(tmp_path / "run.csv")
    agent = table.column("agent").to_numpy()
    for i in range(2):
        rows = agent == i
        want = recorded.arrays(i)
        for name, _, _ in COLUMNS:
            got = table.column(name).to_numpy()[rows]
            assert np.asarray(got, dtype=want[name].dtype).tobytes() == want[name].tobytes(), name

    recorded.to_npz(tmp_path / "run.npz")
    with np.load(tmp_path / "run.npz") as npz:
        assert list(npz["agent_names"]) == ["a", "b"]
        assert json.loads(str(npz["manifest"]))["run"]["steps"] == 250
        for i in range(2):
            assert_same_bits({k.split("/", 1)[1]: npz[k] for k in npz.files
                              if k.startswith(f"agent{i}/")}, recorded.arrays(i))
