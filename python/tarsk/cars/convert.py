"""Converters from other simulators' parameter sets, and the MF-lite refit of a Pacejka tyre.

Each converter returns a :class:`Converted`: the ``VehicleParams`` (fields the
source does not give keep the default set's values) and, by dotted key, how
each value it set was derived, ready to be written as the note of a car file.
"""

from __future__ import annotations

import math
from collections.abc import Mapping
from dataclasses import dataclass, field
from typing import TYPE_CHECKING, Any

from .._tarsk import TyreCoefficients, VehicleParams
from .fields import BY_KEY

if TYPE_CHECKING:
    # numpy is imported where a fit needs it, so that importing tarsk stays light.
    import numpy as np
    import numpy.typing as npt

#: The gravity of the single-track models of f1tenth_gym and CommonRoad, which
#: their normalised cornering stiffnesses are stated with [m/s^2].
SOURCE_GRAVITY = 9.81


@dataclass
class Converted:
    """A converted parameter set, with the derivation of every value it set."""

    params: VehicleParams
    notes: dict[str, str] = field(default_factory=dict)  #: dotted key -> derivation


@dataclass(frozen=True)
class TyreFit:
    """An MF-lite tyre fitted to a Pacejka force curve at one load."""

    mu_y0: float        #: peak lateral friction [-]
    shape_c: float      #: MF-lite shape factor C, above 1 [-]
    curvature_e: float  #: MF-lite curvature factor E, at most 1 [-]
    c_alpha: float      #: cornering stiffness at the fitted load [N/rad]
    max_error: float    #: largest force difference over the slip range [N]
    source_peak: float  #: largest source force over the slip range [N]
    alpha_max: float    #: the curves were compared over |alpha| <= alpha_max [rad]
    refit: bool         #: False when the source's coefficients were taken as they stand

    def coefficients(self, base: TyreCoefficients | None = None) -> TyreCoefficients:
        """``base`` (default: the default set's tyre) with the fitted mu_y0, C and E."""
        out = TyreCoefficients()
        if base is not None:
            for name in ("mu_x0", "k_mu", "relax_length"):
                setattr(out, name, getattr(base, name))
        out.mu_y0 = self.mu_y0
        out.shape_c = self.shape_c
        out.curvature_e = self.curvature_e
        return out


def axle_loads(mass: float, lf: float, lr: float, g: float = SOURCE_GRAVITY) -> tuple[float, float]:
    """Static front and rear axle loads of a single-track car [N]."""
    wheelbase = lf + lr
    return mass * g * lr / wheelbase, mass * g * lf / wheelbase


def axle_stiffness(c_s: float, mu: float, axle_load: float) -> float:
    """Axle cornering stiffness [N/rad] of a normalised stiffness C_S [1/rad] at friction mu."""
    return c_s * mu * axle_load


def _shape(
    b: npt.NDArray[np.float64] | float, c: float, e: float, alpha: npt.NDArray[np.float64]
) -> npt.NDArray[np.float64]:
    import numpy as np

    x = b * alpha
    result: npt.NDArray[np.float64] = np.sin(c * np.arctan(x - e * (x - np.arctan(x))))
    return result


def pacejka_force(
    b: float, c: float, d: float, e: float, fz: float, alpha: npt.NDArray[np.float64]
) -> npt.NDArray[np.float64]:
    """The Magic Formula force D fz sin(C atan(B a - E (B a - atan B a))) [N]."""
    return d * fz * _shape(b, c, e, alpha)


def from_pacejka(
    b: float, c: float, d: float, e: float, fz: float, *,
    mu: float = 1.0, alpha_max: float = 0.5, samples: int = 101,
) -> TyreFit:
    """MF-lite coefficients for the Pacejka curve ``mu D fz sin(C atan(B a - E(B a - atan B a)))``.

    ``fz`` is the load the curve is stated at (an axle's or a tyre's; the
    returned ``c_alpha`` is for the same). When the source can be taken as it
    stands (C above 1, E at most 1) the conversion is exact: mu_y0 = mu D and
    c_alpha = B C mu D fz. Otherwise (a shape factor at or below 1 never
    peaks, a curvature above 1 folds the curve back) MF-lite is refitted by
    least squares to the source curve over ``|alpha| <= alpha_max``, the slip
    range the source was identified on, keeping 1 < C <= 2 and E <= 1, and
    ``max_error`` says how far apart the two curves end up.
    """
    import numpy as np

    if not all(math.isfinite(v) for v in (b, c, d, e, fz, mu, alpha_max)):
        raise ValueError("Pacejka coefficients, load, mu and alpha_max must be finite")
    if not (b > 0.0 and d * mu > 0.0 and fz > 0.0 and alpha_max > 0.0):
        raise ValueError("B, mu D, fz and alpha_max must be positive")
    alpha = np.linspace(0.0, alpha_max, samples)
    target = pacejka_force(b, c, mu * d, e, fz, alpha)
    if c > 1.0 and e <= 1.0:
        mu_y0, shape_c, curvature_e, stiffness = mu * d, c, e, b * c * (mu * d) * fz
        refit = False
    else:
        b, shape_c, curvature_e, mu_y0 = _refit(target, fz, alpha)
        stiffness = b * shape_c * mu_y0 * fz
        refit = True
    got = mu_y0 * fz * _shape(stiffness / (shape_c * mu_y0 * fz), shape_c, curvature_e, alpha)
    return TyreFit(mu_y0=mu_y0, shape_c=shape_c, curvature_e=curvature_e, c_alpha=stiffness,
                   max_error=float(np.max(np.abs(got - target))),
                   source_peak=float(np.max(np.abs(target))), alpha_max=alpha_max,
                   refit=refit)


