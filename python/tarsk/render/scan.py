"""A car's range scan on the picture: the outline through its beams' ends, from
the sensor round the field of view and back, in a pale tint of the car's colour,
and a dot in the car's colour where a beam met a wall or a car (ended short of
the sensor's reach)."""

from __future__ import annotations

import math
from dataclasses import dataclass

import numpy as np
import numpy.typing as npt
from PIL import ImageDraw

from . import palette
from .camera import Camera


@dataclass
class Scan:
    """One car's beams as a frame shows them: the sensor (x, y) [m], each beam's end
    (n, 2) [m], which beams hit something, and the car's colour."""

    x: float
    y: float
    ends: npt.NDArray[np.float64]
    hits: npt.NDArray[np.bool_]
    colour: palette.RGB


def scan_of(x: float, y: float, yaw: float, ranges: npt.ArrayLike, angles: npt.ArrayLike,
            mount_x: float, reach: float, colour: palette.RGB) -> Scan:
    """The scan of a car at (x, y) heading ``yaw`` whose sensor, ``mount_x`` [m] ahead
    of it, read ``ranges`` [m] along beams at ``angles`` [rad] from the heading, out
    to ``reach`` [m]."""
    r = np.asarray(ranges, dtype=np.float64)
    a = yaw + np.asarray(angles, dtype=np.float64)
    sx, sy = x + mount_x * math.cos(yaw), y + mount_x * math.sin(yaw)
    ends = np.column_stack((sx + r * np.cos(a), sy + r * np.sin(a)))
    return Scan(sx, sy, ends, r < reach, colour)


def tint(colour: palette.RGB, amount: float = 0.55) -> palette.RGB:
    """``colour`` mixed with white: ``amount`` of the way there."""
    r, g, b = (round(c + (255 - c) * amount) for c in colour)
    return (r, g, b)


def draw_scan(draw: ImageDraw.ImageDraw, camera: Camera, scan: Scan) -> None:
    """Draw ``scan``'s outline and hits with ``camera``."""
    # Pixel coordinates as one flat list (x0, y0, x1, y1, ...), as ImageDraw takes them.
    path = np.empty((len(scan.ends) + 2, 2))
    path[0] = path[-1] = (scan.x, scan.y)
    path[1:-1] = scan.ends
    px, py = camera.pixels(path[:, 0], path[:, 1])
    pixels = np.column_stack((px, py))
    draw.line(pixels.ravel().tolist(), fill=tint(scan.colour), width=1)
    hits = pixels[1:-1][scan.hits]
    if len(hits):
        draw.point(hits.ravel().tolist(), fill=scan.colour)
