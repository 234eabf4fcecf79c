"""Every docstring the module promises, word for word.

Functions and methods carry pybind11's signature line first; attributes and
classes carry the text alone. An entry of None means "no text of its own".
"""

from __future__ import annotations

from typing import Any

import pytest

import tarsk
from conftest import doc_text

NO_EFFECT = " No effect below L2."

CLASSES: dict[str, str | None] = {
    "Vec3": "Three doubles. ISO 8855: x forward, y left, z up.",
    "VehicleState": "One state for every tier, so a controller moves between tiers unchanged. "
                    "Trivially copyable.",
    "DriveInput": "Commanded, pre-actuator. What was asked for, not what the car achieved.",
    "StepDiagnostics": "Optional per-step diagnostics (CORE-12): why the car did what it did."
                       "\n\nQuantities a tier cannot represent are NaN, never zero. A plot of L0 "
                       "slip angles is empty, which is the correct answer to the question.",
    "TyreCoefficients": None,
    "VehicleParams": "The plain struct through which every parameter enters the core.\n\nSI "
                     "units, ISO 8855 signs. Fields a given tier cannot represent have no effect "
                     "on it, which is the specified behaviour and not an omission: at L0 and L1, "
                     "changing h_cog changes nothing.\n\nUse tarsk.load_car() to build one from "
                     "a car directory.",
    "VehicleModel": "One interface for every tier. step is const and allocates nothing.",
    "MfLite": "A built MF-lite tyre: the coefficients with the stiffness factor B derived and "
              "the reference load fixed.\n\nBuild one with tarsk.make_mf_lite(); B is never "
              "taken from a file.",
    "CombinedForce": "A tyre force pair after the friction budget has been spent.",
    "Rng": "SplitMix64. Written out rather than taken from <random> because the standard "
           "library's distributions are not specified to agree across implementations, which "
           "would break the determinism claim.",
    "AgentManifest": None,
    "RunManifest": "SIM-06. What was simulated and what it was simulated with. Its hash is what "
                   "two parties compare when they disagree about a result.",
    "SimulationConfig": None,
    "AgentSpec": None,
    "Simulation": "N agents, one fixed step, in lockstep. Every policy sees the world as it was "
                  "at the start of the step, so a result cannot depend on the order agents were "
                  "added in.",
    "StepSteerSpec": None,
    "ConformanceSpec": None,
    "TrajectoryHash": "FNV-1a 64 over the bit patterns of the state doubles. Chosen for being "
                      "trivial to reimplement correctly elsewhere, since every binding must agree "
                      "with it digit for digit. Not cryptographic and not used as such: it "
                      "detects divergence, it does not resist forgery.",
}

