"""``tarsk batch``: run a jobs file on a backend and write the result table.

Exit status: 0 when every job ran, 1 when some job failed (its error is in
the table), 2 for bad arguments or a bad jobs file, 130 when interrupted
(the finished jobs are in the output file; ``--resume`` goes on).
"""

from __future__ import annotations

import argparse
import json
import sys
from pathlib import Path

import pandas as pd

from ..batch import BACKENDS, RANKINGS, BatchError, load_jobs, rank
from ..batch.job import ResolvedJob, resolve
from ..batch.run_many import run_resolved
from ..runs import RunFileError


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Add ``tarsk batch`` to the command line's subcommands."""
    p = commands.add_parser(
        "batch",
        help="run every job of a jobs file and write a result table (Parquet)",
        description=(
            "Run every job of a jobs file (a run file and lists of override values) on a "
            "backend and write one row per job to a Parquet file, sorted by job key."
        ),
    )
    p.add_argument("jobs", metavar="JOBS.toml", help="the jobs file")
    p.add_argument("--backend", choices=list(BACKENDS), default="process",
                   help="where the jobs run (default process)")
    p.add_argument("--workers", type=int, default=None, metavar="N",
                   help="worker processes or Ray CPUs (default one per core)")
    p.add_argument("--address", default=None, metavar="HOST:PORT",
                   help="the Ray cluster to use (default: a local Ray started for the batch)")
    p.add_argument("--out", required=True, metavar="results.parquet", help="the result table")
    p.add_argument("--resume", action="store_true",
                   help="skip jobs whose rows are already in --out without an error")
    p.add_argument("--bundle-top", type=int, default=0, metavar="K",
                   help="also write the run bundles of the K best rows")
    p.add_argument("--by", choices=list(RANKINGS), default="lap_time",
                   help="what 'best' means for --bundle-top (default lap_time)")
    p.add_argument("--bundle-dir", default=None, metavar="DIR",
                   help="where the bundles go (default: next to --out, named after it)")
    p.set_defaults(func=run)


def _bundle_top(args: argparse.Namespace, jobs_by_key: dict[str, ResolvedJob],
                table: pd.DataFrame) -> None:
    from ..runs import execute, write_bundle

    out = Path(args.out)
    root = Path(args.bundle_dir) if args.bundle_dir else out.with_name(out.stem + "-bundles")
    ranked = rank(table, args.by)
    best = ranked[ranked["rank"].notna()].head(args.bundle_top)
    root.mkdir(parents=True, exist_ok=True)
    for position, (key, expected) in enumerate(zip(best["key"], best["combined_hash"]), start=1):
        result = execute(jobs_by_key[key].spec)
        if json.loads(result.manifest_json)["trajectory_hash"] != expected:
            raise BatchError(f"job {key!r} gave another hash when run again for its bundle")
        target = root / f"{position:03d}"
        write_bundle(result, target, force=True)
        print(f"bundle {position}: {key} -> {target}", file=sys.stderr)


def run(args: argparse.Namespace) -> int:
    """Run ``tarsk batch`` with parsed ``args``; return the exit status."""
    if args.bundle_top < 0:
        print("tarsk batch: error: --bundle-top must be >= 0", file=sys.stderr)
        return 2
    try:
        jobs = [resolve(job) for job in load_jobs(args.jobs)]
        table = run_resolved(jobs, backend=args.backend, workers=args.workers,
                             progress=sys.stderr.isatty(), out=args.out, resume=args.resume,
                             address=args.address)
        if args.bundle_top:
            _bundle_top(args, {job.key: job for job in jobs}, table)
    except (BatchError, RunFileError, ValueError) as exc:
        print(f"tarsk batch: error: {exc}", file=sys.stderr)
        return 2
    except KeyboardInterrupt:
        print(f"tarsk batch: interrupted; finished jobs are in {args.out} (--resume goes on)",
              file=sys.stderr)
        return 130
    failed = int(table["error"].notna().sum())
    print(f"{len(table)} jobs, {failed} failed: {args.out}")
    return 1 if failed else 0
