"""Car parameters drawn at every reset: the environments' ``randomise`` option.

``randomise={"mass": (3.2, 3.8), "tyre_rear.mu_y0": (0.8, 1.1)}`` names
number fields of ``VehicleParams`` (the tyre records' fields as
``tyre_front.<name>`` and ``tyre_rear.<name>``) with uniform ranges in each
field's unit. :class:`Randomiser` checks the ranges once, up front: every
car a draw can give must be one the core accepts. The core's checks bound
single fields or order a few of them (the pack voltages), so a car at every
corner of the ranges being accepted means every car inside them is; the
corners are walked one field change at a time.
"""

from __future__ import annotations

import copy
import math
from collections.abc import Iterator, Mapping, Sequence
from dataclasses import dataclass
from typing import Any

import numpy as np

from .. import _native
from .._tarsk import VehicleParams
from ..cars.fields import FIELDS, TYRE_GROUPS, Field
from ..cars.names import suggestion

#: The most fields one ``randomise`` names: each of the 2^n corners of their ranges is checked.
MAX_FIELDS = 16


def field_path(f: Field) -> str:
    """The name ``randomise`` gives a field: its attribute, ``tyre_front.mu_y0`` for a tyre's."""
    return f"{f.group}.{f.name}" if f.group in TYRE_GROUPS else f.name


#: The fields a draw may set (the numbers), by name.
NUMBER_FIELDS: dict[str, Field] = {field_path(f): f for f in FIELDS if f.enum is None}
_ALL_FIELDS = {field_path(f) for f in FIELDS}


@dataclass(frozen=True)
class Randomiser:
    """Uniform ranges of some car fields, checked against the car they vary."""

    names: tuple[str, ...]     #: the fields, in the order drawn
    low: tuple[float, ...]     #: each field's lowest value
    high: tuple[float, ...]    #: each field's highest value

    @classmethod
    def of(cls, ranges: Any, base: VehicleParams) -> Randomiser | None:
        """The ``randomise`` option checked against the car ``base`` (None: no draws).

        TypeError for a value that is not a mapping of names to pairs; ValueError naming the
        field for an unknown or non-number field, a bad range, or a range that reaches a car
        the core refuses."""
        if ranges is None:
            return None
        if not isinstance(ranges, Mapping):
            raise TypeError(f"randomise must be a mapping of car fields to (low, high) ranges, "
                            f"got {type(ranges).__name__}")
        if not ranges:
            raise ValueError("randomise must name at least one field (None: no randomisation)")
        if len(ranges) > MAX_FIELDS:
            raise ValueError(f"randomise names {len(ranges)} fields; at most {MAX_FIELDS} (every "
                             "corner of their ranges is checked)")
        names, low, high = [], [], []
        for name, pair in ranges.items():
            lo, hi = _checked_range(name, pair)
            names.append(name)
            low.append(lo)
            high.append(hi)
        out = cls(tuple(names), tuple(low), tuple(high))
        out._check_cars(base)
        return out

    def _check_cars(self, base: VehicleParams) -> None:
        # Each field's ends alone first (the plainest message), then every corner.
        for k, name in enumerate(self.names):
            for end, value in (("low", self.low[k]), ("high", self.high[k])):
                params = copy.copy(base)
                NUMBER_FIELDS[name].set(params, value)
                refusal = _native.params_refusal(params)
                if refusal is not None:
                    raise ValueError(f"randomise: {name} = {value!r} (its range's {end} end) "
                                     f"makes a car the core refuses: {refusal[1]}")
        for corner, params in self.corners(base):
            refusal = _native.params_refusal(params)
            if refusal is not None:
                at = ", ".join(f"{n} = {v!r}" for n, v in zip(self.names, corner))
                raise ValueError(f"randomise: the ranges reach a car the core refuses "
                                 f"({at}): {refusal[1]}")

    def corners(self, base: VehicleParams) -> Iterator[tuple[tuple[float, ...], VehicleParams]]:
        """Every corner of the ranges (each field at its low or high end) and the car ``base``
        with those values; the car is one object, changed one field from corner to corner."""
        params = copy.copy(base)
        values = list(self.low)
        for k, name in enumerate(self.names):
            NUMBER_FIELDS[name].set(params, values[k])
        yield tuple(values), params
        for step in range(1, 2 ** len(self.names)):
            k = (step & -step).bit_length() - 1  # the bit a Gray code flips at this step
            values[k] = self.high[k] if values[k] == self.low[k] else self.low[k]
            NUMBER_FIELDS[self.names[k]].set(params, values[k])
            yield tuple(values), params

    def ends(self, base: VehicleParams) -> list[VehicleParams]:
        """``base`` with every field at its low end, and with every field at its high end."""
        out = []
        for values in (self.low, self.high):
            params = copy.copy(base)
            for name, value in zip(self.names, values):
                NUMBER_FIELDS[name].set(params, value)
            out.append(params)
        return out

    def draw(self, rng: np.random.Generator, base: VehicleParams
             ) -> tuple[VehicleParams, dict[str, float]]:
        """A car from ``base`` with each field drawn uniformly from its range (one call on
        ``rng``, the fields in order), and the values drawn by name."""
        values = rng.uniform(self.low, self.high).tolist()
        params = copy.copy(base)
        for name, value in zip(self.names, values):
            NUMBER_FIELDS[name].set(params, value)
        return params, dict(zip(self.names, values))


def _checked_range(name: Any, pair: Any) -> tuple[float, float]:
    if not isinstance(name, str) or name not in NUMBER_FIELDS:
        if isinstance(name, str) and name in _ALL_FIELDS:
            raise ValueError(f"randomise: {name} is not a number field; only numbers are drawn")
        raise ValueError(f"randomise: unknown car field {name!r}"
                         f"{suggestion(str(name), NUMBER_FIELDS)}; fields are VehicleParams "
                         "attributes, a tyre's as 'tyre_front.<name>' or 'tyre_rear.<name>'")
    if isinstance(pair, (str, bytes)) or not isinstance(pair, Sequence) or len(pair) != 2:
        raise ValueError(f"randomise: {name} must be a (low, high) pair, got {pair!r}")
    try:
        lo, hi = (float(v) for v in pair)
    except (TypeError, ValueError):
        raise ValueError(f"randomise: {name} must be a (low, high) pair of numbers, "
                         f"got {pair!r}") from None
    if any(isinstance(v, bool) for v in pair) or not (math.isfinite(lo) and math.isfinite(hi)):
        raise ValueError(f"randomise: {name} must be a (low, high) pair of finite numbers, "
                         f"got {pair!r}")
    if not lo <= hi:
        raise ValueError(f"randomise: {name} range must have low <= high, got {pair!r}")
    return lo, hi


__all__ = ["MAX_FIELDS", "NUMBER_FIELDS", "Randomiser", "field_path"]