ATTRIBUTES: dict[str, str | None] = {
    "Vec3.x": None,
    "VehicleState.pos": "world position of the CoG [m]",
    "VehicleState.yaw": "heading, positive counter-clockwise [rad]",
    "VehicleState.pitch": "L3 only [rad]",
    "VehicleState.roll": "L3 only [rad]",
    "VehicleState.vel_body": "body-frame velocity: x forward, y left [m/s]",
    "VehicleState.rates": "body roll, pitch and yaw rate [rad/s]",
    "VehicleState.steer": "ACHIEVED road wheel angle [rad]",
    "VehicleState.steer_rate": "L2 on [rad/s]",
    "VehicleState.soc": "fraction in [0, 1]",
    "VehicleState.pack_v": "[V]",
    "VehicleState.omega_w": "wheel speeds, L2 on",
    "VehicleState.Fz": "vertical tyre loads, L2 on [N]",
    "VehicleState.alpha_lag": "lagged slip angle per wheel, L2 on [rad]",
    "VehicleState.yaw_rate": "[rad/s]",
    "VehicleState.vx": "[m/s]",
    "VehicleState.vy": "[m/s]",
    "DriveInput.steer_cmd": "road wheel angle, positive left [rad]",
    "DriveInput.accel_cmd": "longitudinal acceleration demand [m/s^2]",
    "StepDiagnostics.alpha": "per-wheel slip angle [rad]",
    "StepDiagnostics.kappa": "per-wheel slip ratio [-]",
    "StepDiagnostics.fx": "[N]",
    "StepDiagnostics.fy": "[N]",
    "StepDiagnostics.fz": "[N]",
    "StepDiagnostics.tyre_saturated": None,
    "StepDiagnostics.alpha_front": "[rad]",
    "StepDiagnostics.alpha_rear": "[rad]",
    "StepDiagnostics.fy_front": "[N]",
    "StepDiagnostics.fy_rear": "[N]",
    "StepDiagnostics.fz_front": "[N]",
    "StepDiagnostics.fz_rear": "[N]",
    "StepDiagnostics.ax": "specific force [m/s^2]",
    "StepDiagnostics.ay": "specific force [m/s^2]",
    "StepDiagnostics.load_transfer_long": "[N]. NaN below L2, which cannot transfer load.",
    "StepDiagnostics.load_transfer_lat": "[N]. NaN below L2.",
    "StepDiagnostics.drive_torque": "total wheel torque the ESC delivered, after the curve, "
                                    "current and regen limits [N m]. Negative when braking. NaN "
                                    "below L2, which has no ESC.",
    "StepDiagnostics.pack_current": "battery terminal current [A], positive discharging, "
                                    "negative charging under regen. NaN below L2.",
    "StepDiagnostics.steer_saturated": None,
    "StepDiagnostics.accel_saturated": None,
    "StepDiagnostics.speed_saturated": None,
    "StepDiagnostics.esc_saturated": "torque demand clipped by the ESC curve, current limit or "
                                     "regen limit. Always False below L2.",
    "StepDiagnostics.tier": "which tier produced these numbers, so a plot cannot be mislabelled",
    "TyreCoefficients.mu_y0": "peak lateral friction at the nominal load [-]",
    "TyreCoefficients.mu_x0": "peak longitudinal friction at the nominal load [-]",
    "TyreCoefficients.k_mu": "load sensitivity exponent, positive [-]",
    "TyreCoefficients.relax_length": "relaxation length [m]",
    "TyreCoefficients.shape_c": "Magic Formula shape factor C, above 1 [-]",
    "TyreCoefficients.curvature_e": "Magic Formula curvature factor E, at most 1 [-]",
    "VehicleParams.mass": "total mass [kg]",
    "VehicleParams.izz": "yaw inertia [kg m^2]",
    "VehicleParams.ixx": "roll inertia, L3 [kg m^2]",
    "VehicleParams.iyy": "pitch inertia, L3 [kg m^2]",
    "VehicleParams.lf": "CoG to front axle [m]",
    "VehicleParams.lr": "CoG to rear axle [m]",
    "VehicleParams.track_front": "[m]",
    "VehicleParams.track_rear": "[m]",
    "VehicleParams.h_cog": "CoG height [m]." + NO_EFFECT,
    "VehicleParams.wheel_radius": "[m]",
    "VehicleParams.c_alpha_f": "front AXLE cornering stiffness, positive [N/rad]",
    "VehicleParams.c_alpha_r": "rear AXLE cornering stiffness, positive [N/rad]",
    "VehicleParams.mu_clip": "peak friction used to clip L1's linear tyre [-]",
    "VehicleParams.tyre_front": "front MF-lite coefficients." + NO_EFFECT,
    "VehicleParams.tyre_rear": "rear MF-lite coefficients." + NO_EFFECT,
    "VehicleParams.c_kappa": "longitudinal slip stiffness per tyre, positive [N per unit slip]."
                             + NO_EFFECT,
    "VehicleParams.accel_max": "command bound [m/s^2]. From L2 the ESC curve decides what is "
                               "delivered.",
    "VehicleParams.decel_max": "command bound, positive magnitude [m/s^2]. From L2 the regen "
                               "limit is usually the operative brake limit.",
    "VehicleParams.v_max": "[m/s]",
    "VehicleParams.layout": "driven axles." + NO_EFFECT,
    "VehicleParams.differential": "axle torque split." + NO_EFFECT,
    "VehicleParams.lsd_preload": "LSD locking preload torque across the axle [N m]. Consumed "
                                 "only when differential is Lsd.",
    "VehicleParams.torque_stall": "total wheel torque at zero wheel speed, full throttle, at "
                                  "pack_nominal_v, before the current limit [N m]." + NO_EFFECT,
    "VehicleParams.omega_free": "wheel speed at which drive torque reaches zero, at "
                                "pack_nominal_v [rad/s]." + NO_EFFECT,
    "VehicleParams.torque_per_amp": "wheel torque per ampere of motor current [N m/A]; what "
                                    "turns the current limits into torque caps." + NO_EFFECT,
    "VehicleParams.drive_efficiency": "wheel power over battery-terminal power, in (0, 1] [-]. "
                                      "Loses power in both directions." + NO_EFFECT,
    "VehicleParams.current_max": "ESC drive current limit [A]." + NO_EFFECT,
    "VehicleParams.regen_current_max": "regen current limit [A]; the only brake the model has."
                                       + NO_EFFECT,
    "VehicleParams.pack_nominal_v": "the voltage the ESC curve is stated at [V]." + NO_EFFECT,
    "VehicleParams.pack_v_full": "open-circuit voltage at soc 1 [V]." + NO_EFFECT,
    "VehicleParams.pack_v_empty": "open-circuit voltage at soc 0 [V]." + NO_EFFECT,
    "VehicleParams.pack_capacity_ah": "[A h]." + NO_EFFECT,
    "VehicleParams.pack_internal_resistance": "[ohm]; produces sag under load." + NO_EFFECT,
    "VehicleParams.steer_max": "road wheel travel, symmetric magnitude [rad]",
    "VehicleParams.steer_rate_max": "servo slew limit [rad/s]." + NO_EFFECT,
    "VehicleParams.steer_bandwidth": "servo second-order natural frequency [rad/s]." + NO_EFFECT,
    "VehicleParams.steer_damping": "servo damping ratio [-]; below 1 the servo overshoots."
                                   + NO_EFFECT,
    "VehicleParams.drag_coeff": "0.5 rho Cd A [kg/m]",
    "VehicleParams.roll_resist": "[-]",
    "VehicleParams.v_eps": "slip-angle speed floor [m/s]. Numerical, not physical.",
    "VehicleParams.provenance": None,
    "VehicleParams.wheelbase": "[m]",
    "MfLite.b": "stiffness factor, derived from cornering stiffness [-]",
    "MfLite.c": "shape factor [-]",
    "MfLite.e": "curvature factor [-]",
    "MfLite.mu_y0": "peak lateral friction at fz_nom [-]",
    "MfLite.mu_x0": "peak longitudinal friction at fz_nom [-]",
    "MfLite.k_mu": "load sensitivity exponent [-]",
    "MfLite.fz_nom": "the static per-tyre load the coefficients are stated at [N]",
    "CombinedForce.fx": "longitudinal, positive forward [N]",
    "CombinedForce.fy": "lateral, positive left, ISO 8855 [N]",
    "CombinedForce.saturated": "the demand exceeded the ellipse and was scaled back",
    "VehicleModel.tier": None,
    "VehicleModel.params": None,
    "RunManifest.libc_id": "The C library the run executed against, read at run time. The "
                           "trajectory hash tracks libm, so a run that differs here was never "
                           "entitled to agree.",
    "RunManifest.libc_version": "Version as the library reports it, e.g. '2.39'. Empty on "
                                "platforms that offer no runtime version.",
    "RunManifest.maths_mode": "Where the elementary functions (sin, pow, ...) come from: 'libc', "
                              "the C library's, whose bits can differ from one processor to "
                              "another, or 'portable', the package's own, the same bits on every "
                              "machine.",
    "RunManifest.cpu_features": "In libc mode, the processor features the C library's maths "
                                "dispatch reads, as '+name' (in use) or '-name' (absent or turned "
                                "off), e.g. '+fma +avx2 -fma4 +avx'. Empty in portable mode, where "
                                "none decides the bits.",
    "RunManifest.trajectory_hash": None,
    "AgentManifest.params_digest": None,
    "SimulationConfig.dt": "fixed step [s], default 1 kHz",
    "SimulationConfig.master_seed": None,
    "AgentSpec.params": None,
    "AgentSpec.policy": "callable(state, time, rng) -> DriveInput. Must be a pure function of "
                        "those three if the run is to replay.",
    "Simulation.time": "steps * dt, never an accumulated sum [s]",
    "Simulation.step_count": None,
    "StepSteerSpec.target_speed": "[m/s]",
    "StepSteerSpec.steer": "[rad]",
    "StepSteerSpec.t_step": "[s]",
    "StepSteerSpec.speed_gain": None,
    "ConformanceSpec.seed": None,
}

