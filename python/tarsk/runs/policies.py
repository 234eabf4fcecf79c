"""Policies a run file can name: built-in manoeuvres, and Python callables by import path."""

from __future__ import annotations

import importlib
import sys
from collections.abc import Callable, Sequence
from dataclasses import dataclass
from typing import Any

from .._tarsk import DriveInput, Rng, StepSteerSpec, VehicleState, step_steer

PolicyFn = Callable[[VehicleState, float, Rng], DriveInput]


@dataclass(frozen=True)
class Manoeuvre:
    """A built-in manoeuvre: its parameters with their defaults, and its maker."""

    parameters: dict[str, float]
    make: Callable[[dict[str, float]], PolicyFn]
    doc: str


def _step_steer(p: dict[str, float]) -> PolicyFn:
    spec = StepSteerSpec()
    spec.target_speed = p["target_speed"]
    spec.steer = p["steer"]
    spec.t_step = p["t_step"]
    spec.speed_gain = p["speed_gain"]
    return step_steer(spec)


def _hold_speed(p: dict[str, float]) -> PolicyFn:
    # A step steer whose step is at t = 0 holds the steer from the start:
    # exactly tarsk.hold_speed on the accelerator, natively.
    return _step_steer({"target_speed": p["target_speed"], "steer": p["steer"],
                        "t_step": 0.0, "speed_gain": p["speed_gain"]})


_STEP = StepSteerSpec()

#: The built-in manoeuvres by name. All are native: no Python call per step.
MANOEUVRES: dict[str, Manoeuvre] = {
    "step_steer": Manoeuvre(
        {"target_speed": _STEP.target_speed, "steer": _STEP.steer, "t_step": _STEP.t_step,
         "speed_gain": _STEP.speed_gain},
        _step_steer,
        "straight run-up holding target_speed [m/s] (gain speed_gain [1/s]), then steer [rad] "
        "held from t_step [s] on (tarsk.step_steer)",
    ),
    "hold_speed": Manoeuvre(
        {"target_speed": _STEP.target_speed, "steer": 0.0, "speed_gain": _STEP.speed_gain},
        _hold_speed,
        "constant steer [rad] from the start, accelerator holding target_speed [m/s] with gain "
        "speed_gain [1/s] (tarsk.hold_speed)",
    ),
}


def make_manoeuvre(name: str, params: dict[str, float]) -> PolicyFn:
    """The native policy of a built-in manoeuvre; parameters not given take their defaults."""
    m = MANOEUVRES[name]
    return m.make({**m.parameters, **params})


def import_callable(target: str, python_path: Sequence[str] = ()) -> Any:
    """The object ``"package.module:attr.attr"`` names, importing with ``python_path`` searched first.

    Raises ImportError or AttributeError with the target in the message.
    """
    module_name, _, attr_path = target.partition(":")
    if not module_name or not attr_path:
        raise ImportError(f"{target!r} is not of the form 'package.module:callable'")
    added = [p for p in python_path if p not in sys.path]
    sys.path[:0] = added
    try:
        module = importlib.import_module(module_name)
    finally:
        for p in added:
            sys.path.remove(p)
    obj: Any = module
    for part in attr_path.split("."):
        obj = getattr(obj, part)
    return obj
