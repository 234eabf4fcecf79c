"""VehicleModel from Python: the factory, refusals, stepping and what a model exposes."""

from __future__ import annotations

import ctypes
import math
import platform
from typing import Any, Callable

import pytest

import tarsk
from conftest import state_bits

TIERS = [
    pytest.param(tarsk.Tier.L0_Kinematic, "L0_Kinematic", 4, id="L0"),
    pytest.param(tarsk.Tier.L1_Bicycle, "L1_Bicycle", 6, id="L1"),
    pytest.param(tarsk.Tier.L2_DoubleTrack, "L2_DoubleTrack", 13, id="L2"),
]
INTEGRATORS = [
    pytest.param(tarsk.Integrator.RK4, "rk4", id="rk4"),
    pytest.param(tarsk.Integrator.SemiImplicitEuler, "semi_implicit_euler", id="semi"),
]


@pytest.mark.parametrize(("tier", "tier_text", "dimension"), TIERS)
@pytest.mark.parametrize(("integrator", "integrator_text"), INTEGRATORS)
def test_create(tier: tarsk.Tier, tier_text: str, dimension: int,
                integrator: tarsk.Integrator, integrator_text: str,
                params: tarsk.VehicleParams) -> None:
    model = tarsk.VehicleModel.create(tier, params, integrator)
    assert type(model) is tarsk.VehicleModel
    assert model.tier == tier
    assert model.integrator == integrator
    assert model.state_dimension == dimension
    assert repr(model) == f"VehicleModel(tier={tier_text}, integrator={integrator_text})"


def test_create_defaults_to_rk4(params: tarsk.VehicleParams) -> None:
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, params)
    assert repr(model) == "VehicleModel(tier=L1_Bicycle, integrator=rk4)"
    by_keyword = tarsk.VehicleModel.create(params=params, tier=tarsk.Tier.L1_Bicycle,
                                           integrator=tarsk.Integrator.SemiImplicitEuler)
    assert by_keyword.integrator == tarsk.Integrator.SemiImplicitEuler


@pytest.mark.parametrize(
    ("field", "value", "integrator", "message"),
    [
        pytest.param("layout", tarsk.DriveLayout(3), tarsk.Integrator.RK4,
                     "Unknown drive layout: expected RearWheelDrive, FrontWheelDrive or "
                     "AllWheelDrive.", id="layout"),
        pytest.param("differential", tarsk.Differential(7), tarsk.Integrator.RK4,
                     "Unknown differential: expected Open, Spool or Lsd.", id="differential"),
        pytest.param(None, None, tarsk.Integrator(5),
                     "Unknown integrator: expected RK4 or SemiImplicitEuler.", id="integrator"),
    ],
)
def test_create_refuses_unknown_enumeration_values(field: str | None, value: object,
                                                   integrator: tarsk.Integrator, message: str,
                                                   params: tarsk.VehicleParams) -> None:
    if field is not None:
        setattr(params, field, value)
    with pytest.raises(ValueError) as info:
        tarsk.VehicleModel.create(tarsk.Tier.L2_DoubleTrack, params, integrator)
    assert str(info.value) == message


@pytest.mark.parametrize(
    ("tier", "mutate", "message"),
    [
        pytest.param(tarsk.Tier.L3_Extended, None,
                     "Tier L3_Extended is not implemented yet (CORE-16, P4).", id="L3"),
        pytest.param(tarsk.Tier(7), None, "Unknown tier.", id="tier-7"),
        pytest.param(tarsk.Tier(-1), None, "Unknown tier.", id="tier-negative"),
        pytest.param(tarsk.Tier.L1_Bicycle, ("mass", 0.0), "mass must be positive [kg]",
                     id="mass-0"),
        pytest.param(tarsk.Tier.L0_Kinematic, ("h_cog", 1.0),
                     "h_cog implausibly high; SI units are metres", id="h_cog"),
        # The tier is judged before the parameters.
        pytest.param(tarsk.Tier(7), ("mass", 0.0), "Unknown tier.", id="tier-first"),
    ],
)
def test_create_refuses_with_the_native_message(tier: tarsk.Tier,
                                                mutate: tuple[str, float] | None,
                                                message: str,
                                                params: tarsk.VehicleParams) -> None:
    if mutate is not None:
        setattr(params, *mutate)
    with pytest.raises(ValueError) as info:
        tarsk.VehicleModel.create(tier, params)
    assert str(info.value) == message
    assert type(info.value) is ValueError


