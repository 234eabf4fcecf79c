"""Deterministic vehicle dynamics for 1/10-scale battery-electric racing cars.

This package is what users import. It re-exports the extension module
``tarsk._tarsk`` (models, tyres, simulations, manifests and hashes) and adds
car files and presets (``tarsk.load_car()``, ``tarsk.cars``), recording
(``tarsk.Recorder``), run files, bundles and their verification
(``tarsk.runs``), plots (``tarsk.plot_run``) and the ``tarsk`` command line
(``python -m tarsk``).
"""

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
from .batch import Job, run_many
from .cars import list_cars, load_car, save_car
from .plot import plot_run
from .recording import Recorder
from .runs import load_run
from ._native import LapTimer, Projection, RangeSensor, RangeSensorSpec
from .track import Track, list_tracks

__all__ = [
    "Job",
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
    "run_many",
    "save_car",
    "step_steer",
]
