"""Leaderboards: ranking order, ties, failed rows, formats."""

from __future__ import annotations

import math
from typing import Any

import pandas as pd
import pytest

from tarsk.batch import rank
from tarsk.batch.leaderboard import render
from tarsk.batch.results import to_frame, to_table
from tarsk.batch.job import Job, resolve
from tarsk.batch.worker import empty_row


def row(key: str, best_lap: float | None, error: str | None = None, h: str = "0") -> dict[str, Any]:
    r = empty_row(resolve(Job({"run": {"format": 1, "name": key, "duration": 0.0},
                               "agents": [{"name": "a"}]})))
    r.update(best_lap=best_lap, error=error, combined_hash=h, steps=0, wall_time=0.0)
    return r


@pytest.fixture
def table() -> pd.DataFrame:
    return to_frame(to_table([
        row("e", 11.0), row("a", 12.5), row("c", 11.0), row("d", None, "PolicyError: x"),
        row("b", math.nan), row("f", 10.0),
    ]))


def test_fastest_lap_first_ties_share_a_rank_failures_last(table: pd.DataFrame) -> None:
    ranked = rank(table, "lap_time")
    assert list(ranked["key"]) == ["f", "c", "e", "a", "b", "d"]
    assert ranked["rank"].tolist()[:4] == [1, 2, 2, 4]
    assert ranked["rank"].isna().tolist() == [False] * 4 + [True] * 2


def test_unknown_ranking_and_format_are_refused(table: pd.DataFrame) -> None:
    with pytest.raises(ValueError, match="unknown ranking 'speed'"):
        rank(table, "speed")
    with pytest.raises(ValueError, match="unknown format 'html'"):
        render(rank(table), "html")


HEADER = ["rank", "key", "best_lap", "steps", "combined_hash", "error"]


@pytest.mark.parametrize(("fmt", "cells"), [
    ("csv", lambda line: line.split(",")),
    ("markdown", lambda line: [c.strip() for c in line.strip("|").split("|")]),
    ("text", lambda line: line.split()),
])
def test_formats_list_every_row_in_rank_order(table: pd.DataFrame, fmt: str, cells: Any) -> None:
    lines = render(rank(table), fmt).splitlines()
    assert cells(lines[0]) == HEADER
    body = lines[2:] if fmt == "markdown" else lines[1:]
    assert [cells(line)[1] for line in body] == ["f", "c", "e", "a", "b", "d"]
    assert "PolicyError: x" in body[-1]
