#!/usr/bin/env python3
"""Writes the tracks shipped in the package (python/tarsk/tracks/) with the
package's own generator; run it after changing the generator, then check the
tests. Usage: python tools/make_tracks.py"""

from __future__ import annotations

from pathlib import Path

import tarsk

OUT = Path(__file__).resolve().parent.parent / "python" / "tarsk" / "tracks"

# name: (seed, length range [m], full-width range [m])
SHIPPED = {
    "aurora": (7, (70.0, 90.0), (1.8, 2.4)),
    "basalt": (3, (110.0, 130.0), (1.6, 2.6)),
    "cinder": (12, (190.0, 210.0), (1.4, 2.2)),
}


def main() -> None:
    OUT.mkdir(parents=True, exist_ok=True)
    for name, (seed, length, width) in SHIPPED.items():
        track = tarsk.Track.generate(seed, length=length, width=width, name=name)
        track.to_csv(OUT / f"{name}.csv")
        print(f"{name}: seed {seed}, {track.size} points, {track.length:.2f} m, "
              f"tightest radius {1.0 / track.max_abs_curvature:.2f} m")


if __name__ == "__main__":
    main()