def test_no_python_constructor() -> None:
    with pytest.raises(TypeError, match=r"VehicleModel: No constructor defined!$"):
        tarsk.VehicleModel()


@pytest.mark.parametrize("attr", ["tier", "integrator", "params", "state_dimension"])
def test_members_cannot_be_assigned(attr: str, params: tarsk.VehicleParams) -> None:
    model = tarsk.VehicleModel.create(tarsk.Tier.L0_Kinematic, params)
    with pytest.raises(AttributeError):
        setattr(model, attr, getattr(model, attr))


def test_step_advances_the_state_in_place(params: tarsk.VehicleParams,
                                          moving_state: tarsk.VehicleState) -> None:
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, params)
    state = moving_state
    assert model.step(state, tarsk.DriveInput(0.1, 1.0), 0.001) is None
    assert state.pos.x > 0.0
    assert state.yaw_rate != 0.0


def test_step_fills_the_diagnostics_record_in_place(params: tarsk.VehicleParams,
                                                    moving_state: tarsk.VehicleState) -> None:
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, params)
    diagnostics = tarsk.StepDiagnostics()
    assert diagnostics.tier == tarsk.Tier.L0_Kinematic
    model.step(moving_state, tarsk.DriveInput(0.1, 0.0), 0.001, diagnostics)
    assert diagnostics.tier == tarsk.Tier.L1_Bicycle
    assert math.isnan(diagnostics.load_transfer_long)
    assert math.isnan(diagnostics.drive_torque)
    assert diagnostics.esc_saturated is False
    assert diagnostics.alpha_front != 0.0
    # The same record is reused and refilled by the next step.
    l0 = tarsk.VehicleModel.create(tarsk.Tier.L0_Kinematic, params)
    l0.step(moving_state, tarsk.DriveInput(), 0.001, diagnostics=diagnostics)
    assert diagnostics.tier == tarsk.Tier.L0_Kinematic
    assert all(math.isnan(a) for a in diagnostics.alpha)


@pytest.mark.parametrize(("tier", "tier_text", "dimension"), TIERS)
def test_diagnostics_do_not_change_the_trajectory(tier: tarsk.Tier, tier_text: str,
                                                  dimension: int,
                                                  params: tarsk.VehicleParams,
                                                  moving_state: tarsk.VehicleState) -> None:
    model = tarsk.VehicleModel.create(tier, params)
    cheap, full = moving_state, moving_state.copy()
    diagnostics = tarsk.StepDiagnostics()
    for k in range(200):
        u = tarsk.DriveInput(0.2 if k > 50 else 0.0, 2.0)
        model.step(cheap, u, 0.001)
        model.step(full, u, 0.001, diagnostics)
    assert state_bits(cheap) == state_bits(full)


def test_one_model_steps_many_states(params: tarsk.VehicleParams) -> None:
    model = tarsk.VehicleModel.create(tarsk.Tier.L0_Kinematic, params)
    a, b = tarsk.VehicleState(), tarsk.VehicleState()
    model.step(a, tarsk.DriveInput(0.0, 2.0), 0.01)
    model.step(b, tarsk.DriveInput(0.0, -2.0), 0.01)
    assert a.vx > 0.0 > b.vx


def test_params_reads_the_creation_time_set(params: tarsk.VehicleParams) -> None:
    params.mass = 4.25
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, params)
    params.mass = 9.0
    assert model.params.mass == 4.25
    assert repr(model.params) == "VehicleParams(mass=4.25, wheelbase=0.32, izz=0.05)"


def test_writes_through_params_never_reach_the_model(params: tarsk.VehicleParams,
                                                     moving_state: tarsk.VehicleState) -> None:
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, params)
    reference = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, params)
    written = model.params
    written.mass = 100.0
    written.tyre_front.mu_y0 = 0.1
    model.params.c_alpha_f = 1.0
    assert model.params.mass == 3.5
    assert model.params.c_alpha_f == 420.0
    a, b = moving_state, moving_state.copy()
    for _ in range(100):
        model.step(a, tarsk.DriveInput(0.3, 1.0), 0.001)
        reference.step(b, tarsk.DriveInput(0.3, 1.0), 0.001)
    assert state_bits(a) == state_bits(b)


