"""Frames of cars on a track: the per-frame path.

A ``Scene`` draws its still layer (track or grid, see ``track_layer``) once;
each frame copies it (the whole track) or crops it around the followed car,
draws the cars and the overlay with Pillow's ImageDraw, and returns an
``(H, W, 3)`` uint8 array.
"""

from __future__ import annotations

from collections.abc import Sequence

import numpy as np
import numpy.typing as npt
from PIL import Image, ImageDraw

from .. import _native
from . import palette
from .camera import Bounds, Camera
from .cars import CarPose, draw_car
from .overlay import Line, draw_overlay
from .scan import Scan, draw_scan
from .text import TextPainter
from .track_layer import draw_layer, paths_bounds, track_bounds

#: Camera modes: the whole track (or every path) in view, or centred on one car.
CAMERAS = ("track", "follow")

#: Pixels per metre of the follow camera when none is given: about 15 m across 600 px.
FOLLOW_SCALE = 40.0


def check_size(size: Sequence[int]) -> tuple[int, int]:
    """``(width, height)`` in pixels, each a whole number in [16, 4096]; ValueError otherwise."""
    try:
        width, height = size
    except (TypeError, ValueError):
        raise ValueError(f"size must be (width, height) in pixels, got {size!r}") from None
    for name, value in (("width", width), ("height", height)):
        if isinstance(value, bool) or not isinstance(value, (int, np.integer)) \
                or not 16 <= value <= 4096:
            raise ValueError(f"size: {name} must be a whole number of pixels in [16, 4096], "
                             f"got {value!r}")
    return int(width), int(height)


class Scene:
    """Draws frames of ``size`` = (width, height) pixels.

    ``track``: the track drawn under the cars (None: a metre grid over
    ``bounds``, which is then required). ``camera``: ``"track"`` shows all
    of the track (or ``bounds``); ``"follow"`` centres each frame on the car
    :meth:`frame` is told to follow, at ``scale`` pixels per metre.
    ``footprint``: the cars' (length, width) [m]. ``ghost_paths``: whole
    paths drawn faintly into the layer (replays), as (points (n, 2), colour).
    ``text_size``: the overlay's font size in pixels (default 13, 10 under 480 pixels wide).
    """

    def __init__(
        self,
        track: _native.Track | None,
        size: Sequence[int] = (600, 600),
        *,
        camera: str = "track",
        scale: float | None = None,
        bounds: Bounds | None = None,
        sectors: int = 3,
        footprint: tuple[float, float] = (0.58, 0.31),
        ghost_paths: Sequence[tuple[npt.NDArray[np.float64], palette.RGB]] = (),
        text_size: int | None = None,
    ) -> None:
        if camera not in CAMERAS:
            raise ValueError(f"camera must be one of {', '.join(CAMERAS)}, got {camera!r}")
        self.width, self.height = check_size(size)
        if bounds is None:
            bounds = track_bounds(track) if track is not None else \
                paths_bounds([p for p, _ in ghost_paths])
        self.camera_mode = camera
        self.footprint = (float(footprint[0]), float(footprint[1]))
        self.painter = TextPainter(text_size or (13 if self.width >= 480 else 10))
        if camera == "track":
            self.camera = Camera.fit(bounds, self.width, self.height)
        else:
            follow = float(scale) if scale is not None else FOLLOW_SCALE
            if not follow > 0.0:
                raise ValueError(f"scale must be a positive number of pixels per metre, got {scale!r}")
            # The layer spans the bounds plus half a frame on every side, so every
            # crop around a car inside the bounds lies within it.
            x0, y0, x1, y1 = bounds
            pad_x, pad_y = self.width / (2.0 * follow), self.height / (2.0 * follow)
            layer_w = int(np.ceil((x1 - x0 + 2.0 * pad_x) * follow))
            layer_h = int(np.ceil((y1 - y0 + 2.0 * pad_y) * follow))
            self.camera = Camera(follow, x0 - pad_x, y1 + pad_y, layer_w, layer_h)
        self.layer = draw_layer(self.camera, track, sectors=sectors, ghost_paths=ghost_paths)

    def frame(self, cars: Sequence[CarPose], overlay: Sequence[Line] = (),
              follow: int | None = None, scans: Sequence[Scan] = ()) -> npt.NDArray[np.uint8]:
        """One frame: the layer, the ``overlay`` lines, the range ``scans`` and ``cars``
        (drawn in order); the follow camera centres on ``cars[follow]`` (the first car
        when None)."""
        image, camera = self._view(cars, follow)
        # The overlay first: a car passing under the panel stays in sight.
        draw_overlay(image, overlay, self.painter)
        draw = ImageDraw.Draw(image)
        for scan in scans:
            draw_scan(draw, camera, scan)
        for car in cars:
            draw_car(draw, camera, car, self.footprint)
        return np.frombuffer(image.tobytes(), dtype=np.uint8).reshape(self.height, self.width, 3)

    def _view(self, cars: Sequence[CarPose], follow: int | None) -> tuple[Image.Image, Camera]:
        if self.camera_mode == "track":
            return self.layer.copy(), self.camera
        if not cars:
            x, y = self.camera.left + self.camera.width / (2.0 * self.camera.scale), \
                self.camera.top - self.camera.height / (2.0 * self.camera.scale)
        else:
            car = cars[follow or 0]
            x, y = car.x, car.y
        view = Camera.centred(x, y, self.camera.scale, self.width, self.height)
        px, py = self.camera.pixels(view.left, view.top)
        left, top = int(round(float(px))), int(round(float(py)))
        # Crop beyond the layer's edge fills with black; paint it the background.
        crop = self.layer.crop((left, top, left + self.width, top + self.height))
        if left < 0 or top < 0 or left + self.width > self.layer.width \
                or top + self.height > self.layer.height:
            canvas = Image.new("RGB", (self.width, self.height), palette.BACKGROUND)
            canvas.paste(self.layer, (-left, -top))
            crop = canvas
        exact = Camera(view.scale, self.camera.left + left / view.scale,
                       self.camera.top - top / view.scale, self.width, self.height)
        return crop, exact
