"""The fields of a car file: which group each parameter sits in, its unit and meaning.

The parameter names, their order and their documentation come from the
``VehicleParams`` and ``TyreCoefficients`` classes themselves; the only table
kept here is :data:`GROUPS`, which places every ``VehicleParams`` field in one
group of the file. A test checks that the table covers every field exactly once.
"""

from __future__ import annotations

import re
import struct
from collections.abc import Iterator
from dataclasses import dataclass
from typing import Union

from .._tarsk import Differential, DriveLayout, TyreCoefficients, VehicleParams

#: One field's value: a float, or an enumeration member for layout and differential.
Value = Union[float, DriveLayout, Differential]

# The groups of a car file in file order, each with its VehicleParams fields in
# file order. The two tyre groups hold every TyreCoefficients field of the
# VehicleParams attribute of the same name. provenance is not a field of the
# file: it follows from the provenance of the values.
GROUPS: dict[str, tuple[str, ...]] = {
    "chassis": ("mass", "izz", "ixx", "iyy", "lf", "lr", "track_front", "track_rear",
                "h_cog", "wheel_radius", "drag_coeff", "roll_resist"),
    "steering": ("steer_max", "steer_rate_max", "steer_bandwidth", "steer_damping"),
    "tyres": ("c_alpha_f", "c_alpha_r", "mu_clip", "c_kappa", "v_eps"),
    "tyre_front": (),
    "tyre_rear": (),
    "drivetrain": ("layout", "differential", "lsd_preload", "accel_max", "decel_max", "v_max"),
    "motor": ("torque_stall", "omega_free", "torque_per_amp", "drive_efficiency",
              "current_max", "regen_current_max"),
    "battery": ("pack_nominal_v", "pack_v_full", "pack_v_empty", "pack_capacity_ah",
                "pack_internal_resistance"),
}
TYRE_GROUPS = ("tyre_front", "tyre_rear")

_ENUMS: dict[str, type[DriveLayout] | type[Differential]] = {
    "layout": DriveLayout,
    "differential": Differential,
}
_UNIT = re.compile(r"\[([^\]]*)\]")


def _properties(cls: type) -> list[str]:
    """The read/write attributes of a bound class, in registration order."""
    return [name for name, attr in vars(cls).items()
            if isinstance(attr, property) and attr.fset is not None]


def _doc(cls: type, name: str) -> str:
    doc = getattr(cls, name).__doc__
    return doc.strip() if doc else ""


@dataclass(frozen=True)
class Field:
    """One value of a car file."""

    group: str          #: the file table it sits in
    name: str           #: its name in that table and on the record
    doc: str            #: the record attribute's docstring
    enum: type[DriveLayout] | type[Differential] | None  #: member type, None for a float

    @property
    def key(self) -> str:
        """The dotted key that names the value in messages: ``group.name``."""
        return f"{self.group}.{self.name}"

    @property
    def unit(self) -> str:
        """The SI unit, from the bracket in the docstring ("-" for none, "" for a member)."""
        if self.enum is not None:
            return ""
        found = _UNIT.search(self.doc)
        return found.group(1) if found else "-"

    def get(self, params: VehicleParams) -> Value:
        """Read this field from ``params``."""
        owner: object = getattr(params, self.group) if self.group in TYRE_GROUPS else params
        value: Value = getattr(owner, self.name)
        return value

    def set(self, params: VehicleParams, value: Value) -> None:
        """Write ``value`` to this field of ``params``."""
        if self.group in TYRE_GROUPS:
            tyre = getattr(params, self.group)
            setattr(tyre, self.name, value)
        else:
            setattr(params, self.name, value)


def _fields() -> tuple[Field, ...]:
    out: list[Field] = []
    for group, names in GROUPS.items():
        if group in TYRE_GROUPS:
            out.extend(Field(group, name, _doc(TyreCoefficients, name), None)
                       for name in _properties(TyreCoefficients))
        else:
            out.extend(Field(group, name, _doc(VehicleParams, name), _ENUMS.get(name))
                       for name in names)
    return tuple(out)


#: Every field of a car file, in file order.
FIELDS: tuple[Field, ...] = _fields()
#: The fields by dotted key.
BY_KEY: dict[str, Field] = {f.key: f for f in FIELDS}


def record_fields() -> list[str]:
    """The VehicleParams attributes a car file must cover (all but provenance)."""
    return [name for name in _properties(VehicleParams) if name != "provenance"]


def group_fields(group: str) -> Iterator[Field]:
    """The fields of one group, in file order."""
    return (f for f in FIELDS if f.group == group)


def params_bits(params: VehicleParams) -> tuple[object, ...]:
    """Every field of a set as raw bits (so -0.0 and 0.0 differ), provenance first."""
    out: list[object] = [int(params.provenance)]
    for f in FIELDS:
        value = f.get(params)
        out.append(struct.pack("<d", value) if isinstance(value, float) else int(value))
    return tuple(out)