FUNCTIONS: dict[str, str | None] = {
    "Vec3.norm": None,
    "VehicleState.speed": "[m/s]",
    "VehicleState.sideslip": "body slip angle, positive when the velocity is to the left [rad]",
    "VehicleState.copy": "A snapshot. The type is trivially copyable, so this is a memcpy.",
    "VehicleState.__copy__": None,
    "VehicleParams.validate": "None if the parameters describe a possible object, otherwise the "
                              "reason. This is a physical sanity check, not schema validation: "
                              "competition legality is tarsk_schema's job.",
    "VehicleModel.create": "Raises ValueError if the tier is not implemented or the parameters "
                           "are physically impossible. An unimplemented tier is never silently "
                           "substituted.",
    "VehicleModel.step": "Advance state in place by dt. Passing diagnostics=None is the cheap "
                         "path and does not change the trajectory.",
    "make_mf_lite": "Build a tyre. c_alpha is the cornering stiffness of ONE tyre at fz_nom "
                    "[N/rad]; a VehicleParams axle value is twice this. fz_nom is the static "
                    "vertical load on that one tyre [N].\n\nThe stiffness factor B is derived "
                    "here and is never read from a parameter set, so MF-lite reproduces the "
                    "linear tyre exactly at small slip.",
    "mf_lite_fy": "Pure-slip lateral force [N] at slip angle alpha [rad] and vertical load fz "
                  "[N]. ISO 8855: a positive slip angle gives a negative lateral force.",
    "peak_lateral_force": "Peak lateral force magnitude [N] at a vertical load [N]. Falls short "
                          "of mu_y0 * fz above the nominal load, which is load sensitivity.",
    "peak_longitudinal_force": "Peak longitudinal force magnitude [N] at a vertical load [N].",
    "cornering_stiffness_at_load": "Cornering stiffness [N/rad] at a vertical load [N], "
                                   "positive: the slope of -Fy against alpha at the origin. The "
                                   "quantity a skidpad measures.",
    "friction_ellipse": "Spend one contact patch's budget on two demands. Returns the pair "
                        "scaled back onto the ellipse when the demand exceeds it, and unchanged "
                        "when it does not.",
    "Rng.next_u64": None,
    "derive_seed": "One agent's stream seed. Mixed rather than added, so adjacent agents do not "
                   "get correlated streams.",
    "RunManifest.configuration_digest": "Digest of the setup, excluding the result. Two runs "
                                        "whose digests agree should produce the same trajectory "
                                        "hash.",
    "RunManifest.to_json": None,
    "RunManifest.write": "False if the file could not be written; does not raise, so a run "
                         "that finished still reports its result.",
    "Simulation.add_agent": "Returns the agent's index. No upper bound on the count.",
    "Simulation.advance": "One step for every agent.",
    "Simulation.run": None,
    "Simulation.run_for": "Rounds to whole steps: a partial step would be a second step size.",
    "Simulation.reset": "Back to the initial states, clock, hashes and random streams. Does not "
                        "rebuild the models, so a reset run is the same run.",
    "Simulation.replay": "Re-run from a recorded input sequence, ignoring the policies. What a "
                         "leaderboard appeal does when the policies are gone.",
    "Simulation.state": None,
    "Simulation.trajectory_hash": None,
    "Simulation.input_log": "Flat, step-major: entry (step * agent_count + agent).",
    "step_steer": "The P0 exit-gate manoeuvre: straight run-up, then one steer step held to the "
                  "end.",
    "hold_speed": "Proportional speed hold on the body longitudinal component.",
    "make_conformance_run": "The canonical scenario behind the published reference hashes. Uses "
                            "the VehicleParams defaults, which are PROVISIONAL and describe no "
                            "measured car: it is a determinism check, not a physics claim.",
    "hash_text": None,
    "TrajectoryHash.update": None,
    "TrajectoryHash.hex": None,
}


