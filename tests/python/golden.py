"""The published conformance table of the installed package's maths mode.

The file is in the native tool's output format, one run per line:
``<tier> <integrator> <steps> <hash>``, e.g. ``L1_Bicycle rk4 5000 0d8f69a1e3b58038``.
"""

from __future__ import annotations

import os
import re
from pathlib import Path

import tarsk

GOLDEN_DIR = Path(__file__).resolve().parents[1] / "golden"
LIBC_TABLE = GOLDEN_DIR / "conformance-libc.txt"
PORTABLE_TABLE = GOLDEN_DIR / "conformance-portable.txt"

_LINE = re.compile(r"(\S+) (\S+) (\d+) ([0-9a-f]{16})")


def read_conformance_table(path: Path) -> dict[tuple[str, str], tuple[int, str]]:
    """(tier, integrator) -> (steps, hash) for every line of the table at path.

    Raises ValueError naming the file and line for a malformed or repeated line.
    """
    table: dict[tuple[str, str], tuple[int, str]] = {}
    for number, text in enumerate(path.read_text(encoding="utf-8").splitlines(), start=1):
        match = _LINE.fullmatch(text)
        if match is None:
            raise ValueError(f"{path}:{number}: not a table line: {text!r}")
        tier, integrator, steps, digest = match.groups()
        if (tier, integrator) in table:
            raise ValueError(f"{path}:{number}: {tier} {integrator} is listed twice")
        table[(tier, integrator)] = (int(steps), digest)
    return table


def _maths_mode() -> str:
    """The maths mode the installed package was built in, as its run manifest names it.

    A runner that means to test one mode says so in TARSK_TEST_MATHS (libc or
    portable); a package built in the other mode is then an error, not a
    silent switch of the table the suite pins.
    """
    mode = tarsk.Simulation().manifest().maths_mode
    expected = os.environ.get("TARSK_TEST_MATHS")
    if expected is not None and expected != mode:
        raise RuntimeError(f"TARSK_TEST_MATHS={expected} but the installed package was built "
                           f"in the {mode} maths mode")
    return mode


MATHS_MODE = _maths_mode()
PUBLISHED = read_conformance_table(GOLDEN_DIR / f"conformance-{MATHS_MODE}.txt")


def published_hash(tier: str, integrator: str) -> str:
    """The published hash of a tier and integrator, by their printed names."""
    return PUBLISHED[(tier, integrator)][1]


def published_line(tier: str, integrator: str) -> str:
    """The table line of a tier and integrator, as the tool prints it."""
    steps, digest = PUBLISHED[(tier, integrator)]
    return f"{tier} {integrator} {steps} {digest}"
