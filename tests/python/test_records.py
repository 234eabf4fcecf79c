"""Records as Python sees them: constructors, representations, views, arrays, copies."""

from __future__ import annotations

import copy
import math
from typing import Any, Callable

import pytest

import tarsk
from conftest import assert_kept_alive, assert_released, state_bits

NAN = math.nan
INF = math.inf


# --- representations -------------------------------------------------------

@pytest.mark.parametrize(
    ("components", "text"),
    [
        pytest.param((0.0, 0.0, 0.0), "Vec3(0, 0, 0)", id="zeros"),
        pytest.param((1.0, 2.0, 3.0), "Vec3(1, 2, 3)", id="integral"),
        pytest.param((1234567.0, 0.1, -0.0), "Vec3(1.23457e+06, 0.1, -0)", id="six-digits"),
        pytest.param((2.5e-07, 123456.0, 1e-05), "Vec3(2.5e-07, 123456, 1e-05)", id="exponent"),
        pytest.param((0.0001, 1e16, -1.5), "Vec3(0.0001, 1e+16, -1.5)", id="fixed-bounds"),
        pytest.param((NAN, -NAN, INF), "Vec3(nan, -nan, inf)", id="nan-sign"),
        pytest.param((-INF, 1 / 3, 2 / 3), "Vec3(-inf, 0.333333, 0.666667)", id="rounding"),
    ],
)
def test_number_format(components: tuple[float, float, float], text: str) -> None:
    assert repr(tarsk.Vec3(*components)) == text


def test_state_repr_shows_eight_numbers() -> None:
    s = tarsk.VehicleState()
    assert repr(s) == "VehicleState(pos=(0, 0), yaw=0, vel_body=(0, 0), yaw_rate=0, steer=0)"
    s.pos = tarsk.Vec3(1.5, -2, 99)
    s.yaw = 0.25
    s.vel_body = tarsk.Vec3(5, 0.125, 7)
    s.rates = tarsk.Vec3(8, 9, -0.5)
    s.steer = 1e-7
    s.soc = 0.5
    assert repr(s) == (
        "VehicleState(pos=(1.5, -2), yaw=0.25, vel_body=(5, 0.125), yaw_rate=-0.5, steer=1e-07)"
    )


@pytest.mark.parametrize(
    ("make", "text"),
    [
        pytest.param(lambda: tarsk.DriveInput(0.1, -2), "DriveInput(steer_cmd=0.1, accel_cmd=-2)",
                     id="DriveInput"),
        pytest.param(tarsk.DriveInput, "DriveInput(steer_cmd=0, accel_cmd=0)", id="DriveInput()"),
        pytest.param(tarsk.VehicleParams, "VehicleParams(mass=3.5, wheelbase=0.32, izz=0.05)",
                     id="VehicleParams"),
    ],
)
def test_record_repr(make: Callable[[], Any], text: str) -> None:
    assert repr(make()) == text


def test_params_repr_follows_the_fields() -> None:
    p = tarsk.VehicleParams()
    p.mass = 1234567.0
    p.lf = 0.2
    p.izz = -0.0
    assert repr(p) == "VehicleParams(mass=1.23457e+06, wheelbase=0.36, izz=-0)"


# --- Vec3 ------------------------------------------------------------------

def test_vec3_construction_and_sequence_protocol() -> None:
    assert list(tarsk.Vec3()) == [0.0, 0.0, 0.0]
    v = tarsk.Vec3(1, 2)
    assert (v.x, v.y, v.z) == (1.0, 2.0, 0.0)
    assert repr(v) == "Vec3(1, 2, 0)"
    assert len(v) == 3
    x, y, z = tarsk.Vec3(x=4, y=5, z=6)
    assert (x, y, z) == (4.0, 5.0, 6.0)
    assert all(type(c) is float for c in tarsk.Vec3(1, 2, 3))
    assert tarsk.Vec3(3, 4, 12).norm() == 13.0


