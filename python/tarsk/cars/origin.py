"""Where a value came from: its provenance level and its source."""

from __future__ import annotations

from collections.abc import Iterable
from dataclasses import dataclass

from .._tarsk import Provenance

#: The provenance levels a value may carry, strongest first.
LEVELS: tuple[str, ...] = ("measured", "identified", "estimated", "copied", "default")

# What each level makes of the whole set; the weakest value decides.
_SET_PROVENANCE = {
    "measured": Provenance.Measured,
    "identified": Provenance.Identified,
    "estimated": Provenance.Provisional,
    "copied": Provenance.Provisional,
    "default": Provenance.Provisional,
}
# The level a value carries when the caller says nothing about it, from the
# provenance of the set it belongs to.
_VALUE_LEVEL = {
    Provenance.Measured: "measured",
    Provenance.Identified: "identified",
    Provenance.Provisional: "estimated",
}


@dataclass(frozen=True)
class Origin:
    """The provenance of one value, with its source and how it was derived."""

    provenance: str = "estimated"  #: one of :data:`LEVELS`
    source: str = ""               #: repository, path and commit; or paper and table
    note: str = ""                 #: how the value was derived from the source

    def __post_init__(self) -> None:
        if self.provenance not in LEVELS:
            raise ValueError(f"unknown provenance {self.provenance!r} "
                             f"(expected one of {', '.join(LEVELS)})")


def weakest(levels: Iterable[str]) -> str:
    """The weakest of some provenance levels ("measured" when there are none)."""
    return max(levels, key=LEVELS.index, default=LEVELS[0])


def set_provenance(levels: Iterable[str]) -> Provenance:
    """The ``Provenance`` of a set whose values carry ``levels``: the weakest wins."""
    return _SET_PROVENANCE[weakest(levels)]


def level_for(provenance: Provenance) -> str:
    """The value level that stands for a whole set's ``provenance``."""
    try:
        return _VALUE_LEVEL[provenance]
    except KeyError:
        raise ValueError(f"unknown provenance value {int(provenance)}") from None
