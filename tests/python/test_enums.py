"""The five enumerations: members, values, texts, and classic-enum behaviour."""

from __future__ import annotations

import pickle
from typing import Any

import pytest

import tarsk
from tarsk import _tarsk

ENUMS: dict[str, tuple[str | None, list[tuple[str, int, str]]]] = {
    "Tier": (
        "Fidelity level, selected at construction. Not the roadmap phases P0-P5.",
        [
            ("L0_Kinematic", 0,
             "4 states. Ackermann geometry only. Mass, CoG, tyres and drivetrain have no effect "
             "on the trajectory, by design."),
            ("L1_Bicycle", 1,
             "6 states. Sideslip, yaw dynamics, linear tyres clipped at the friction limit. No "
             "saturation shape, so no spin."),
            ("L2_DoubleTrack", 2,
             "13 states. Double-track: four contact patches with per-corner vertical loads, "
             "MF-lite tyres with a real peak and falling branch, combined slip, tyre relaxation, "
             "quasi-static load transfer, and the drivetrain: open/spool/LSD differential with "
             "2WD or 4WD, ESC torque-speed curve with current and regen limits, battery sag and "
             "state of charge, and a slew-limited second-order steering servo. Braking is motor "
             "braking through the driven axle only. Still absent, deliberately: wheel rotational "
             "dynamics (no lockup or wheelspin events), a low-voltage cutoff, Ackermann geometry "
             "(parallel steer), and suspension."),
            ("L3_Extended", 3,
             "Not implemented. Requesting it raises rather than silently substituting a lower "
             "tier."),
        ],
    ),
    "Integrator": (
        None,
        [
            ("RK4", 0, "Fourth order, four evaluations. Default."),
            ("SemiImplicitEuler", 1, "Symplectic, one evaluation. Cheaper; first order."),
        ],
    ),
    "Provenance": (
        "How a parameter set was obtained (NFR-08).",
        [
            ("Provisional", 0, "Literature- or plausibility-derived. Not measured."),
            ("Identified", 1, "Fitted from vehicle data, with residuals."),
            ("Measured", 2, "Directly measured."),
        ],
    ),
    "DriveLayout": (
        "Which axles the motor drives. Modelled from L2; a 4WD centre is locked 50/50, because "
        "a typical 1/10-scale 4WD is a belt with no centre diff.",
        [
            ("RearWheelDrive", 0, 'schema "2WD_rear"; the common competition layout'),
            ("FrontWheelDrive", 1, 'schema "2WD_front"'),
            ("AllWheelDrive", 2, 'schema "4WD", locked centre, 50/50'),
        ],
    ),
    "Differential": (
        "How the driven axle splits torque between its wheels. Modelled from L2.",
        [
            ("Open", 0, "equal torque; the weaker wheel caps both"),
            ("Spool", 1, "locked axle: one shared wheel speed"),
            ("Lsd", 2, "preloaded limited-slip; set lsd_preload"),
        ],
    ),
}

MEMBERS = [
    pytest.param(enum_name, member, value, id=f"{enum_name}.{member}")
    for enum_name, (_, members) in ENUMS.items()
    for member, value, _ in members
]


def enum(name: str) -> Any:
    return getattr(tarsk, name)


@pytest.mark.parametrize("enum_name", list(ENUMS))
def test_members_in_order(enum_name: str) -> None:
    members = enum(enum_name).__members__
    assert [(k, int(v)) for k, v in members.items()] == [
        (name, value) for name, value, _ in ENUMS[enum_name][1]
    ]


@pytest.mark.parametrize("enum_name", list(ENUMS))
def test_class_docstring_lists_the_members(enum_name: str) -> None:
    class_text, members = ENUMS[enum_name]
    expected = "" if class_text is None else class_text + "\n\n"
    expected += "Members:"
    for name, _, text in members:
        expected += f"\n\n  {name} : {text}"
    assert enum(enum_name).__doc__ == expected


@pytest.mark.parametrize(("enum_name", "member", "value"), MEMBERS)
def test_member_behaviour(enum_name: str, member: str, value: int) -> None:
    cls = enum(enum_name)
    m = getattr(cls, member)
    assert m.name == member
    assert m.value == value
    assert int(m) == value
    assert cls(value) == m
    assert str(m) == f"{enum_name}.{member}"
    assert repr(m) == f"<{enum_name}.{member}: {value}>"
    assert hash(m) == hash(cls(value))
    assert pickle.loads(pickle.dumps(m)) == m
    # Members stay inside their class.
    assert not hasattr(_tarsk, member)


def test_equality_is_per_enum_and_never_with_ints() -> None:
    assert tarsk.Tier.L1_Bicycle == tarsk.Tier(1)
    assert tarsk.Tier.L1_Bicycle != tarsk.Integrator.SemiImplicitEuler  # both are 1
    assert tarsk.Tier.L1_Bicycle != 1
    assert tarsk.Tier.L1_Bicycle != tarsk.Tier.L2_DoubleTrack
    assert {tarsk.Tier(2): "x"}[tarsk.Tier.L2_DoubleTrack] == "x"


@pytest.mark.parametrize(
    "operation",
    [
        pytest.param(lambda a, b: a < b, id="less"),
        pytest.param(lambda a, b: a + b, id="add"),
        pytest.param(lambda a, b: a | b, id="or"),
    ],
)
def test_not_arithmetic(operation: Any) -> None:
    with pytest.raises(TypeError):
        operation(tarsk.Tier.L0_Kinematic, tarsk.Tier.L1_Bicycle)


def test_construction_does_not_check_the_value() -> None:
    stray = tarsk.Tier(7)
    assert stray.value == 7
    assert stray.name == "???"
    assert str(stray) == "Tier.???"
    assert stray != tarsk.Tier.L3_Extended
    assert tarsk.Tier(3) == tarsk.Tier.L3_Extended
