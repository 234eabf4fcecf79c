"""run_many on a real local Ray (loopback only): the serial backend's table, failures kept
apart, per-job limits enforced from inside and outside the task, and Ctrl-C."""

from __future__ import annotations

import os
import signal
import subprocess
import sys
import threading
import time
from pathlib import Path
from typing import Any

import pandas as pd
import pytest
import tomli_w

from tarsk.batch import Job, run_many
from tarsk.batch.worker import CRASHED

from test_batch import failing_jobs, small_jobs, without_wall_time, POLICIES
from test_batch_hardening import POLICIES as HOSTILE_POLICIES, hostile, run_tables

ray = pytest.importorskip("ray")

DEAF = '''
import os, signal, time
import tarsk

def deaf(at_step, folder=None):
    """Ignores the timer's signal, notes that it hangs, then hangs: only a stop from
    outside ends it."""
    def policy(state, t, rng):
        if t >= at_step * 0.001:
            signal.signal(signal.SIGALRM, signal.SIG_IGN)
            if folder is not None:
                open(os.path.join(folder, str(os.getpid())), "w").close()
            while True:
                time.sleep(0.01)
        return tarsk.DriveInput(0.0, 0.0)
    return policy
'''


@pytest.fixture(scope="module")
def local_ray() -> object:
    ray.init(num_cpus=2, include_dashboard=False, logging_level="ERROR", log_to_driver=False,
             _node_ip_address="127.0.0.1")
    yield ray
    ray.shutdown()


@pytest.fixture
def policies(tmp_path: Path) -> Path:
    (tmp_path / "hostile_policies.py").write_text(HOSTILE_POLICIES)
    (tmp_path / "deaf_policies.py").write_text(DEAF)
    return tmp_path


def deaf(policies: Path, folder: Path | None = None, duration: float = 0.1) -> dict[str, Any]:
    params: dict[str, Any] = {"at_step": 20}
    if folder is not None:
        params["folder"] = str(folder)
    return run_tables("deaf", duration, {"callable": "deaf_policies:deaf", "params": params}, policies)


def free_cpus_within(seconds: float) -> float:
    """The cluster's free CPUs once both are free again, or after ``seconds``."""
    end = time.monotonic() + seconds
    while ray.available_resources().get("CPU", 0.0) < 2.0 and time.monotonic() < end:
        time.sleep(0.1)
    return float(ray.available_resources().get("CPU", 0.0))


def test_ray_backend_gives_the_serial_table(local_ray: object) -> None:
    serial = run_many(small_jobs(), backend="serial", progress=False)
    table = run_many(small_jobs(), backend="ray", workers=2, progress=False, chunk_size=2)
    pd.testing.assert_frame_equal(without_wall_time(table), without_wall_time(serial))


def test_ray_backend_records_raising_and_crashing_jobs(local_ray: object, tmp_path: Path) -> None:
    (tmp_path / "batch_policies.py").write_text(POLICIES)
    for kind, expected in (("boom", "ZeroDivisionError: deliberate"), ("crash", CRASHED)):
        table = run_many(failing_jobs(tmp_path, kind), backend="ray", workers=2, progress=False,
                         chunk_size=3)
        errors = dict(zip(table["key"], table["error"]))
        assert expected in errors["bad seed=1"], kind
        assert table[table["key"] != "bad seed=1"]["error"].isna().all()


@pytest.mark.parametrize(("kind", "limits", "error"), [
    # The task's own timer ends it.
    ("spin", {"timeout": 1.0}, "Timeout: the job ran longer than 1 s"),
    # The job ignores the timer: the task is cancelled from outside.
    ("deaf", {"timeout": 1.0}, "Timeout: the job ran longer than 1 s"),
    ("hoard", {"memory": "256 MiB"}, "MemoryLimit: the job needed more than 256 MiB"),
])
def test_a_job_past_its_limits_on_ray_is_recorded_and_the_others_give_the_serial_rows(
        local_ray: object, policies: Path, kind: str, limits: dict[str, Any], error: str) -> None:
    bad = deaf(policies) if kind == "deaf" else hostile(policies, kind)
    # Chunks of two in key order: the bad job runs first, one good job after it in its chunk.
    jobs = [Job(run_tables(), seed=s) for s in (1, 2, 3)] + [Job(bad, seed=1)]
    table = run_many(jobs, backend="ray", workers=2, chunk_size=2, progress=False, **limits)
    serial = run_many(jobs[:3], backend="serial", progress=False)
    errors = dict(zip(table["key"], table["error"]))
    assert errors[f"{kind} seed=1"] == error
    good = table[table["key"] != f"{kind} seed=1"].reset_index(drop=True)
    pd.testing.assert_frame_equal(without_wall_time(good), without_wall_time(serial))
    assert free_cpus_within(5.0) == 2.0  # nothing left running


def test_ctrl_c_cancels_the_hung_ray_tasks(local_ray: object, policies: Path) -> None:
    hanging = policies / "hanging"
    hanging.mkdir()
    jobs = [Job(deaf(policies, hanging, duration=10.0), seed=s) for s in (1, 2)]

    def interrupt_once_both_hang() -> None:
        end = time.monotonic() + 15.0
        while len(list(hanging.iterdir())) < 2 and time.monotonic() < end:
            time.sleep(0.05)
        os.kill(os.getpid(), signal.SIGINT)  # as Ctrl-C, in this (the main) thread

    interrupter = threading.Thread(target=interrupt_once_both_hang)
    interrupter.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            run_many(jobs, backend="ray", workers=2, chunk_size=1, progress=False)
    finally:
        interrupter.join()
    assert len(list(hanging.iterdir())) == 2  # both tasks did hang
    assert free_cpus_within(10.0) == 2.0  # and were cancelled


def test_ctrl_c_ends_a_ray_batch_whose_tasks_hang(policies: Path) -> None:
    hanging = policies / "hanging"
    hanging.mkdir()
    (policies / "run.toml").write_text(tomli_w.dumps(deaf(policies, hanging, duration=10.0)))
    (policies / "jobs.toml").write_text("[batch]\nrun = 'run.toml'\n[overrides]\nseed = [1, 2]\n")
    proc = subprocess.Popen([sys.executable, "-m", "tarsk", "batch", "jobs.toml", "--backend", "ray",
                             "--workers", "2", "--out", "r.parquet"], cwd=policies,
                            stderr=subprocess.PIPE, text=True, start_new_session=True)
    assert proc.stderr is not None
    try:
        end = time.monotonic() + 20.0
        while len(list(hanging.iterdir())) < 2 and time.monotonic() < end and proc.poll() is None:
            time.sleep(0.05)
        assert len(list(hanging.iterdir())) == 2  # both tasks inside the policy's endless loop
        os.killpg(proc.pid, signal.SIGINT)  # as a terminal's Ctrl-C: the whole process group
        status = proc.wait(timeout=30)
    finally:
        os.killpg(proc.pid, signal.SIGKILL) if proc.poll() is None else None
    assert status == 130
    assert "interrupted" in proc.stderr.read()
    for pid in (int(p.name) for p in hanging.iterdir()):  # the hung workers are gone
        with pytest.raises(ProcessLookupError):
            os.kill(pid, 0)