def test_vec3_iteration_is_a_snapshot() -> None:
    s = tarsk.VehicleState()
    it = iter(s.pos)
    s.pos.y = 7.0
    assert list(it) == [0.0, 0.0, 0.0]


def test_vec3_has_no_item_access_arithmetic_or_value_equality() -> None:
    a, b = tarsk.Vec3(1, 2, 3), tarsk.Vec3(1, 2, 3)
    assert a != b
    assert a == a
    with pytest.raises(TypeError):
        a[0]  # type: ignore[index]
    with pytest.raises(TypeError):
        a + b  # type: ignore[operator]
    with pytest.raises(AttributeError):
        a.w = 1.0  # type: ignore[attr-defined]


# --- defaults ---------------------------------------------------------------

def test_default_state() -> None:
    s = tarsk.VehicleState()
    assert s.soc == 1.0
    assert s.pack_v == 11.1
    others = [*s.pos, s.yaw, s.pitch, s.roll, *s.vel_body, *s.rates, *s.omega_w, s.steer,
              s.steer_rate, *s.Fz, *s.alpha_lag]
    assert others == [0.0] * 26
    assert (s.speed(), s.sideslip(), s.yaw_rate, s.vx, s.vy) == (0.0, 0.0, 0.0, 0.0, 0.0)


def test_state_attributes_keep_their_registration_order_and_docs() -> None:
    # Bound from the state's field list, in the order the class has always
    # registered them (omega_w after pack_v, unlike the hash order).
    fields = [name for name, v in vars(tarsk.VehicleState).items()
              if type(v).__name__ == "property" and name not in ("yaw_rate", "vx", "vy")]
    assert fields == ["pos", "yaw", "pitch", "roll", "vel_body", "rates", "steer", "steer_rate",
                      "soc", "pack_v", "omega_w", "Fz", "alpha_lag"]
    assert tarsk.VehicleState.omega_w.__doc__ == "wheel speeds, L2 on"
    assert tarsk.VehicleState.pos.__doc__ == "world position of the CoG [m]"


def test_state_accessors() -> None:
    s = tarsk.VehicleState()
    s.vel_body = tarsk.Vec3(3, -4, 7)
    assert s.speed() == 5.0
    assert (s.vx, s.vy) == (3.0, -4.0)
    assert s.sideslip() == math.atan2(-4, 3)
    s.vel_body = tarsk.Vec3(-0.0, 0.0, 0.0)
    assert s.sideslip() == math.pi


def test_drive_input_constructors() -> None:
    assert (tarsk.DriveInput().steer_cmd, tarsk.DriveInput().accel_cmd) == (0.0, 0.0)
    u = tarsk.DriveInput(accel_cmd=2.5)
    assert (u.steer_cmd, u.accel_cmd) == (0.0, 2.5)
    u = tarsk.DriveInput(steer_cmd=-0.1)
    assert (u.steer_cmd, u.accel_cmd) == (-0.1, 0.0)


def test_default_diagnostics_read_zero() -> None:
    d = tarsk.StepDiagnostics()
    for name in ("alpha", "kappa", "fx", "fy", "fz"):
        assert getattr(d, name) == [0.0] * 4
    assert d.tyre_saturated == [False] * 4
    for name in ("alpha_front", "alpha_rear", "fy_front", "fy_rear", "fz_front", "fz_rear",
                 "ax", "ay", "load_transfer_long", "load_transfer_lat", "drive_torque",
                 "pack_current"):
        assert getattr(d, name) == 0.0, name
    for name in ("steer_saturated", "accel_saturated", "speed_saturated", "esc_saturated"):
        assert getattr(d, name) is False
    assert d.tier == tarsk.Tier.L0_Kinematic


def test_default_parameters_and_tyre_coefficients() -> None:
    p = tarsk.VehicleParams()
    assert (p.mass, p.lf, p.lr, p.wheelbase) == (3.5, 0.16, 0.16, 0.32)
    assert p.layout == tarsk.DriveLayout.RearWheelDrive
    assert p.differential == tarsk.Differential.Open
    assert p.provenance == tarsk.Provenance.Provisional
    t = tarsk.TyreCoefficients()
    assert (t.mu_y0, t.mu_x0, t.k_mu, t.relax_length, t.shape_c, t.curvature_e) == (
        1.1, 1.2, 0.15, 0.08, 1.68, 0.42)
    assert p.tyre_front.shape_c == p.tyre_rear.shape_c == 1.68


