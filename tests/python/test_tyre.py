"""The MF-lite tyre functions and the friction ellipse from Python."""

from __future__ import annotations

import math
from typing import Any, Callable

import pytest

import tarsk


def test_default_tyre_makes_no_lateral_force() -> None:
    tyre = tarsk.MfLite()
    assert (tyre.b, tyre.c, tyre.e, tyre.mu_y0, tyre.mu_x0, tyre.k_mu, tyre.fz_nom) == (
        0.0, 1.68, 0.42, 1.1, 1.2, 0.15, 1.0)
    for alpha in (-0.3, 0.0, 0.05, 1.2):
        assert tarsk.mf_lite_fy(tyre, alpha, 8.6) == 0.0


@pytest.mark.parametrize(("c_alpha", "fz_nom"), [(210.0, 8.58), (50.0, 20.0), (1.0, 0.5)])
def test_built_tyre_reproduces_its_cornering_stiffness(c_alpha: float, fz_nom: float) -> None:
    coefficients = tarsk.TyreCoefficients()
    tyre = tarsk.make_mf_lite(coefficients, c_alpha, fz_nom)
    assert tyre.fz_nom == fz_nom
    assert tyre.c == coefficients.shape_c
    assert tyre.b == c_alpha / ((coefficients.shape_c * coefficients.mu_y0) * fz_nom)
    assert tarsk.cornering_stiffness_at_load(tyre, fz_nom) == pytest.approx(c_alpha, rel=1e-14)


def test_built_tyre_is_independent_of_its_coefficients() -> None:
    coefficients = tarsk.TyreCoefficients()
    tyre = tarsk.make_mf_lite(coefficients=coefficients, c_alpha=200.0, fz_nom=10.0)
    coefficients.mu_y0 = 0.5
    coefficients.shape_c = 2.0
    assert (tyre.mu_y0, tyre.c) == (1.1, 1.68)


def test_tyre_forces_follow_iso_signs_and_load_sensitivity() -> None:
    tyre = tarsk.make_mf_lite(tarsk.TyreCoefficients(), 210.0, 8.58)
    assert tarsk.mf_lite_fy(tyre, 0.05, 8.58) < 0.0 < tarsk.mf_lite_fy(tyre, -0.05, 8.58)
    assert tarsk.peak_lateral_force(tyre, 8.58) == pytest.approx(1.1 * 8.58, rel=1e-15)
    assert tarsk.peak_lateral_force(tyre, 20.0) < 1.1 * 20.0
    assert tarsk.peak_longitudinal_force(tyre, 8.58) == pytest.approx(1.2 * 8.58, rel=1e-15)
    assert tarsk.peak_lateral_force(tyre, -1.0) == 0.0


@pytest.mark.parametrize(
    ("args", "fx", "fy", "saturated"),
    [
        pytest.param((8.0, 0.0, 4.0, 4.0), 4.0, 0.0, True, id="scaled"),
        pytest.param((0.0, 4.0, 4.0, 4.0), 0.0, 4.0, False, id="on-the-ellipse"),
        pytest.param((1.0, -1.0, 4.0, 4.0), 1.0, -1.0, False, id="inside"),
        pytest.param((3.0, 4.0, 0.0, 4.0), 0.0, 0.0, True, id="no-budget"),
    ],
)
def test_friction_ellipse(args: tuple[float, float, float, float], fx: float, fy: float,
                          saturated: bool) -> None:
    result = tarsk.friction_ellipse(*args)
    assert type(result) is tarsk.CombinedForce
    assert (result.fx, result.fy, result.saturated) == (fx, fy, saturated)


def test_friction_ellipse_by_keyword_matches_positional() -> None:
    positional = tarsk.friction_ellipse(6.0, 3.0, 4.0, 2.0)
    keyword = tarsk.friction_ellipse(fy_max=2.0, fx_max=4.0, fy=3.0, fx=6.0)
    assert (keyword.fx, keyword.fy, keyword.saturated) == (
        positional.fx, positional.fy, positional.saturated)
    assert positional.saturated
    assert math.hypot(positional.fx / 4.0, positional.fy / 2.0) == pytest.approx(1.0)


def test_nan_flows_through_without_raising() -> None:
    tyre = tarsk.make_mf_lite(tarsk.TyreCoefficients(), 210.0, 8.58)
    assert math.isnan(tarsk.mf_lite_fy(tyre, math.nan, 8.58))
    assert tarsk.friction_ellipse(math.nan, 0.0, 0.0, 1.0).saturated is True


def test_combined_force_is_read_only_and_not_constructible() -> None:
    with pytest.raises(TypeError, match=r"CombinedForce: No constructor defined!$"):
        tarsk.CombinedForce()
    result = tarsk.friction_ellipse(1.0, 1.0, 4.0, 4.0)
    for attr in ("fx", "fy", "saturated"):
        with pytest.raises(AttributeError):
            setattr(result, attr, getattr(result, attr))


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: tarsk.make_mf_lite(tarsk.MfLite(), 200.0, 10.0), id="mflite-as-coeffs"),
        pytest.param(lambda: tarsk.mf_lite_fy(tarsk.TyreCoefficients(), 0.1, 10.0),
                     id="coeffs-as-tyre"),
        pytest.param(lambda: tarsk.peak_lateral_force((1.0,) * 7, 10.0), id="tuple-as-tyre"),
        pytest.param(lambda: tarsk.cornering_stiffness_at_load(tarsk.MfLite()), id="missing-fz"),
        pytest.param(lambda: tarsk.friction_ellipse(1.0, 1.0, 4.0), id="missing-fy_max"),
        pytest.param(lambda: tarsk.make_mf_lite(tarsk.TyreCoefficients(), 200.0, fz=10.0),
                     id="wrong-keyword"),
    ],
)
def test_argument_errors(call: Callable[[], Any]) -> None:
    with pytest.raises(TypeError):
        call()
