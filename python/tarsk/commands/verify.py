"""``tarsk verify BUNDLE [--json]``: replay a bundle and say whether it reproduces.

Exit status: 0 when everything matches, 1 when something differs, 2 for a
bad bundle (a file missing, changed or not listed in SHA256SUMS, a
truncated command log, a run file or car with an error).
"""

from __future__ import annotations

import argparse
import json

from ..runs import verify_bundle


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Add ``tarsk verify`` to the command line's subcommands."""
    p = commands.add_parser(
        "verify",
        help="replay a run bundle and compare it with its recorded result",
        description=(
            "Check a bundle's SHA256SUMS, rebuild its simulation from its run file and cars, "
            "replay its command log without any policy and compare steps, hashes, digests and "
            "the recorded trajectory. Exit 0: match; 1: differs; 2: bad bundle."
        ),
    )
    p.add_argument("bundle", metavar="BUNDLE", help="the bundle directory")
    p.add_argument("--json", action="store_true", help="print the report as JSON")
    p.set_defaults(func=run)


def run(args: argparse.Namespace) -> int:
    """Run ``tarsk verify`` with parsed ``args``; return the exit status."""
    report = verify_bundle(args.bundle)
    if args.json:
        print(json.dumps(report.to_dict(), indent=2))
    else:
        print(report.text(), end="")
    return report.exit_code
