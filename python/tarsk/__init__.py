"""Deterministic vehicle dynamics for 1/10-scale battery-electric racing cars.

This package is what users import. It re-exports the extension module
``tarsk._tarsk`` (models, tyres, simulations, manifests and hashes) and adds
car files and presets (``tarsk.load_car()``, ``tarsk.cars``), recording
(``tarsk.Recorder``), run files, bundles and their verification
(``tarsk.runs``), plots (``tarsk.plot_run``), replay videos
(``tarsk.replay``) and the ``tarsk`` command line (``python -m tarsk``).

Only the extension module is loaded by ``import tarsk``; every other name
and subpackage (``tarsk.batch``, ``tarsk.envs``, ``tarsk.plot``, ...) is
imported the first time it is used, so the command line and scripts that
need neither pandas nor matplotlib start quickly.
"""

from __future__ import annotations

import importlib
from typing import TYPE_CHECKING, Any

from ._tarsk import (
    AgentManifest,
    AgentSpec,
    CombinedForce,
    ConformanceSpec,
    Differential,
    DriveInput,
    DriveLayout,
    Integrator,
    MfLite,
    Provenance,
    Rng,
    RunManifest,
    Simulation,
    SimulationConfig,
    StepDiagnostics,
    StepSteerSpec,
    Tier,
    TrajectoryHash,
    TyreCoefficients,
    Vec3,
    VehicleModel,
    VehicleParams,
    VehicleState,
    __version__,
    core_version,
    cornering_stiffness_at_load,
    derive_seed,
    friction_ellipse,
    hash_text,
    hold_speed,
    make_conformance_run,
    make_mf_lite,
    mf_lite_fy,
    peak_lateral_force,
    peak_longitudinal_force,
    step_steer,
)
from ._pickle import register as _register_pickling

# Cars, tracks and race configurations pickle and compare by value (see tarsk._pickle).
_register_pickling()

if TYPE_CHECKING:
    from ._errors import FileKeyError
    from ._native import LapTimer, Projection, RangeSensor, RangeSensorSpec
    from .batch.job import Job
    from .batch.running import run_many
    from .controller import ProcessPolicy
    from .cars import list_cars, load_car, save_car
    from .plot import plot_run
    from .render.replay_video import replay
    from .recording import Recorder
    from .runs import load_run
    from .track import Track, list_tracks

#: The package's own names, each with the module it is imported from on first use.
_LAZY = {
    "FileKeyError": "_errors",
    "Job": "batch",
    "ProcessPolicy": "controller",
    "run_many": "batch",
    "list_cars": "cars",
    "load_car": "cars",
    "save_car": "cars",
    "plot_run": "plot",
    "replay": "render.replay_video",
    "Recorder": "recording",
    "load_run": "runs",
    "LapTimer": "_native",
    "Projection": "_native",
    "RangeSensor": "_native",
    "RangeSensorSpec": "_native",
    "Track": "track",
    "list_tracks": "track",
}

#: Subpackages and modules reachable as attributes (``tarsk.runs.load_run``)
#: without importing them first.
_SUBMODULES = ("batch", "cars", "controller", "envs", "plot", "recording", "render", "runs", "track", "_native")


def __getattr__(name: str) -> Any:
    if name in _LAZY:
        value = getattr(importlib.import_module(f".{_LAZY[name]}", __name__), name)
        globals()[name] = value  # later lookups are plain attribute reads
        return value
    if name in _SUBMODULES:
        return importlib.import_module(f".{name}", __name__)
    raise AttributeError(f"module 'tarsk' has no attribute {name!r}")


def __dir__() -> list[str]:
    return sorted(set(globals()) | set(_LAZY) | set(_SUBMODULES))


__all__ = [
    "FileKeyError",
    "Job",
    "ProcessPolicy",
    "Recorder",
    "AgentManifest",
    "AgentSpec",
    "CombinedForce",
    "ConformanceSpec",
    "Differential",
    "DriveInput",
    "DriveLayout",
    "Integrator",
    "LapTimer",
    "MfLite",
    "Projection",
    "Provenance",
    "RangeSensor",
    "RangeSensorSpec",
    "Rng",
    "RunManifest",
    "Simulation",
    "SimulationConfig",
    "StepDiagnostics",
    "StepSteerSpec",
    "Tier",
    "Track",
    "TrajectoryHash",
    "TyreCoefficients",
    "Vec3",
    "VehicleModel",
    "VehicleParams",
    "VehicleState",
    "__version__",
    "core_version",
    "cornering_stiffness_at_load",
    "derive_seed",
    "friction_ellipse",
    "hash_text",
    "hold_speed",
    "list_cars",
    "load_run",
    "load_car",
    "list_tracks",
    "make_conformance_run",
    "make_mf_lite",
    "mf_lite_fy",
    "peak_lateral_force",
    "peak_longitudinal_force",
    "plot_run",
    "replay",
    "run_many",
    "save_car",
    "step_steer",
]
