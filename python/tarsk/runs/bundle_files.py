"""Reading a bundle's files without trusting them.

A bundle may come from anyone. Before anything is read, ``scan`` walks the
whole directory without following links and refuses a symbolic link, a
device, a FIFO or a socket anywhere in it, a file that is not part of a
bundle's layout and a file larger than its kind may be. Files are then
opened without following links and read only up to their stated limit, and
``memory_cap`` bounds what the reading and replaying of one bundle may
allocate.
"""

from __future__ import annotations

import hashlib
import io
import os
import re
import stat
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from pathlib import Path

from .errors import BundleError

MIB = 2**20

RUN_FILE = "run.toml"
COMMANDS = "commands.bin"
MANIFEST = "manifest.json"
TRAJECTORY = "trajectory.parquet"
INDEX = "SHA256SUMS"
CARS = "cars"
CAR_FILE = "car.toml"

#: Most files a bundle directory may hold (a car directory per agent, and the run's files).
MAX_FILES = 100_000

#: The largest text file of a bundle (run file, manifest, index, race results) [bytes].
MAX_TEXT_BYTES = 16 * MIB
#: The largest car file [bytes] (a car file is about 10 KB).
MAX_CAR_BYTES = 1 * MIB
#: The largest track file [bytes].
MAX_TRACK_BYTES = 64 * MIB
#: No limit here: the size is checked against the command log's header or the run.
UNBOUNDED = -1

# What a bundle holds (see tarsk.runs.bundle), with the largest size of each.
_LAYOUT: tuple[tuple[str, int], ...] = (
    (r"run\.toml", MAX_TEXT_BYTES),
    (r"manifest\.json", MAX_TEXT_BYTES),
    (r"SHA256SUMS", MAX_TEXT_BYTES),
    (r"results\.json", MAX_TEXT_BYTES),
    (r"controllers\.json", MAX_TEXT_BYTES),
    (r"track\.csv", MAX_TRACK_BYTES),
    (r"commands\.bin", UNBOUNDED),
    (r"trajectory\.parquet", UNBOUNDED),
    (r"cars/[^/]+/car\.toml", MAX_CAR_BYTES),
)


def size_limit(rel: str) -> int | None:
    """The largest size a bundle file at ``rel`` may have; None if no bundle has such a file."""
    for pattern, limit in _LAYOUT:
        if re.fullmatch(pattern, rel):
            return limit
    return None


def _kind(mode: int) -> str:
    if stat.S_ISLNK(mode):
        return "a symbolic link"
    if stat.S_ISFIFO(mode):
        return "a FIFO"
    if stat.S_ISSOCK(mode):
        return "a socket"
    if stat.S_ISCHR(mode) or stat.S_ISBLK(mode):
        return "a device"
    return "not a regular file"


def scan(root: Path) -> dict[str, int]:
    """Every file of the bundle at ``root`` by its relative path, with its size.

    ``root`` may be a link to the bundle; no link inside it is followed.
    Raises BundleError for a root that is not a directory, and naming the
    first entry that is a link or a special file, is not part of a bundle,
    or is larger than such a file may be.
    """
    try:
        top = os.stat(root)  # the directory named may be a link; nothing inside it may
    except OSError as exc:
        raise BundleError(root, None, f"cannot be read: {exc.strerror or exc}") from None
    if not stat.S_ISDIR(top.st_mode):
        raise BundleError(root, None, "not a directory (a bundle is a directory)")
    files: dict[str, int] = {}
    pending = [""]
    while pending:
        rel_dir = pending.pop()
        try:
            entries = sorted(os.scandir(root / rel_dir), key=lambda e: e.name)
        except OSError as exc:
            raise BundleError(root / rel_dir, None,
                              f"cannot be read: {exc.strerror or exc}") from None
        for entry in entries:
            rel = f"{rel_dir}/{entry.name}" if rel_dir else entry.name
            st = entry.stat(follow_symlinks=False)
            if stat.S_ISDIR(st.st_mode):
                pending.append(rel)
                continue
            if not stat.S_ISREG(st.st_mode):
                raise BundleError(root / rel, None, f"{_kind(st.st_mode)}; a bundle holds only "
                                                    "regular files and directories")
            limit = size_limit(rel)
            if limit is None:
                raise BundleError(root / rel, None, "not part of a bundle (a bundle holds its "
                                                    "run file, cars, command log, manifest, "
                                                    "recording, track, results, controllers and "
                                                    "SHA256SUMS only)")
            if limit != UNBOUNDED and st.st_size > limit:
                raise BundleError(root / rel, None, f"{st.st_size} bytes, more than the {limit} "
                                                    "bytes such a file may have")
            files[rel] = st.st_size
            if len(files) > MAX_FILES:
                raise BundleError(root, None, f"more than {MAX_FILES} files")
    return files


