"""``tarsk leaderboard``: a result table ranked, as text, Markdown or CSV.

Exit status: 0 on success, 2 for bad arguments or a file that is not a
result table.
"""

from __future__ import annotations

import argparse
import sys

from ..batch import RANKINGS, rank, read_results
from ..batch.leaderboard import render


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Add ``tarsk leaderboard`` to the command line's subcommands."""
    p = commands.add_parser(
        "leaderboard",
        help="rank a result table of tarsk batch",
        description="Print a result table of `tarsk batch` ranked by one column.",
    )
    p.add_argument("results", metavar="results.parquet")
    p.add_argument("--by", choices=list(RANKINGS), default="lap_time",
                   help="; ".join(f"{k}: {v[2]}" for k, v in RANKINGS.items()))
    p.add_argument("--format", choices=["text", "markdown", "csv"], default="text")
    p.add_argument("--top", type=int, default=None, metavar="N", help="only the first N rows")
    p.set_defaults(func=run)


def run(args: argparse.Namespace) -> int:
    """Run ``tarsk leaderboard`` with parsed ``args``; return the exit status."""
    try:
        ranked = rank(read_results(args.results), args.by)
    except ValueError as exc:
        print(f"tarsk leaderboard: error: {exc}", file=sys.stderr)
        return 2
    if args.top is not None:
        ranked = ranked.head(max(0, args.top))
    print(render(ranked, args.format), end="" if args.format == "csv" else "\n")
    return 0
