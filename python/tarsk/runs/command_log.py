"""The command log file: every agent's command of every step, exact.

Layout (all little-endian):

    offset size  field
    0      8     magic b"TARSKCMD"
    8      4     format version, uint32 (1)
    12     4     header size in bytes, uint32 (48)
    16     8     agent count, uint64
    24     8     step count, uint64
    32     8     dt [s], IEEE 754 binary64
    40     4     values per command, uint32 (2: steer_cmd [rad], accel_cmd [m/s^2])
    44     4     reserved, zero
    48     ...   step-major, then agent, then value: binary64 each

The file is exactly 48 + steps * agents * 2 * 8 bytes long.
"""

from __future__ import annotations

import os
import struct
from dataclasses import dataclass
from pathlib import Path

import numpy as np
import numpy.typing as npt

from .bundle_files import open_file
from .errors import BundleError

MAGIC = b"TARSKCMD"
VERSION = 1
_HEADER = struct.Struct("<8sIIQQdII")
HEADER_SIZE = _HEADER.size
VALUES = 2


@dataclass
class CommandLog:
    """A read command log."""

    dt: float
    commands: npt.NDArray[np.float64]  #: (steps, agents, 2)

    @property
    def steps(self) -> int:
        """Steps logged."""
        return int(self.commands.shape[0])

    @property
    def agents(self) -> int:
        """Agents per step."""
        return int(self.commands.shape[1])


def encode(commands: npt.NDArray[np.float64], dt: float) -> bytes:
    """The bytes of a command log of ``commands`` (steps, agents, 2)."""
    if commands.ndim != 3 or commands.shape[2] != VALUES:
        raise ValueError("commands must have shape (steps, agents, 2)")
    steps, agents, _ = commands.shape
    header = _HEADER.pack(MAGIC, VERSION, HEADER_SIZE, agents, steps, dt, VALUES, 0)
    return header + np.ascontiguousarray(commands, dtype="<f8").tobytes()


def write(path: str | os.PathLike[str], commands: npt.NDArray[np.float64], dt: float) -> None:
    """Write a command log file."""
    Path(path).write_bytes(encode(commands, dt))


def read_shape(path: str | os.PathLike[str]) -> tuple[int, int]:
    """The steps and agents a command log holds, from its header and its size alone."""
    file = Path(path)
    with open_file(file) as f:
        header = f.read(HEADER_SIZE)
        size = os.fstat(f.fileno()).st_size
    _, agents, steps = _check_header(file, header, size)
    return steps, agents


def _check_header(file: Path, header: bytes, size: int) -> tuple[float, int, int]:
    """dt, agents and steps of a log whose file has ``size`` bytes."""
    if len(header) < HEADER_SIZE:
        raise BundleError(file, None, f"truncated: {len(header)} bytes, shorter than the "
                                      f"{HEADER_SIZE}-byte header of a command log")
    magic, version, header_size, agents, steps, dt, values, _ = _HEADER.unpack_from(header)
    if magic != MAGIC:
        raise BundleError(file, "magic", "not a tarsk command log (bad magic)", where="")
    if version != VERSION:
        raise BundleError(file, "format version", f"command log format version {version} is "
                                                  f"not one this tarsk reads ({VERSION})", where="")
    if header_size != HEADER_SIZE or values != VALUES:
        key = "header size" if header_size != HEADER_SIZE else "values per command"
        raise BundleError(file, key, f"bad header (size {header_size}, {values} values per "
                                     "command)", where="")
    expected = HEADER_SIZE + steps * agents * VALUES * 8
    if size != expected:
        what = "truncated" if size < expected else "too long"
        raise BundleError(file, None, f"{what}: the header promises {steps} steps of {agents} "
                                      f"agents ({expected} bytes), the file has {size} bytes")
    return dt, agents, steps


def read(path: str | os.PathLike[str]) -> CommandLog:
    """Read a command log file. Raises BundleError naming the file on any defect.

    The header and the file's size are checked before the body is read: a
    log is read whole, never in part, and never beyond the size it states.
    """
    file = Path(path)
    with open_file(file) as f:
        header = f.read(HEADER_SIZE)
        dt, agents, steps = _check_header(file, header, os.fstat(f.fileno()).st_size)
        body = f.read(steps * agents * VALUES * 8)
    if len(body) != steps * agents * VALUES * 8:
        raise BundleError(file, None, "changed while it was read")
    commands = np.frombuffer(body, dtype="<f8").astype(np.float64)
    return CommandLog(dt=dt, commands=commands.reshape(steps, agents, VALUES))