def test_params_outlive_the_model(params: tarsk.VehicleParams) -> None:
    p = tarsk.VehicleModel.create(tarsk.Tier.L2_DoubleTrack, params).params
    assert p.mass == 3.5
    assert p.validate() is None


# --- no implicit conversions ---------------------------------------------------

def _model() -> tarsk.VehicleModel:
    return tarsk.VehicleModel.create(tarsk.Tier.L0_Kinematic, tarsk.VehicleParams())


REFUSED = [
    pytest.param(lambda: _model().step((0.0,) * 28, tarsk.DriveInput(), 0.001),
                 id="step-state-tuple"),
    pytest.param(lambda: _model().step(tarsk.VehicleState(), (0.1, 1.0), 0.001),
                 id="step-input-tuple"),
    pytest.param(lambda: _model().step(tarsk.VehicleState(), [0.1, 1.0], 0.001),
                 id="step-input-list"),
    pytest.param(lambda: _model().step(tarsk.VehicleState(), tarsk.DriveInput(), 0.001,
                                       tarsk.VehicleState()), id="step-diagnostics-type"),
    pytest.param(lambda: _model().step(tarsk.VehicleState(), tarsk.DriveInput(), "0.001"),
                 id="step-dt-str"),
    pytest.param(lambda: _model().step(tarsk.VehicleState(), tarsk.DriveInput(), 0.001, None, 1),
                 id="step-extra-argument"),
    pytest.param(lambda: _model().step(state=tarsk.VehicleState(), input=tarsk.DriveInput(),
                                       dt=0.001, diag=None), id="step-unknown-keyword"),
    pytest.param(lambda: tarsk.VehicleModel.create(1, tarsk.VehicleParams()),
                 id="create-int-tier"),
    pytest.param(lambda: tarsk.VehicleModel.create(tarsk.Tier.L0_Kinematic, {"mass": 3.5}),
                 id="create-dict-params"),
    pytest.param(lambda: setattr(tarsk.VehicleState(), "pos", (1.0, 2.0, 3.0)),
                 id="assign-tuple-to-pos"),
    pytest.param(lambda: setattr(tarsk.VehicleParams(), "tyre_front", tarsk.MfLite()),
                 id="assign-mflite-to-tyre"),
    pytest.param(lambda: setattr(tarsk.VehicleParams(), "layout", 2), id="assign-int-to-enum"),
    pytest.param(lambda: tarsk.VehicleState(1.0), id="state-has-no-field-constructor"),
    pytest.param(lambda: tarsk.VehicleParams(mass=3.0), id="params-has-no-keyword-constructor"),
]


@pytest.mark.parametrize("call", REFUSED)
def test_wrong_argument_types_raise_type_error(call: Callable[[], Any]) -> None:
    with pytest.raises(TypeError):
        call()


def test_refused_call_leaves_its_arguments_untouched(params: tarsk.VehicleParams) -> None:
    state = tarsk.VehicleState()
    state.vel_body.x = 5.0
    before = repr(state)
    with pytest.raises(TypeError):
        _model().step(state, (1.0, 1.0), 0.001)  # type: ignore[arg-type]
    assert repr(state) == before


@pytest.mark.skipif(platform.machine() != "x86_64", reason="fesetround constants of x86-64")
def test_step_runs_in_the_canonical_floating_point_environment() -> None:
    # A caller that switched the rounding mode (as a library loaded into the
    # process may) gets the same bits, and its own mode back.
    libc = ctypes.CDLL(None)
    fe_upward, fe_tonearest = 0x800, 0x000
    model = tarsk.VehicleModel.create(tarsk.Tier.L1_Bicycle, tarsk.VehicleParams())

    def drive() -> float:
        state = tarsk.VehicleState()
        state.vel_body.x = 5.0
        for _ in range(300):
            model.step(state, tarsk.DriveInput(0.1, 1.0), 0.001)
        return state.yaw

    canonical = drive()
    assert libc.fesetround(fe_upward) == 0
    try:
        upward = drive()
        assert libc.fegetround() == fe_upward
    finally:
        libc.fesetround(fe_tonearest)
    assert upward == canonical
