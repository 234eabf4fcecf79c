"""A run manifest's configuration digest worked out from its members, for any build's facts.

The digest covers the run (core and schema versions, dt, integrator, master
seed, each agent's name, tier, params digest and seed) and the build facts
(compiler, flags, build type, system, git revision, C library, and a maths
mode other than the default ``libc``). Verifying a
bundle on another build recomputes it with the bundle's build facts and this
replay's run members: equal to the bundle's digest, the run is the same, and
the differing build facts are reported, not counted as a difference.
"""

from __future__ import annotations

import struct
from collections.abc import Mapping
from typing import Any

_PRIME = 0x100000001B3
_BASIS = 0xCBF29CE484222325
_MASK = (1 << 64) - 1

#: The build facts the digest covers, in the order it feeds them.
BUILD_FACTS = ("compiler_id", "compiler_version", "cxx_flags", "build_type", "system_name",
               "system_processor", "git_sha", "libc_id", "libc_version")


def _fnv(h: int, data: bytes) -> int:
    for b in data:
        h = ((h ^ b) * _PRIME) & _MASK
    return h


def _text(value: Any) -> bytes:
    if not isinstance(value, str):
        raise ValueError(f"{value!r} is not a string")
    return value.encode("utf-8").split(b"\0", 1)[0]


def _double(value: Any) -> bytes:
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"{value!r} is not a number")
    v = float(value)
    return struct.pack("<d", 0.0 if v == 0.0 else v)


def _u64(value: Any) -> bytes:
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= _MASK:
        raise ValueError(f"{value!r} is not an unsigned 64-bit integer")
    return struct.pack("<Q", value)


def configuration_digest(manifest: Mapping[str, Any]) -> str:
    """The configuration digest of a run manifest (as parsed JSON), from its own members: 16
    lowercase hex digits. ValueError when a member it covers is missing or of the wrong type."""
    try:
        run, build = manifest["run"], manifest["build"]
        parts = [_text(manifest["tarsk_core_version"]), _text(manifest["schema_version"]),
                 _double(run["dt"]), _text(run["integrator"]), _u64(run["master_seed"])]
        for agent in manifest["agents"]:
            parts += [_text(agent["name"]), _text(agent["tier"]), _text(agent["params_digest"]),
                      _u64(agent["seed"])]
        parts += [_text(build[key]) for key in BUILD_FACTS]
        # The default maths mode adds nothing (the digests of builds that had no other mode).
        maths = manifest.get("maths", {})
        if not isinstance(maths, Mapping):
            raise ValueError("the manifest's maths member is not an object")
        mode = maths.get("mode", "")
        if mode not in ("", "libc"):
            parts.append(_text(mode))
    except (KeyError, TypeError) as exc:
        raise ValueError(f"the manifest has no {exc}") from None
    h = _BASIS
    for part in parts:
        h = _fnv(h, part)
    return f"{h:016x}"


def replay_digest(bundle: Mapping[str, Any], replay: Mapping[str, Any]) -> str:
    """The configuration digest a bundle's is compared with: the bundle's own when it is the one
    the bundle's build (its build facts, maths mode, core and schema versions) gives for the
    replay's run members, else the replay's (this build's) digest. So a bundle another build made
    of this run, or one whose build facts alone were edited, matches; any other digest differs."""
    own = str(replay["configuration_digest"])
    try:
        build = {key: bundle["build"][key] for key in BUILD_FACTS}
        mixed = {**replay, "build": build, "tarsk_core_version": bundle["tarsk_core_version"],
                 "schema_version": bundle["schema_version"], "maths": bundle.get("maths", {})}
        theirs = configuration_digest(mixed)
    except (KeyError, TypeError, ValueError):
        return own
    return theirs if bundle.get("configuration_digest") == theirs else own
