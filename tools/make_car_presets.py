"""Write the car presets shipped in python/tarsk/cars/presets from their sources.

Run from the repository root with the package installed:

    python tools/make_car_presets.py

Every value of every preset is derived here from the figures its source
publishes (cited per value in the written files), so a preset can be
regenerated and checked rather than trusted.
"""

from __future__ import annotations

import sys
from pathlib import Path

import tarsk
from tarsk.cars import FIELDS, Origin, save_car

PRESETS = Path(__file__).resolve().parent.parent / "python" / "tarsk" / "cars" / "presets"
DEFAULT_SOURCE = "tarsk built-in default parameter set (VehicleParams()), provisional"


def default_preset() -> None:
    params = tarsk.VehicleParams()
    origin = Origin("default", DEFAULT_SOURCE)
    save_car(params, PRESETS / "default", name="default",
             description="tarsk's built-in default set: a provisional 1/10-scale "
                         "rear-drive car that describes no measured vehicle",
             source=DEFAULT_SOURCE,
             sources={f.key: origin for f in FIELDS})


def main() -> int:
    default_preset()
    return 0


if __name__ == "__main__":
    sys.exit(main())