def lookup(path: str) -> Any:
    obj: Any = tarsk
    for part in path.split("."):
        obj = vars(obj)[part] if isinstance(obj, type) else getattr(obj, part)
    return obj


@pytest.mark.parametrize(("path", "text"), list(CLASSES.items()))
def test_class_docstrings(path: str, text: str | None) -> None:
    assert lookup(path).__doc__ == text


@pytest.mark.parametrize(("path", "text"), list(ATTRIBUTES.items()))
def test_attribute_docstrings(path: str, text: str | None) -> None:
    prop = lookup(path)
    assert isinstance(prop, property)
    # pybind11 leaves an attribute without text with an empty docstring.
    assert prop.__doc__ == (text or "")


@pytest.mark.parametrize(("path", "text"), list(FUNCTIONS.items()))
def test_function_docstrings(path: str, text: str | None) -> None:
    fn = lookup(path)
    name = path.rsplit(".", 1)[-1]
    if isinstance(fn, staticmethod):
        fn = fn.__func__
    assert fn.__doc__.startswith(f"{name}(")
    if text is None:
        assert fn.__doc__.count("\n") == 1 and fn.__doc__.endswith("\n")
    else:
        assert doc_text(fn) == text


@pytest.mark.parametrize(
    ("path", "first_line"),
    [
        ("Rng.uniform", "uniform(*args, **kwargs)\nOverloaded function.\n\n"
                        "1. uniform(self: tarsk._tarsk.Rng) -> float\n\n[0, 1)\n\n"
                        "2. uniform(self: tarsk._tarsk.Rng, lo: "),
        ("Rng.normal", "normal(*args, **kwargs)\nOverloaded function.\n\n"
                       "1. normal(self: tarsk._tarsk.Rng) -> float\n\n"
                       "2. normal(self: tarsk._tarsk.Rng, mean: "),
    ],
)
def test_overload_listings(path: str, first_line: str) -> None:
    assert lookup(path).__doc__.startswith(first_line)


