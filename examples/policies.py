"""Example policies for run files (see examples/conformance-run.toml).

A policy is a callable ``(state, t, rng) -> tarsk.DriveInput`` that depends
only on those three, so the run replays. A run file names it as
``"policies:weave"`` with ``run.python_path = ["."]`` (directories relative
to the run file), or names a factory with ``params`` to build one.
"""

from __future__ import annotations

import math
from collections.abc import Callable

import tarsk

Policy = Callable[[tarsk.VehicleState, float, tarsk.Rng], tarsk.DriveInput]


def weaver(amplitude: float = 0.08, period: float = 1.5, target_speed: float = 3.0,
           gain: float = 4.0) -> Policy:
    """A slalom: sinusoidal steer of ``amplitude`` [rad] and ``period`` [s] at a held speed [m/s]."""

    def weave(state: tarsk.VehicleState, t: float, rng: tarsk.Rng) -> tarsk.DriveInput:
        steer = amplitude * math.sin((2.0 * math.pi / period) * t)
        return tarsk.DriveInput(steer, tarsk.hold_speed(state, target_speed, gain))

    return weave


def weave(state: tarsk.VehicleState, t: float, rng: tarsk.Rng) -> tarsk.DriveInput:
    """The default slalom of ``weaver()``."""
    return _DEFAULT(state, t, rng)


_DEFAULT = weaver()
