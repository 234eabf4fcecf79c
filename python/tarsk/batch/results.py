"""The result table: its columns, and writing and reading it as Parquet.

One row per job. Every column but ``wall_time`` is the same bits whatever
the backend and the number of workers; rows are sorted by ``key``.
"""

from __future__ import annotations

import os
from collections.abc import Iterable
from pathlib import Path
from typing import Any

import pandas as pd
import pyarrow as pa  # type: ignore[import-untyped]
import pyarrow.parquet as pq  # type: ignore[import-untyped]

from .._atomic import replacing

#: Columns of the result table, with their Arrow types and meaning.
SCHEMA = pa.schema([
    pa.field("key", pa.string(), nullable=False),        # the job's key: run name and overrides
    pa.field("run", pa.string()),                         # the run's name
    pa.field("seed", pa.uint64()),                        # override: master seed
    pa.field("car", pa.string()),                         # override: every agent's car
    pa.field("tier", pa.string()),                        # override: every agent's tier
    pa.field("track", pa.string()),                       # override: the track
    pa.field("duration", pa.float64()),                   # override: simulated time [s]
    pa.field("steps", pa.int64()),                        # steps run
    pa.field("combined_hash", pa.string()),               # the run's trajectory hash
    pa.field("agent_names", pa.list_(pa.string())),
    pa.field("agent_hashes", pa.list_(pa.string())),      # each agent's trajectory hash
    pa.field("configuration_digest", pa.string()),        # the manifest's configuration digest
    pa.field("params_digests", pa.list_(pa.string())),    # each agent's params digest
    pa.field("lap_times", pa.list_(pa.list_(pa.float64()))),  # each agent's laps [s]
    pa.field("best_lap", pa.float64()),                   # the fastest lap of any agent [s]
    pa.field("wall_time", pa.float64()),                  # time the job took [s]
    pa.field("error", pa.string()),                       # why the job failed; null if it did not
])

#: The column names, in order.
COLUMNS = tuple(SCHEMA.names)


def to_table(rows: Iterable[dict[str, Any]]) -> pa.Table:
    """An Arrow table of result rows, sorted by key."""
    ordered = sorted(rows, key=lambda r: r["key"])
    return pa.Table.from_pylist(ordered, schema=SCHEMA)


def to_frame(table: pa.Table) -> pd.DataFrame:
    """The DataFrame of a result table (Arrow-backed columns: bits kept, nulls kept)."""
    frame: pd.DataFrame = table.to_pandas(types_mapper=pd.ArrowDtype, use_threads=False)
    return frame


def write_results(rows: Iterable[dict[str, Any]] | pd.DataFrame, path: str | os.PathLike[str]) -> None:
    """Write a result table as Parquet. The file is replaced whole or not at all."""
    if isinstance(rows, pd.DataFrame):
        table = pa.Table.from_pandas(rows, schema=SCHEMA, preserve_index=False, nthreads=1)
    else:
        table = to_table(rows)
    with replacing(Path(path)) as temp:
        pq.write_table(table, os.fspath(temp))


def read_rows(path: str | os.PathLike[str]) -> list[dict[str, Any]]:
    """The rows of a result file; ValueError if it is not one."""
    try:
        table = pq.read_table(path, use_threads=False)
    except (OSError, pa.ArrowException) as exc:
        raise ValueError(f"{os.fspath(path)}: not a readable result file: {exc}") from None
    missing = [name for name in COLUMNS if name not in table.column_names]
    if missing:
        raise ValueError(f"{os.fspath(path)}: not a tarsk result table (no column {missing[0]!r})")
    rows: list[dict[str, Any]] = table.select(list(COLUMNS)).cast(SCHEMA).to_pylist()
    return rows


def read_results(path: str | os.PathLike[str]) -> pd.DataFrame:
    """A result file as the DataFrame ``run_many`` returns."""
    return to_frame(to_table(read_rows(path)))