@pytest.mark.parametrize(
    ("path", "fragment"),
    [
        ("Vec3.__init__", "__init__(self: tarsk._tarsk.Vec3, x: "),
        ("Vec3.__init__", " = 0.0) -> None"),
        ("DriveInput.__init__", "steer_cmd: typing.SupportsFloat | typing.SupportsIndex = 0.0, "
                                "accel_cmd: typing.SupportsFloat | typing.SupportsIndex = 0.0"),
        ("Rng.__init__", "seed: typing.SupportsInt | typing.SupportsIndex = 0) -> None"),
        ("VehicleModel.create", "integrator: tarsk._tarsk.Integrator = Integrator.RK4) -> "
                                "tarsk._tarsk.VehicleModel"),
        ("VehicleModel.step", "diagnostics: tarsk._tarsk.StepDiagnostics = None) -> None"),
        ("Simulation.__init__", "config: tarsk._tarsk.SimulationConfig = SimulationConfig())"),
        ("Simulation.replay", "log: collections.abc.Sequence[tarsk._tarsk.DriveInput]) -> None"),
        ("Simulation.state", "state(self: tarsk._tarsk.Simulation, index: "),
        ("step_steer", "step_steer(spec: tarsk._tarsk.StepSteerSpec = StepSteerSpec()) -> "
                       "collections.abc.Callable[[tarsk._tarsk.VehicleState, "),
        ("make_conformance_run", "spec: tarsk._tarsk.ConformanceSpec = ConformanceSpec()) -> "
                                 "tarsk._tarsk.Simulation"),
        ("hold_speed", "gain: typing.SupportsFloat | typing.SupportsIndex = 4.0) -> float"),
        ("make_mf_lite", "make_mf_lite(coefficients: tarsk._tarsk.TyreCoefficients, c_alpha: "),
        ("TrajectoryHash.update_text", "update_text(self: tarsk._tarsk.TrajectoryHash, text: str)"),
    ],
)
def test_signatures(path: str, fragment: str) -> None:
    fn = lookup(path)
    if isinstance(fn, staticmethod):
        fn = fn.__func__
    assert fragment in fn.__doc__