def test_validate_reports_instead_of_raising() -> None:
    p = tarsk.VehicleParams()
    assert p.validate() is None
    p.mass = 0.0
    assert p.validate() == "mass must be positive [kg]"
    p.mass = 3.5
    p.tyre_rear.curvature_e = 1.5
    assert p.validate() == "tyre curvature_e must not exceed 1 [-]"


# --- views --------------------------------------------------------------------

VIEWS = [
    pytest.param(tarsk.VehicleState, "pos", "x", 2.5, id="VehicleState.pos"),
    pytest.param(tarsk.VehicleState, "vel_body", "y", -1.0, id="VehicleState.vel_body"),
    pytest.param(tarsk.VehicleState, "rates", "z", 0.75, id="VehicleState.rates"),
    pytest.param(tarsk.VehicleParams, "tyre_front", "mu_y0", 0.9, id="VehicleParams.tyre_front"),
    pytest.param(tarsk.VehicleParams, "tyre_rear", "curvature_e", 0.3,
                 id="VehicleParams.tyre_rear"),
    pytest.param(tarsk.AgentSpec, "params", "mass", 4.0, id="AgentSpec.params"),
    pytest.param(tarsk.AgentSpec, "initial_state", "yaw", 1.25, id="AgentSpec.initial_state"),
]


@pytest.mark.parametrize(("parent_type", "attr", "field", "value"), VIEWS)
def test_view_writes_reach_the_parent(parent_type: Any, attr: str, field: str,
                                      value: float) -> None:
    parent = parent_type()
    view = getattr(parent, attr)
    setattr(view, field, value)
    assert getattr(getattr(parent, attr), field) == value


@pytest.mark.parametrize(("parent_type", "attr", "field", "value"), VIEWS)
def test_view_keeps_its_parent_alive(parent_type: Any, attr: str, field: str,
                                     value: float) -> None:
    def make() -> Any:
        parent = parent_type()
        setattr(getattr(parent, attr), field, value)
        return parent

    view, alive = assert_kept_alive(make, lambda parent: getattr(parent, attr))
    assert getattr(view, field) == value
    setattr(view, field, -value)
    assert getattr(view, field) == -value
    del view
    assert_released(alive)


@pytest.mark.parametrize(("parent_type", "attr", "field", "value"), VIEWS)
def test_assigning_a_record_copies_it_in(parent_type: Any, attr: str, field: str,
                                         value: float) -> None:
    parent = parent_type()
    record = type(getattr(parent, attr))()
    setattr(record, field, value)
    setattr(parent, attr, record)
    setattr(record, field, value + 1.0)
    assert getattr(getattr(parent, attr), field) == value


def test_view_of_a_view_keeps_the_root_alive() -> None:
    view, alive = assert_kept_alive(tarsk.AgentSpec, lambda spec: spec.initial_state.pos)
    view.x = 3.0
    del view
    assert_released(alive)


def test_nested_view_writes_reach_the_root() -> None:
    spec = tarsk.AgentSpec()
    spec.params.tyre_front.mu_y0 = 0.8
    spec.initial_state.vel_body.x = 4.0
    assert spec.params.tyre_front.mu_y0 == 0.8
    assert spec.initial_state.vx == 4.0


def test_rates_z_is_the_yaw_rate() -> None:
    s = tarsk.VehicleState()
    s.rates.z = 0.5
    assert s.yaw_rate == 0.5
    with pytest.raises(AttributeError):
        s.yaw_rate = 1.0  # type: ignore[misc]


# --- arrays of four -------------------------------------------------------------

ARRAYS = [
    pytest.param(tarsk.VehicleState, "omega_w", id="omega_w"),
    pytest.param(tarsk.VehicleState, "Fz", id="Fz"),
    pytest.param(tarsk.VehicleState, "alpha_lag", id="alpha_lag"),
]


