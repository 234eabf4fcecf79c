"""Write the car presets shipped in python/tarsk/cars/presets from their sources.

Run from the repository root with the package installed:

    python tools/make_car_presets.py

Every value of every preset is derived here from the figures its source
publishes, and each written value cites its source (repository, path and
commit) and says how it was derived, so a preset can be regenerated and
checked rather than trusted. Values a source does not give keep the default
set's value and are marked "default".
"""

from __future__ import annotations

import sys
from pathlib import Path

import tarsk
from tarsk.cars import FIELDS, Origin, save_car
from tarsk.cars.convert import TyreFit, axle_loads, axle_stiffness, from_pacejka
from tarsk.cars.fields import BY_KEY

PRESETS = Path(__file__).resolve().parent.parent / "python" / "tarsk" / "cars" / "presets"
DEFAULT_SOURCE = "tarsk built-in default parameter set (VehicleParams()), provisional"

F1TENTH_SIM = ("f1tenth/f1tenth_simulator params.yaml "
               "@ 7a76970595c6af34454216ed5d7ea49bc0255085")
NUC2_PACEJKA = ("ForzaETH/race_stack stack_master/config/NUC2/NUC2_pacejka.yaml "
                "@ 9cb10c4cf16573f078a931d4f69facff5c43cc1d")
NUC2_LINEAR = ("ForzaETH/race_stack system_identification/id_analyser/models/NUC2/"
               "NUC2_linear.txt @ 7aa73d89202f6480cbc7127258f63b30ef83e8ca")
NUC2_MODEL = ("ForzaETH/race_stack stack_master/config/NUC2/car_model.yaml "
              "@ 6bcb5ce26f6d2b010ac917bfb06fb96704096ed1")
NUC2_DUBI = ("ForzaETH/race_stack stack_master/config/NUC2/pacejka/dubi/archive/"
             "0401_pacejka.yaml @ 712a145784c121e5c666e877e3317ebf670a83a4")
ANALYSER = ("ForzaETH/race_stack system_identification/id_analyser/analyse_tires.py "
            "@ f09779ba6d375b4687a682064d4df9bb5af7c654")
# analyse_tires.py draws its fitted curves over this slip range (its data
# filter keeps |alpha| <= 2 rad) [rad].
ALPHA_RANGE = 0.65


class Preset:
    """A parameter set under construction with the origin of every value set."""

    def __init__(self) -> None:
        self.params = tarsk.VehicleParams()
        self.origins: dict[str, Origin] = {}

    def set(self, key: str, value: float, provenance: str, source: str, note: str = "") -> None:
        BY_KEY[key].set(self.params, value)
        self.origins[key] = Origin(provenance, source, note)

    def save(self, name: str, description: str, source: str) -> None:
        fallback = Origin("default", DEFAULT_SOURCE, "the source does not give this value")
        origins = {f.key: self.origins.get(f.key, fallback) for f in FIELDS}
        self.params.provenance = tarsk.cars.origin.set_provenance(
            o.provenance for o in origins.values())
        save_car(self.params, PRESETS / name, name=name, description=description,
                 source=source, sources=origins)


def default_preset() -> None:
    params = tarsk.VehicleParams()
    origin = Origin("default", DEFAULT_SOURCE)
    save_car(params, PRESETS / "default", name="default",
             description="tarsk's built-in default set: a provisional 1/10-scale "
                         "rear-drive car that describes no measured vehicle",
             source=DEFAULT_SOURCE,
             sources={f.key: origin for f in FIELDS})


