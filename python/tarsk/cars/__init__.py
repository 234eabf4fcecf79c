"""Car files, the presets shipped with tarsk, converters from other simulators, class rules.

A car is a directory holding ``car.toml``: every parameter of a
``VehicleParams`` under its own name, with its unit, provenance and source.
``docs/cars.md`` describes the format. ``load_car``, ``save_car`` and
``list_cars`` are also available as ``tarsk.load_car`` and so on.
"""

from __future__ import annotations

from .digest import params_digest
from .errors import CarFileError
from .fields import FIELDS, GROUPS, Field, params_bits
from .load import CAR_FILE, FORMAT_VERSION, Car, list_cars, load_car, read_car
from .origin import LEVELS, Origin
from .save import car_text, save_car

__all__ = [
    "CAR_FILE",
    "Car",
    "CarFileError",
    "FIELDS",
    "FORMAT_VERSION",
    "Field",
    "GROUPS",
    "LEVELS",
    "Origin",
    "car_text",
    "list_cars",
    "load_car",
    "params_bits",
    "params_digest",
    "read_car",
    "save_car",
]