# MF-lite's domain as the refit keeps to it: C strictly above 1 (and at most
# 2, where the force would change sign at large slip), E at most 1.
_C_MIN = 1.0 + 1e-6
_C_MAX = 2.0
_E_MAX = 1.0


def _refit(
    target: npt.NDArray[np.float64], fz: float, alpha: npt.NDArray[np.float64]
) -> tuple[float, float, float, float]:
    """Least-squares (B, C, E, mu) of MF-lite for ``target``: a grid, then Levenberg-Marquardt."""
    import numpy as np

    def best_mu(shape: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        # The force is linear in mu: its least-squares value in closed form.
        den = np.sum(shape * shape, axis=-1) * fz
        return np.where(den > 0.0, np.sum(shape * target, axis=-1) / np.where(den > 0, den, 1), 0.0)

    bs = np.geomspace(0.2, 200.0, 32)
    cs = np.linspace(_C_MIN, _C_MAX, 24)
    es = np.concatenate([np.linspace(-8.0, 0.0, 11), np.linspace(0.1, _E_MAX, 10)])
    grid_b, grid_c, grid_e = np.meshgrid(bs, cs, es, indexing="ij")
    gb, gc, ge = (g.reshape(-1, 1) for g in (grid_b, grid_c, grid_e))
    x = gb * alpha
    shapes = np.sin(gc * np.arctan(x - ge * (x - np.arctan(x))))
    mus = best_mu(shapes)
    cost = np.sum((mus[:, None] * fz * shapes - target) ** 2, axis=1)
    k = int(np.argmin(cost))
    theta = np.array([gb[k, 0], gc[k, 0], ge[k, 0], mus[k]])

    def residual(t: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        r: npt.NDArray[np.float64] = t[3] * fz * _shape(t[0], t[1], t[2], alpha) - target
        return r

    def clamp(t: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
        return np.array([max(t[0], 1e-9), min(max(t[1], _C_MIN), _C_MAX), min(t[2], _E_MAX),
                         max(t[3], 1e-12)])

    lam = 1e-3
    r = residual(theta)
    for _ in range(200):
        steps = 1e-7 * np.maximum(np.abs(theta), 1e-3)
        jac = np.stack([(residual(theta + np.eye(4)[i] * steps[i]) - r) / steps[i]
                        for i in range(4)], axis=1)
        jtj = jac.T @ jac
        grad = jac.T @ r
        trial = clamp(theta - np.linalg.solve(jtj + lam * np.diag(np.diag(jtj) + 1e-12), grad))
        r_trial = residual(trial)
        if r_trial @ r_trial < r @ r:
            improvement = r @ r - r_trial @ r_trial
            theta, r, lam = trial, r_trial, lam * 0.3
            if improvement <= 1e-15 * (r @ r + 1e-300):
                break
        else:
            lam *= 10.0
            if lam > 1e12:
                break
    return float(theta[0]), float(theta[1]), float(theta[2]), float(theta[3])


def _number(source: Mapping[str, Any], key: str, where: str) -> float:
    if key not in source:
        raise ValueError(f"{where}: missing parameter {key!r}")
    value = source[key]
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        raise ValueError(f"{where}: parameter {key!r} must be a number, got {value!r}")
    return float(value)


def _single_track(
    where: str, *, m: float, lf: float, lr: float, h: float, izz: float, mu: float,
    c_sf: float, c_sr: float, names: Mapping[str, str],
) -> Converted:
    """The part every single-track source shares: mass, geometry, axle stiffnesses, friction."""
    p = VehicleParams()
    out = Converted(p)
    fz_f, fz_r = axle_loads(m, lf, lr)
    p.mass, p.lf, p.lr, p.h_cog, p.izz = m, lf, lr, h, izz
    for key, name in (("chassis.mass", "m"), ("chassis.lf", "lf"), ("chassis.lr", "lr"),
                      ("chassis.h_cog", "h"), ("chassis.izz", "I")):
        out.notes[key] = f"{names[name]} as given"
    p.c_alpha_f = axle_stiffness(c_sf, mu, fz_f)
    p.c_alpha_r = axle_stiffness(c_sr, mu, fz_r)
    for key, cs, axle, lever in (("tyres.c_alpha_f", "C_Sf", "front", "lr"),
                                 ("tyres.c_alpha_r", "C_Sr", "rear", "lf")):
        out.notes[key] = (f"{names[cs]} * {names['mu']} * {axle} axle load "
                          f"{names['m']} * {SOURCE_GRAVITY} * {names[lever]} / "
                          f"({names['lf']} + {names['lr']}) [N/rad]")
    p.mu_clip = mu
    out.notes["tyres.mu_clip"] = f"{names['mu']}: the source's one friction coefficient"
    for group in ("tyre_front", "tyre_rear"):
        tyre = getattr(p, group)
        tyre.mu_y0 = mu
        tyre.mu_x0 = mu
        setattr(p, group, tyre)
        out.notes[f"{group}.mu_y0"] = f"{names['mu']}: the source's one friction coefficient"
        out.notes[f"{group}.mu_x0"] = (f"{names['mu']}: the source has one friction "
                                       "coefficient, taken as isotropic")
    if p.validate() is not None:
        raise ValueError(f"{where}: the converted set is refused: {p.validate()}")
    return out


def from_f1tenth_gym(params: Mapping[str, Any]) -> Converted:
    """Convert an f1tenth_gym vehicle parameter dict (keys mu, C_Sf, C_Sr, lf, lr, h, m, I, ...).

    The normalised cornering stiffnesses C_Sf, C_Sr [1/rad] become axle
    stiffnesses C_S * mu * axle load [N/rad] with the source's g of 9.81.
    s_max, sv_max, a_max and v_max are taken when present (a_max bounds both
    acceleration and braking, as in the source).
    """
    where = "f1tenth_gym params"
    names = {k: k for k in ("m", "lf", "lr", "h", "I", "mu", "C_Sf", "C_Sr")}
    out = _single_track(
        where, m=_number(params, "m", where), lf=_number(params, "lf", where),
        lr=_number(params, "lr", where), h=_number(params, "h", where),
        izz=_number(params, "I", where), mu=_number(params, "mu", where),
        c_sf=_number(params, "C_Sf", where), c_sr=_number(params, "C_Sr", where), names=names)
    _optional(out, params, where, {
        "steering.steer_max": "s_max",
        "steering.steer_rate_max": "sv_max",
        "drivetrain.accel_max": "a_max",
        "drivetrain.decel_max": "a_max",
        "drivetrain.v_max": "v_max",
    })
    return out


def from_commonroad_st(params: Mapping[str, Any]) -> Converted:
    """Convert CommonRoad single-track parameters (a, b, h_s, m, I_z and the tyre).

    The tyre is either flat (``mu``, ``C_Sf``, ``C_Sr``) or CommonRoad's
    ``tire`` table, from which the single-track model takes mu = p_dy1 and
    C_S = -p_ky1 / p_dy1 for both axles. Optional: ``steering`` (``max``,
    ``v_max``), ``longitudinal`` (``a_max``, ``v_max``), track widths ``T_f``,
    ``T_r`` and wheel radius ``R_w``.
    """
    where = "CommonRoad parameters"
    flat: dict[str, Any] = dict(params)
    names = {"m": "m", "lf": "a", "lr": "b", "h": "h_s", "I": "I_z",
             "mu": "mu", "C_Sf": "C_Sf", "C_Sr": "C_Sr"}
    tire = params.get("tire")
    if isinstance(tire, Mapping):
        p_dy1 = _number(tire, "p_dy1", where + " tire")
        p_ky1 = _number(tire, "p_ky1", where + " tire")
        flat["mu"] = p_dy1
        flat["C_Sf"] = flat["C_Sr"] = -p_ky1 / p_dy1
        names.update(mu="tire.p_dy1", C_Sf="-tire.p_ky1 / tire.p_dy1",
                     C_Sr="-tire.p_ky1 / tire.p_dy1")
    for table, keys in (("steering", ("max", "v_max")), ("longitudinal", ("a_max", "v_max"))):
        sub = params.get(table)
        if isinstance(sub, Mapping):
            for key in keys:
                if key in sub:
                    flat[f"{table}.{key}"] = sub[key]
    out = _single_track(
        where, m=_number(flat, "m", where), lf=_number(flat, "a", where),
        lr=_number(flat, "b", where), h=_number(flat, "h_s", where),
        izz=_number(flat, "I_z", where), mu=_number(flat, "mu", where),
        c_sf=_number(flat, "C_Sf", where), c_sr=_number(flat, "C_Sr", where), names=names)
    _optional(out, flat, where, {
        "chassis.track_front": "T_f",
        "chassis.track_rear": "T_r",
        "chassis.wheel_radius": "R_w",
        "steering.steer_max": "steering.max",
        "steering.steer_rate_max": "steering.v_max",
        "drivetrain.accel_max": "longitudinal.a_max",
        "drivetrain.v_max": "longitudinal.v_max",
    })
    return out


def _optional(out: Converted, source: Mapping[str, Any], where: str,
              table: Mapping[str, str]) -> None:
    """Take the values ``table`` maps from source names to dotted keys, where given."""
    for key, name in table.items():
        if name in source:
            BY_KEY[key].set(out.params, _number(source, name, where))
            out.notes[key] = f"{name} as given"
    refusal = out.params.validate()
    if refusal is not None:
        raise ValueError(f"{where}: the converted set is refused: {refusal}")