def f1tenth_traxxas() -> None:
    """The F1TENTH Traxxas-based car of f1tenth_simulator's params.yaml."""
    s = F1TENTH_SIM
    m, lf, lr, mu = 3.47, 0.15875, 0.17145, 0.523
    p = Preset()
    p.set("chassis.mass", m, "measured", s, "mass: 3.47 kg, 'measured on car lidart'")
    p.set("chassis.lf", lf, "measured", s, "l_cg2front: 'decently measured to be 6.25 in'")
    p.set("chassis.lr", lr, "measured", s, "l_cg2rear: 'decently measured to be 6.75 in'")
    p.set("chassis.h_cog", 0.074, "measured", s, "height_cg: 'roughly measured to be 3.25 in'")
    p.set("chassis.izz", 0.04712, "estimated", s,
          "moment_inertia: estimated in the source as a rectangle of the car's size")
    fz_f, fz_r = axle_loads(m, lf, lr)
    for key, c_s, name, load, lever in (
        ("tyres.c_alpha_f", 4.718, "C_S_front", fz_f, "l_cg2rear"),
        ("tyres.c_alpha_r", 5.4562, "C_S_rear", fz_r, "l_cg2front"),
    ):
        p.set(key, axle_stiffness(c_s, mu, load), "estimated", s,
              f"{name} {c_s} [1/rad] * friction_coeff {mu} * axle load "
              f"mass * 9.81 * {lever} / wheelbase = {load:.4f} N (the source's C_S is "
              "'estimated weight/4', its friction 'complete estimate')")
    p.set("tyres.mu_clip", mu, "estimated", s, "friction_coeff 0.523: '(complete estimate)'")
    for group in ("tyre_front", "tyre_rear"):
        p.set(f"{group}.mu_y0", mu, "estimated", s, "friction_coeff 0.523")
        p.set(f"{group}.mu_x0", mu, "estimated", s,
              "friction_coeff 0.523; the source has one friction coefficient, taken as isotropic")
    p.set("steering.steer_max", 0.4189, "copied", s, "max_steering_angle")
    p.set("steering.steer_rate_max", 3.2, "copied", s, "max_steering_vel")
    p.set("drivetrain.accel_max", 7.51, "copied", s, "max_accel")
    p.set("drivetrain.decel_max", 8.26, "copied", s, "max_decel")
    p.set("drivetrain.v_max", 7.0, "copied", s, "max_speed")
    p.save("f1tenth_traxxas",
           "F1TENTH Traxxas-based 1/10 car of f1tenth_simulator: measured mass and geometry, "
           "estimated linear tyres (C_S times friction times axle load). The source's tyre is "
           "linear, so the MF-lite shape and curvature keep the default set's values.",
           s)


def _steering_from_tau(p: Preset, tau: float, source: str) -> None:
    # A first-order lag tau and a critically damped second-order servo share
    # their mean delay when omega_n = 2 / tau.
    p.set("steering.steer_bandwidth", 2.0 / tau, "estimated", source,
          f"2 / tau_steer ({tau} s): the critically damped second-order servo with the "
          "source's first-order mean delay")
    p.set("steering.steer_damping", 1.0, "estimated", source,
          "critically damped, to stand for the source's first-order steering lag")


def _tyre(p: Preset, group: str, key: str, fit: TyreFit, source: str, what: str) -> None:
    how = (f"MF-lite refit by least squares to the source curve over |alpha| <= "
           f"{fit.alpha_max} rad; largest force error {fit.max_error:.3g} N "
           f"({100 * fit.max_error / fit.source_peak:.2g} % of the source's "
           f"{fit.source_peak:.4g} N peak)"
           if fit.refit else
           f"taken as it stands from the source curve (largest difference "
           f"{fit.max_error:.3g} N over |alpha| <= {fit.alpha_max} rad)")
    p.set(f"{group}.mu_y0", fit.mu_y0, "identified", source, f"{what}: mu * D; {how}")
    p.set(f"{group}.shape_c", fit.shape_c, "identified", source, f"{what}: C; {how}")
    p.set(f"{group}.curvature_e", fit.curvature_e, "identified", source, f"{what}: E; {how}")
    p.set(key, fit.c_alpha, "identified", source,
          f"{what}: slope B * C * mu * D * static axle load at zero slip; {how}")
    p.set(f"{group}.mu_x0", fit.mu_y0, "estimated", source,
          f"{what}: the lateral peak friction; the source identifies no longitudinal tyre")