def open_file(file: Path) -> io.BufferedReader:
    """``file`` opened for reading, refusing a link or anything but a regular file."""
    flags = os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC
    try:
        fd = os.open(file, flags)
    except FileNotFoundError:
        raise BundleError(file, None, "missing") from None
    except OSError as exc:
        raise BundleError(file, None, f"cannot be read: {exc.strerror or exc}") from None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        mode = os.fstat(fd).st_mode
        os.close(fd)
        raise BundleError(file, None, f"{_kind(mode)}, not a regular file")
    os.set_blocking(fd, True)
    return os.fdopen(fd, "rb")


def read_bytes(file: Path, limit: int) -> bytes:
    """The bytes of a regular file; BundleError if it has more than ``limit``."""
    with open_file(file) as f:
        data = f.read(limit + 1)
    if len(data) > limit:
        raise BundleError(file, None, f"larger than the {limit} bytes such a file may have")
    return data


def read_text(file: Path, limit: int = MAX_TEXT_BYTES) -> str:
    """The UTF-8 text of a regular file of at most ``limit`` bytes."""
    try:
        return read_bytes(file, limit).decode("utf-8")
    except UnicodeDecodeError as exc:
        raise BundleError(file, None, f"not UTF-8 text: {exc}") from None


def sha256(file: Path) -> str:
    """The SHA-256 of a regular file, as lowercase hex."""
    with open_file(file) as f:
        return hashlib.file_digest(f, "sha256").hexdigest()


def _data_bytes() -> int | None:
    try:
        with open("/proc/self/status", encoding="ascii") as status:
            for line in status:
                if line.startswith("VmData:"):
                    return int(line.split()[1]) * 1024
    except OSError:
        return None
    return None


@contextmanager
def memory_cap(limit: int | None) -> Iterator[None]:
    """Let the process allocate at most ``limit`` more bytes while the block runs.

    An allocation beyond it fails with MemoryError (numpy, pyarrow and the
    native recorder all raise it). Where the system cannot bound a
    process's data (no ``resource`` module or no ``/proc``), only the
    estimates checked before reading bound what is read.
    """
    used = _data_bytes()
    if limit is None or used is None or sys.platform == "win32":
        yield
        return
    import resource

    old = resource.getrlimit(resource.RLIMIT_DATA)
    cap = used + limit
    if any(bound != resource.RLIM_INFINITY and bound <= cap for bound in old):
        yield  # already as tight, or not ours to raise
        return
    resource.setrlimit(resource.RLIMIT_DATA, (cap, old[1]))
    try:
        yield
    finally:
        resource.setrlimit(resource.RLIMIT_DATA, old)


def check_outside(root: Path, command: str) -> None:
    """Raise BundleError when the working directory is ``root`` or inside it.

    Python imports modules from the working directory and matplotlib reads
    its ``matplotlibrc``: run from inside a bundle, a ``numpy.py`` or a
    ``matplotlibrc`` shipped in it would be used.
    """
    here = Path.cwd().resolve()
    bundle = root.resolve()
    if here == bundle or bundle in here.parents:
        raise BundleError(root, None, f"the working directory is inside the bundle; run "
                                      f"{command} from outside it (Python and matplotlib read "
                                      "files from the working directory, and a bundle's files "
                                      "must not be used as code or settings)")
