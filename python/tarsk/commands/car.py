"""``tarsk car``: list, show, check and copy car files and presets.

- ``tarsk car list``: the presets shipped in the package.
- ``tarsk car show NAME|DIR``: every value with its unit, provenance and
  source, and the params digest a run manifest shows for the car.
- ``tarsk car check NAME|DIR --rules FILE``: the class rules' verdict.
- ``tarsk car new DIR --from NAME|DIR``: an editable copy.

Exit status: 0 on success, 1 when a check finds violations or a file cannot
be written, 2 for bad arguments or a bad car or rules file.
"""

from __future__ import annotations

import argparse
import sys
from pathlib import Path

from ..cars import FIELDS, CarFileError, params_digest, read_car, save_car
from ..cars.class_rules import check, example_rules, load_rules
from ..cars.load import CAR_FILE, list_cars


def register(commands: argparse._SubParsersAction[argparse.ArgumentParser]) -> None:
    """Add ``tarsk car`` and its subcommands to the command line."""
    car = commands.add_parser(
        "car", help="list, show, check and copy car files",
        description="Car files and the presets shipped with tarsk (see docs/cars.md).")
    sub = car.add_subparsers(dest="car_command", required=True, metavar="COMMAND",
                             parser_class=type(car))
    listing = sub.add_parser("list", help="list the shipped presets",
                             description="Print the name of every preset shipped with tarsk.")
    listing.set_defaults(func=run_list)
    show = sub.add_parser(
        "show", help="every value with unit, provenance and source",
        description="Print a car's values with unit, provenance and source, and its params "
                    "digest (what a run manifest records for it).")
    show.add_argument("car", metavar="NAME|DIR", help="a preset name or a car directory")
    show.set_defaults(func=run_show)
    checking = sub.add_parser(
        "check", help="check a car against class rules (exit 1 on violations)",
        description="Check a car against a class rules file; exit 1 when it breaks any.")
    checking.add_argument("car", metavar="NAME|DIR", help="a preset name or a car directory")
    checking.add_argument("--rules", required=True, metavar="FILE",
                          help=f"rules file (TOML); the example is {example_rules()}")
    checking.set_defaults(func=run_check)
    new = sub.add_parser("new", help="write an editable copy of a car",
                         description="Write a copy of a car to a new car directory.")
    new.add_argument("directory", metavar="DIR", help="the car directory to create")
    new.add_argument("--from", dest="origin", required=True, metavar="NAME|DIR",
                     help="the preset or car directory to copy")
    new.add_argument("--name", help="the new car's name (default: the directory's name)")
    new.set_defaults(func=run_new)


def _error(message: object) -> int:
    print(f"tarsk car: error: {message}", file=sys.stderr)
    return 2


def run_list(args: argparse.Namespace) -> int:
    """``tarsk car list``."""
    for name in list_cars():
        print(name)
    return 0


def run_show(args: argparse.Namespace) -> int:
    """``tarsk car show``."""
    try:
        car = read_car(args.car)
    except CarFileError as exc:
        return _error(exc)
    rows = []
    for f in FIELDS:
        value = f.get(car.params)
        shown = repr(value) if isinstance(value, float) else value.name
        origin = car.origins[f.key]
        rows.append((f.key, shown, f.unit, origin.provenance, origin.source))
    widths = [max(len(r[i]) for r in rows) for i in range(4)]
    print(f"name:          {car.name}")
    print(f"description:   {car.description}")
    print(f"source:        {car.source}")
    print(f"provenance:    {car.params.provenance.name}")
    print(f"params digest: {params_digest(car.params)}")
    print()
    header = ("key", "value", "unit", "provenance", "source")
    for row in (header, *rows):
        print("  ".join(cell.ljust(w) for cell, w in zip(row[:4], widths)) + "  " + row[4])
    return 0


def run_check(args: argparse.Namespace) -> int:
    """``tarsk car check``."""
    try:
        car = read_car(args.car)
        rules = load_rules(args.rules)
    except CarFileError as exc:
        return _error(exc)
    violations = check(car.params, rules)
    for v in violations:
        print(f"{v.field}: {v.message}")
    verdict = "breaks" if violations else "meets"
    count = f" ({len(violations)} violation{'s' if len(violations) != 1 else ''})" \
        if violations else ""
    print(f"{car.name} {verdict} {rules.name}{count}")
    return 1 if violations else 0


def run_new(args: argparse.Namespace) -> int:
    """``tarsk car new``."""
    target = Path(args.directory)
    if (target / CAR_FILE).exists():
        return _error(f"{target / CAR_FILE} exists; choose a new directory")
    try:
        car = read_car(args.origin)
    except CarFileError as exc:
        return _error(exc)
    name = args.name or target.resolve().name
    try:
        file = save_car(car.params, target, name=name, sources=car.origins,
                        description=car.description or f"a copy of {car.name}",
                        source=car.source)
    except (OSError, CarFileError) as exc:
        print(f"tarsk car: error: could not write {target}: {exc}", file=sys.stderr)
        return 1
    print(file)
    return 0
