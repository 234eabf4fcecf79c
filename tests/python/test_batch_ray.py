"""run_many on a real local Ray (loopback only): the serial backend's table."""

from __future__ import annotations

from pathlib import Path

import pandas as pd
import pytest

from tarsk.batch import run_many
from tarsk.batch.worker import CRASHED

from test_batch import failing_jobs, small_jobs, without_wall_time, POLICIES

ray = pytest.importorskip("ray")


@pytest.fixture(scope="module")
def local_ray() -> object:
    ray.init(num_cpus=2, include_dashboard=False, logging_level="ERROR", log_to_driver=False,
             _node_ip_address="127.0.0.1")
    yield ray
    ray.shutdown()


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
