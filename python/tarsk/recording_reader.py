"""Reading a recording back from Parquet, checking every column before using it.

A recording file may come from anyone (it travels in bundles), so nothing
in it is trusted: the row count is bounded before anything is decoded, every
column must have the name and type ``arrays_to_table`` gives it and no
missing values, every ``agent`` cell must be an agent index, and agent names
are read as a dictionary (a long name repeated on every row costs its length
once). A file that fails any check raises ``RecordingError`` naming the
column and the problem.
"""

from __future__ import annotations

from dataclasses import dataclass
from typing import IO, Any

import numpy as np

from .recording import COLUMNS, MANIFEST_KEY, Arrays

#: The columns of a recording file in order: the agent index and name, then ``COLUMNS``.
FILE_COLUMNS: tuple[str, ...] = ("agent", "agent_name", *(name for name, _, _ in COLUMNS))

#: Bytes a column may take per row once decoded, and per column chunk for the
#: encoding's own overhead: what an honest file stays within.
_BYTES_PER_VALUE = 16
_BYTES_PER_CHUNK = 2 * 2**20


def column_type(name: str) -> str:
    """The Arrow type of a recording column: ``agent`` int32, ``step`` uint64, flags bool."""
    if name == "agent":
        return "int32"
    if name == "agent_name":
        return "string"
    if name == "step":
        return "uint64"
    unit = next(u for n, u, _ in COLUMNS if n == name)
    return "bool" if unit == "bool" else "double"


class RecordingError(ValueError):
    """A recording file that cannot be read as one; names the column at fault.

    ``column`` is that column's name (a recording's column where one is
    missing or out of place), None when the fault is not in one column.
    """

    def __init__(self, problem: str, column: str | None = None) -> None:
        super().__init__(problem)
        self.column = column


@dataclass
class Recording:
    """A recording as read: each agent's arrays, the names its rows give it, the metadata."""

    per_agent: list[Arrays]
    names: list[tuple[str, ...]]  #: per agent, every distinct agent_name of its rows, in order
    metadata: dict[bytes, bytes]  #: the schema metadata (manifest and units)

    @property
    def manifest(self) -> str:
        """The run manifest's JSON kept in the metadata ("" if none)."""
        return self.metadata.get(MANIFEST_KEY, b"").decode("utf-8", errors="replace")


def read_recording(source: str | IO[bytes], *, max_rows: int | None = None,
                   max_agents: int | None = None, max_text: int = 16 * 2**20) -> Recording:
    """Read and check a recording file (a path or an open binary file).

    ``max_rows`` bounds the rows and ``max_agents`` the agent indices
    (default: the file's row count); ``max_text`` bounds the agent names'
    dictionary. Raises RecordingError naming the column for a file that is
    not a recording or breaks a bound.
    """
    import pyarrow as pa  # type: ignore[import-untyped]
    import pyarrow.parquet as pq  # type: ignore[import-untyped]

    try:
        pf = pq.ParquetFile(source, read_dictionary=["agent_name"])
    except (OSError, pa.ArrowException) as exc:
        raise RecordingError(f"not a readable Parquet file: {exc}") from None
    rows = int(pf.metadata.num_rows)
    if max_rows is not None and rows > max_rows:
        raise RecordingError(f"holds {rows} rows; at most {max_rows} were recorded")
    _check_schema(pf.schema_arrow)
    _check_sizes(pf.metadata, rows, max_text)
    try:
        table = pf.read(use_threads=False)
    except (OSError, pa.ArrowException) as exc:  # ArrowMemoryError is a MemoryError
        raise RecordingError(f"cannot be decoded: {exc}") from None
    if table.num_rows != rows:
        raise RecordingError(f"decodes to {table.num_rows} rows, its footer says {rows}")
    return recording_from_table(table, max_agents=max_agents)


def recording_from_table(table: Any, *, max_agents: int | None = None) -> Recording:
    """Check a long table (as ``arrays_to_table`` makes it) and split it by agent.

    ``max_agents`` bounds the agent indices (default: the row count).
    Raises RecordingError naming the column at fault.
    """
    _check_schema(table.schema)
    for name in FILE_COLUMNS:
        missing = table.column(name).null_count
        if missing:
            raise RecordingError(f"column {name!r}: {missing} missing values", name)
    agents = max_agents if max_agents is not None else table.num_rows
    agent = table.column("agent").to_numpy()
    outside = np.flatnonzero((agent < 0) | (agent >= agents))
    if len(outside):
        r = int(outside[0])
        raise RecordingError(f"column 'agent': row {r} holds {int(agent[r])}, not an agent "
                             f"index (0 to {agents - 1})", "agent")
    count = int(agent.max()) + 1 if len(agent) else 0
    order = np.argsort(agent, kind="stable")
    bounds = np.concatenate(([0], np.cumsum(np.bincount(agent, minlength=count))))
    names = _names(table.column("agent_name"), order, bounds)
    per_agent: list[Arrays] = [{} for _ in range(count)]
    for name, _, _ in COLUMNS:
        values = table.column(name).to_numpy()[order]
        for i in range(count):
            per_agent[i][name] = values[bounds[i]:bounds[i + 1]]
    return Recording(per_agent, names, dict(table.schema.metadata or {}))


def _type_name(t: Any) -> str:
    import pyarrow as pa

    if pa.types.is_dictionary(t) and pa.types.is_string(t.value_type):
        return "string"
    return str(t)


def _check_schema(schema: Any) -> None:
    names = list(schema.names)
    for i, name in enumerate(FILE_COLUMNS):
        if i >= len(names) or names[i] != name:
            found = repr(names[i]) if i < len(names) else "nothing"
            raise RecordingError(f"column {i} is {found}; a recording's is {name!r}", name)
    if len(names) > len(FILE_COLUMNS):
        extra = names[len(FILE_COLUMNS)]
        raise RecordingError(f"column {extra!r} is not a recording's", extra)
    for name in FILE_COLUMNS:
        found = _type_name(schema.field(name).type)
        if found != column_type(name):
            raise RecordingError(f"column {name!r} holds {found}; a recording's holds "
                                 f"{column_type(name)}", name)


def _check_sizes(metadata: Any, rows: int, max_text: int) -> None:
    groups = range(metadata.num_row_groups)
    for c, name in enumerate(FILE_COLUMNS):
        bound = rows * _BYTES_PER_VALUE + len(groups) * _BYTES_PER_CHUNK
        if name == "agent_name":
            bound += max_text
        decoded = sum(metadata.row_group(g).column(c).total_uncompressed_size for g in groups)
        if decoded > bound:
            raise RecordingError(f"column {name!r} would decode to {decoded} bytes; {rows} rows "
                                 f"of a recording take at most {bound}", name)


def _names(column: Any, order: Any, bounds: Any) -> list[tuple[str, ...]]:
    import pyarrow as pa

    if not pa.types.is_dictionary(column.type):
        column = column.dictionary_encode()
    if len(column) == 0:
        return [() for _ in range(len(bounds) - 1)]
    names = column.unify_dictionaries().combine_chunks()
    words = names.dictionary.to_pylist()
    index = names.indices.to_numpy()[order]
    out = []
    for i in range(len(bounds) - 1):
        mine = index[bounds[i]:bounds[i + 1]]
        distinct, first = np.unique(mine, return_index=True)
        out.append(tuple(words[int(distinct[k])] for k in np.argsort(first)))
    return out
