"""A bundle's index, SHA256SUMS: the SHA-256 of every other file, as ``sha256sum -c`` reads it."""

from __future__ import annotations

import os
import re
from pathlib import Path

from .bundle_files import COMMANDS, INDEX, MANIFEST, RUN_FILE, read_text, scan, sha256
from .errors import BundleError

#: Files every bundle holds.
REQUIRED = (RUN_FILE, COMMANDS, MANIFEST)


def write_index(bundle: Path) -> None:
    """Write SHA256SUMS listing every other file of ``bundle``, sorted by path."""
    lines = [f"{sha256(bundle / rel)}  {rel}\n" for rel in sorted(scan(bundle)) if rel != INDEX]
    (bundle / INDEX).write_text("".join(lines), encoding="utf-8", newline="\n")


def parse_index(index: Path) -> dict[str, str]:
    """The SHA-256 of every file SHA256SUMS lists, by relative path.

    Raises BundleError for an index that is missing, unreadable or has a
    line that is not ``<sha256>  <file>`` with a relative path of its own.
    """
    text = read_text(index)
    listed: dict[str, str] = {}
    for n, line in enumerate(text.splitlines(), start=1):
        m = re.fullmatch(r"([0-9a-f]{64}) [ *](.+)", line)
        if m is None:
            raise BundleError(index, f"line {n}", f"line {n} is not '<sha256>  <file>'", where="")
        digest, rel = m.group(1), m.group(2)
        parts = Path(rel).parts
        if Path(rel).is_absolute() or ".." in parts or rel in listed:
            raise BundleError(index, f"line {n}", f"bad or repeated path {rel!r}")
        listed[rel] = digest
    return listed


def check_index(bundle: str | os.PathLike[str]) -> list[str]:
    """Check every file of a bundle against its SHA256SUMS; return the listed paths.

    Raises BundleError naming the first file that is a link or a special
    file, not part of a bundle, too large, missing, changed, not listed or
    listed badly (see ``tarsk.runs.bundle_files.scan``).
    """
    root = Path(bundle)
    files = scan(root)
    if INDEX not in files:
        raise BundleError(root / INDEX, None,
                          "missing: a bundle lists its files with their SHA-256 here")
    listed = parse_index(root / INDEX)
    for rel, digest in listed.items():
        if rel not in files:
            raise BundleError(root / rel, None, f"missing (listed in {INDEX})")
        if sha256(root / rel) != digest:
            raise BundleError(root / rel, None, f"changed: its SHA-256 does not match {INDEX}")
    for rel in sorted(files):
        if rel != INDEX and rel not in listed:
            raise BundleError(root / rel, None, f"not listed in {INDEX}")
    for required in REQUIRED:
        if required not in listed:
            raise BundleError(root / required, None, "missing: every bundle has one")
    return sorted(listed)


def holds_only_a_bundle(directory: Path) -> str | None:
    """None if every file in ``directory`` is one its SHA256SUMS lists; else why not.

    Nothing is hashed: this says what a directory claims to be, so that
    replacing it can only remove a bundle's files, never a folder of
    documents that happens to be in the way.
    """
    if not (directory / INDEX).is_file():
        return f"it has no {INDEX}, so it is not a bundle"
    try:
        files = scan(directory)
    except BundleError as exc:
        return _after_file(exc) if exc.file == os.fspath(directory) else str(exc)
    try:
        listed = parse_index(directory / INDEX)
    except BundleError as exc:
        return f"its {INDEX} is not a bundle's index ({_after_file(exc)})"
    for rel in sorted(files):
        if rel != INDEX and rel not in listed:
            return f"{rel} is not listed in its {INDEX}"
    missing = [r for r in REQUIRED if r not in listed]
    if missing:
        return f"its {INDEX} does not list {missing[0]}"
    return None


def _after_file(exc: BundleError) -> str:
    """The message of ``exc`` without the file it names: the key (if any) and the problem."""
    return str(exc).removeprefix(f"{exc.file}: ")