@pytest.mark.parametrize(("owner", "attr"), ARRAYS)
def test_array_reads_are_copies(owner: Any, attr: str) -> None:
    record = owner()
    values = getattr(record, attr)
    assert type(values) is list and values == [0.0] * 4
    values[1] = 9.0
    assert getattr(record, attr) == [0.0] * 4
    assert getattr(record, attr) is not getattr(record, attr)


@pytest.mark.parametrize(("owner", "attr"), ARRAYS)
@pytest.mark.parametrize(
    "value",
    [pytest.param([1, 2.5, -3, 4e3], id="list"), pytest.param((1, 2.5, -3, 4e3), id="tuple")],
)
def test_array_assignment_takes_four_numbers(owner: Any, attr: str, value: Any) -> None:
    record = owner()
    setattr(record, attr, value)
    assert getattr(record, attr) == [1.0, 2.5, -3.0, 4000.0]


@pytest.mark.parametrize(("owner", "attr"), ARRAYS)
@pytest.mark.parametrize(
    "value",
    [
        pytest.param([1.0, 2.0, 3.0], id="three"),
        pytest.param([1.0, 2.0, 3.0, 4.0, 5.0], id="five"),
        pytest.param([], id="empty"),
        pytest.param([1.0, "x", 3.0, 4.0], id="str-element"),
        pytest.param([1.0, None, 3.0, 4.0], id="none-element"),
        pytest.param("abcd", id="str"),
        pytest.param(4.0, id="scalar"),
    ],
)
def test_array_assignment_refuses_anything_else(owner: Any, attr: str, value: Any) -> None:
    record = owner()
    setattr(record, attr, [1.0, 2.0, 3.0, 4.0])
    with pytest.raises(TypeError):
        setattr(record, attr, value)
    assert getattr(record, attr) == [1.0, 2.0, 3.0, 4.0]


# --- read-only attributes ----------------------------------------------------------

READ_ONLY = [
    pytest.param(tarsk.VehicleState, attr, id=f"VehicleState.{attr}")
    for attr in ("yaw_rate", "vx", "vy")
] + [
    pytest.param(tarsk.VehicleParams, "wheelbase", id="VehicleParams.wheelbase"),
] + [
    pytest.param(tarsk.StepDiagnostics, attr, id=f"StepDiagnostics.{attr}")
    for attr in ("alpha", "kappa", "fx", "fy", "fz", "tyre_saturated", "alpha_front",
                 "alpha_rear", "fy_front", "fy_rear", "fz_front", "fz_rear", "ax", "ay",
                 "load_transfer_long", "load_transfer_lat", "drive_torque", "pack_current",
                 "steer_saturated", "accel_saturated", "speed_saturated", "esc_saturated",
                 "tier")
]


@pytest.mark.parametrize(("owner", "attr"), READ_ONLY)
def test_read_only_attributes(owner: Any, attr: str) -> None:
    record = owner()
    before = getattr(record, attr)
    with pytest.raises(AttributeError):
        setattr(record, attr, before)


# --- copies ---------------------------------------------------------------------

@pytest.mark.parametrize(
    "snapshot",
    [
        pytest.param(lambda s: s.copy(), id="copy()"),
        pytest.param(copy.copy, id="copy.copy"),
    ],
)
def test_state_copies_are_independent(snapshot: Callable[[Any], Any]) -> None:
    s = tarsk.VehicleState()
    s.pos.x = 1.0
    s.omega_w = [1, 2, 3, 4]
    s.pack_v = 12.0
    c = snapshot(s)
    assert type(c) is tarsk.VehicleState
    assert state_bits(c) == state_bits(s)
    s.pos.x = 2.0
    s.omega_w = [0, 0, 0, 0]
    c.yaw = 3.0
    assert c.pos.x == 1.0
    assert c.omega_w == [1.0, 2.0, 3.0, 4.0]
    assert s.yaw == 0.0