def forzaeth_nuc2() -> None:
    """ForzaETH race_stack's identified car NUC2."""
    s = NUC2_PACEJKA
    m, lf, lr = 3.54, 0.162, 0.145
    p = Preset()
    p.set("chassis.mass", m, "copied", s, "m")
    p.set("chassis.izz", 0.05797, "copied", s, "I_z")
    p.set("chassis.lf", lf, "copied", s, "l_f")
    p.set("chassis.lr", lr, "copied", s, "l_r")
    p.set("chassis.h_cog", 0.074, "copied", NUC2_MODEL,
          "h_cg of the same car's car_model.yaml; NUC2_pacejka.yaml states 0.014 m, "
          "below the 0.05 m wheel radius, and is not taken")
    fz_f, fz_r = axle_loads(m, lf, lr)
    front = from_pacejka(4.798521440254997, 2.1640281784621833, 0.6502296853018044,
                         0.3732212044732381, fz_f, mu=1.0, alpha_max=ALPHA_RANGE)
    rear = from_pacejka(19.999999999999996, 1.4999999999999998, 0.6184183350099146,
                        1.1322308905491715e-16, fz_r, mu=1.0, alpha_max=ALPHA_RANGE)
    _tyre(p, "tyre_front", "tyres.c_alpha_f", front, s,
          f"C_Pf [B, C, D, E] with mu 1 at the front axle load {fz_f:.4f} N (formula of "
          f"{ANALYSER})")
    _tyre(p, "tyre_rear", "tyres.c_alpha_r", rear, s,
          f"C_Pr [B, C, D, E] with mu 1 at the rear axle load {fz_r:.4f} N; the source's fit "
          "lies on its optimiser's bounds (B = 20 and C = 1.5 upper, E = 0 lower, "
          f"{ANALYSER}), so the curve is kept as the source states it; its linear "
          f"identification ({NUC2_LINEAR}: C_Sr 9.6189) gives 176 N/rad")
    p.set("tyres.mu_clip", min(front.mu_y0, rear.mu_y0), "identified", s,
          "the smaller of the two axles' peak friction mu * D")
    p.set("steering.steer_max", 0.4189, "copied", NUC2_MODEL, "max_steering_angle")
    p.set("steering.steer_rate_max", 3.2, "copied", NUC2_MODEL, "max_steering_velocity")
    _steering_from_tau(p, 0.15779476, s)
    p.set("drivetrain.accel_max", 3.0, "copied", s, "a_max")
    p.set("drivetrain.decel_max", 3.0, "copied", s, "-a_min")
    p.set("drivetrain.v_max", 15.0, "copied", NUC2_MODEL, "v_max")
    p.save("forzaeth_nuc2",
           "ForzaETH race_stack's car NUC2 with its Pacejka tyre identification. The MF-lite "
           "tyres take the source curves exactly (see each tyre value's note); the rear fit "
           "lies on the source optimiser's bounds.",
           s)


def forzaeth_nuc2_dubi() -> None:
    """NUC2 with the Pacejka set identified on the 'dubi' floor, which MF-lite must refit."""
    s = NUC2_MODEL
    m, lf, lr = 3.39, 0.168, 0.167
    p = Preset()
    p.set("chassis.mass", m, "copied", s, "m")
    p.set("chassis.izz", 0.0627, "copied", s, "Iz")
    p.set("chassis.lf", lf, "copied", s, "lf")
    p.set("chassis.lr", lr, "copied", s, "lr")
    p.set("chassis.h_cog", 0.074, "copied", s, "h_cg")
    fz_f, fz_r = axle_loads(m, lf, lr)
    front = from_pacejka(5.5405, 0.4182, 1.8635, 0.3722, fz_f, mu=1.0, alpha_max=ALPHA_RANGE)
    rear = from_pacejka(6.6014, 0.5624, 1.7327, 1.0648, fz_r, mu=1.0, alpha_max=ALPHA_RANGE)
    _tyre(p, "tyre_front", "tyres.c_alpha_f", front, NUC2_DUBI,
          f"Bf 5.5405, Cf 0.4182 (below 1: never peaks), Df 1.8635, Ef 0.3722 with "
          f"friction_coeff 1.0 at the front axle load {fz_f:.4f} N")
    _tyre(p, "tyre_rear", "tyres.c_alpha_r", rear, NUC2_DUBI,
          f"Br 6.6014, Cr 0.5624 (below 1), Dr 1.7327, Er 1.0648 (above 1) with "
          f"friction_coeff 1.0 at the rear axle load {fz_r:.4f} N")
    p.set("tyres.mu_clip", min(front.mu_y0, rear.mu_y0), "identified", NUC2_DUBI,
          "the smaller of the two refitted peak frictions")
    p.set("steering.steer_max", 0.4189, "copied", s, "max_steering_angle")
    p.set("steering.steer_rate_max", 3.2, "copied", s, "max_steering_velocity")
    _steering_from_tau(p, 0.15779476, s)
    p.set("drivetrain.accel_max", 5.0, "copied", s, "a_max")
    p.set("drivetrain.decel_max", 5.0, "copied", s, "-a_min")
    p.set("drivetrain.v_max", 15.0, "copied", s, "v_max")
    p.save("forzaeth_nuc2_dubi",
           "ForzaETH race_stack's car NUC2 (car_model.yaml) with the Pacejka tyres identified "
           f"on the 'dubi' floor. Their shape factors are below 1 and the rear curvature above "
           f"1, which MF-lite cannot take: both were refitted over |alpha| <= {ALPHA_RANGE} rad, "
           f"largest force error front {front.max_error:.3g} N, rear {rear.max_error:.3g} N.",
           s)


def main() -> int:
    default_preset()
    f1tenth_traxxas()
    forzaeth_nuc2()
    forzaeth_nuc2_dubi()
    return 0


if __name__ == "__main__":
    sys.exit(main())
