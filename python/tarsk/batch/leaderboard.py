"""Leaderboards: a result table ranked by one column."""

from __future__ import annotations

import pandas as pd

#: What a leaderboard can rank by: column, ascending, what the ranking means.
RANKINGS: dict[str, tuple[str, bool, str]] = {
    "lap_time": ("best_lap", True, "fastest lap first"),
    "hash": ("combined_hash", True, "rows with the same trajectory hash together"),
    "steps": ("steps", False, "most steps first"),
    "wall_time": ("wall_time", True, "quickest job first"),
    "key": ("key", True, "by job key"),
}

#: The columns a leaderboard shows, after its rank.
SHOWN = ("key", "best_lap", "steps", "combined_hash", "error")


def rank(table: pd.DataFrame, by: str = "lap_time") -> pd.DataFrame:
    """``table`` ranked by ``by`` (a name in RANKINGS), with a ``rank`` column from 1.

    Failed jobs and rows without a value to rank by come last; ties keep
    job-key order. Equal values share a rank.
    """
    if by not in RANKINGS:
        raise ValueError(f"unknown ranking {by!r} (expected {', '.join(RANKINGS)})")
    column, ascending, _ = RANKINGS[by]
    values = table[column]
    failed = table["error"].notna() | values.isna()
    if column == "best_lap":
        failed = failed | ~(values.astype("float64").fillna(float("nan")) < float("inf"))
    ok = table[~failed].sort_values([column, "key"], ascending=[ascending, True], kind="stable")
    rest = table[failed].sort_values("key", kind="stable")
    ranked = pd.concat([ok, rest], ignore_index=True)
    ranks = ok[column].rank(method="min", ascending=ascending).astype("int64").tolist()
    ranked.insert(0, "rank", pd.Series(ranks + [None] * len(rest), dtype="Int64"))
    return ranked


def render(ranked: pd.DataFrame, fmt: str = "text", columns: tuple[str, ...] = SHOWN) -> str:
    """A ranked table as ``text``, ``markdown`` or ``csv``."""
    shown = ranked[["rank", *columns]]
    if fmt == "csv":
        return str(shown.to_csv(index=False))
    if fmt == "markdown":
        return str(shown.to_markdown(index=False))
    if fmt == "text":
        return str(shown.to_string(index=False))
    raise ValueError(f"unknown format {fmt!r} (expected text, markdown or csv)")
