"""Tracks from files, the generator and the shipped ones; bad files named by line."""

from __future__ import annotations

import math
import os
import re
import signal
import types
from pathlib import Path

import numpy as np
import pytest

import tarsk
from tarsk import _native
from tarsk.track import TrackWarning


def circle_rows(n: int = 12, r: float = 10.0) -> list[str]:
    return [f"{r * math.cos(2 * math.pi * k / n)!r},{r * math.sin(2 * math.pi * k / n)!r},1.0,1.5"
            for k in range(n)]


def write(tmp_path: Path, rows: list[str], header: str = "# x_m,y_m,w_tr_right_m,w_tr_left_m",
          ) -> Path:
    path = tmp_path / "t.csv"
    path.write_text("\n".join([header, *rows]) + "\n")
    return path


def test_csv_reads_the_community_layout_and_round_trips_exactly(tmp_path: Path) -> None:
    path = write(tmp_path, circle_rows())
    track = tarsk.Track.from_csv(path)
    assert track.size == 12 and track.name == "t"
    assert np.array_equal(track.w_left, np.full(12, 1.5))
    out = tmp_path / "again.csv"
    track.to_csv(out)
    again = tarsk.Track.from_csv(out)
    for field in ("x", "y", "w_right", "w_left"):
        assert getattr(again, field).tobytes() == getattr(track, field).tobytes()
    # An explicitly closed loop (last row repeating the first) reads the same.
    rows = circle_rows()
    closed = tarsk.Track.from_csv(write(tmp_path, [*rows, rows[0]]))
    assert closed.size == 12 and closed.length == track.length


BAD_FILES = [
    (["0,0,1,1", "1,0,1,1"], "a track needs at least three points, got 2"),
    (["0,0,1,1", "10,0,1,1", "10,nan,1,1", "0,10,1,1"], "line 4 (point 2): y_m is not finite"),
    (["0,0,1,1", "inf,0,1,1", "10,10,1,1", "0,10,1,1"], "line 3 (point 1): x_m is not finite"),
    (["0,0,1,1", "10,0,1,1", "10,10,0,1", "0,10,1,1"],
     "line 4 (point 2): w_tr_right_m must be positive, got 0"),
    (["0,0,1,1", "10,0,1,1", "10,10,1,1", "0,10,1,-2"],
     "line 5 (point 3): w_tr_left_m must be positive, got -2"),
    (["0,0,1,1", "10,0,1,1", "0,10,1,1", "10,10,1,1"],
     "line 3 (point 1): the centre line crosses itself"),
    (["0,0,1,1", "10,0,1", "10,10,1,1"], "line 3: expected 4 values"),
    (["0,0,1,1", "10,zero,1,1", "10,10,1,1"], "line 3: y_m is not a number: 'zero'"),
    (["0,0,1,1", "10,0,1,1", "10,10,1,1", "20000000,10,1,1"],
     "line 5 (point 3): x_m is 2e+07, beyond +-1e+07 m"),
    (["0,0,1,1", "10,0,1,1", "10,10,1,2000", "0,10,1,1"],
     "line 4 (point 2): w_tr_left_m is 2000, more than 1000 m"),
    (["0,0,1,1", "10,0,1,1", "10.0000001,0,1,1", "10,10,1,1", "0,10,1,1"],
     "line 4 (point 2): is 1e-07 m from the previous point, less than 1e-06 m"),
    (["0,0,1,1", "10,0,1,1", "0,1,1,1", "-5,5,1,1"],
     "line 3 (point 1): the centre line turns by 174.289 degrees here, more than 150 (a spike)"),
    (["0,0,1,1", "10,0,1,1", "10,5,1,1", "5,5,1,1", "5,0,1,1", "2,3,1,1"],
     "line 2 (point 0): the centre line crosses itself: the segment from point 0 to point 1 "
     "meets the segment from point 4 to point 5"),
    (["0,0,1,1", "10,0,1,1", "10,5,1,1", "0,0,1,1", "-5,5,1,1", "-5,-5,1,1"],
     "line 2 (point 0): the centre line crosses itself"),
    (["0,0,1,1", "1,0,1,1", f"{'1' * 5000},1,1,1"], "line 4: longer than 4096 characters"),
]


@pytest.mark.parametrize(("rows", "message"), BAD_FILES)
def test_bad_track_files_are_refused_naming_the_row(tmp_path: Path, rows: list[str],
                                                    message: str) -> None:
    path = write(tmp_path, rows)
    with pytest.raises(tarsk.FileKeyError) as err:
        tarsk.Track.from_csv(path)
    assert str(err.value).startswith(f"{path}: ")
    assert message in str(err.value)
    # The file and the line the message names, as attributes; the point's index only in words.
    line = re.match(r"line \d+", message)
    assert err.value.file == str(path) and err.value.key == (line.group() if line else None)


def test_a_byte_order_mark_is_read_and_a_named_pipe_refused_without_waiting(
        tmp_path: Path) -> None:
    path = tmp_path / "bom.csv"
    path.write_bytes(b"\xef\xbb\xbf" + "\n".join(circle_rows()).encode() + b"\n")
    assert tarsk.Track.from_csv(path).x.tobytes() == \
        tarsk.Track.from_csv(write(tmp_path, circle_rows())).x.tobytes()
    fifo = tmp_path / "pipe.csv"
    os.mkfifo(fifo)  # no writer: opening it to read in the usual way would block
    with pytest.raises(ValueError, match="pipe.csv: is not a regular file"):
        tarsk.Track.from_csv(fifo)
    with pytest.raises(ValueError, match="is not a regular file"):
        tarsk.Track.from_csv(tmp_path)


def test_rows_beyond_the_point_limit_are_refused_as_they_are_read(
        tmp_path: Path, monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.setattr(_native, "MAX_TRACK_POINTS", 12)
    rows = circle_rows(n=14)
    # Twelve points, and twelve plus a closing row repeating the first, are fine.
    assert tarsk.Track.from_csv(write(tmp_path, circle_rows())).size == 12
    assert tarsk.Track.from_csv(write(tmp_path, [*circle_rows(), circle_rows()[0]])).size == 12
    with pytest.raises(ValueError, match=r"t.csv: line 15: more rows than a track may have "
                                         r"points \(12\)"):
        tarsk.Track.from_csv(write(tmp_path, rows))


def folded_rows() -> list[str]:
    # A 40 x 10 rectangle, a point every 0.5 m, half widths 1 m: the inner
    # (left) boundary folds over itself at the square corners.
    pts = ([(x * 0.5, 0.0) for x in range(40, 80)] + [(40.0, y * 0.5) for y in range(20)]
           + [(40.0 - x * 0.5, 10.0) for x in range(80)] + [(0.0, 10.0 - y * 0.5) for y in range(20)]
           + [(x * 0.5, 0.0) for x in range(40)])
    return [f"{x!r},{y!r},1.0,1.0" for x, y in pts]


def test_a_folded_boundary_is_kept_with_a_warning_naming_the_lines(tmp_path: Path) -> None:
    path = write(tmp_path, folded_rows())
    with pytest.warns(TrackWarning) as caught:
        track = tarsk.Track.from_csv(path)
    assert len(caught) == 1
    message = str(caught[0].message)
    assert message.startswith(f"{path}: line ") and "(point " in message
    assert "the left boundary folds over itself" in message
    first = track.boundary_folds[0][1]
    assert f"line {first + 2} (point {first})" in message  # one header line
    with pytest.warns(TrackWarning, match=r"^track 'r': point \d+ to point \d+: the left"):
        tarsk.Track(track.x, track.y, track.w_right, track.w_left, name="r")


def test_unreadable_files_and_unknown_names(tmp_path: Path) -> None:
    with pytest.raises(ValueError, match="cannot read the track file"):
        tarsk.Track.from_csv(tmp_path / "missing.csv")
    with pytest.raises(ValueError, match="no shipped track named 'nowhere'"):
        tarsk.Track.load("nowhere")
    with pytest.raises(ValueError, match="point 1: x_m is not finite"):
        tarsk.Track([0, math.nan, 1], [0, 0, 1], [1, 1, 1], [1, 1, 1])
    with pytest.raises(ValueError, match="same length"):
        tarsk.Track([0, 1, 1], [0, 0, 1], [1, 1], [1, 1, 1])


def test_writing_never_leaves_a_partial_file(tmp_path: Path) -> None:
    track = tarsk.Track.generate(1)
    with pytest.raises(OSError):
        track.to_csv(tmp_path / "no-such-dir" / "t.csv")
    assert list(tmp_path.iterdir()) == []


def test_shipped_tracks_are_in_the_installed_package() -> None:
    names = tarsk.list_tracks()
    assert len(names) >= 3
    for name in names:
        track = tarsk.Track.load(name)
        assert track.name == name
        assert _native.check_track(track.x, track.y, track.w_right, track.w_left) is None
        assert track.length > 50.0


@pytest.mark.parametrize("shape", ["star", "circuit"])
@pytest.mark.parametrize("seed", [0, 1, 2, 3, 42])
def test_generator_honours_its_ranges(seed: int, shape: str) -> None:
    track = tarsk.Track.generate(seed, length=(80.0, 100.0), width=(1.5, 2.5), min_radius=3.0,
                                 shape=shape)
    assert 80.0 - 1e-9 <= track.length <= 100.0 + 1e-9
    full = track.w_left + track.w_right
    assert full.min() >= 1.5 - 1e-9 and full.max() <= 2.5 + 1e-9
    assert 1.0 / track.max_abs_curvature >= 3.0 * 0.9  # smoothed bound, discrete check
    for bound in (track.left_boundary, track.right_boundary):
        assert _native.check_track(bound[:, 0], bound[:, 1], track.w_left, track.w_left) is None
    spacing = np.diff(track.s)
    assert spacing.max() < 0.25


def test_generator_values_are_the_native_generators() -> None:
    # The centre line is computed natively with the build's maths
    # (tarsk::libm: the project's own in a portable build), not NumPy's.
    track = tarsk.Track.generate(8, length=(70.0, 90.0), width=(1.8, 2.4), name="g")
    native = _native.generate_track(8, 70.0, 90.0, 1.8, 2.4, 0.2, 2.0, 200)
    assert native is not None
    for got, want in zip((track.x, track.y, track.w_right, track.w_left), native):
        assert got.tobytes() == want.tobytes()
    assert _native.generate_track(8, 70.0, 90.0, 1.8, 2.4, 0.2, 500.0, 3) is None
    with pytest.raises(ValueError, match="no track found in 3 attempts for seed 8"):
        tarsk.Track.generate(8, min_radius=500.0, max_attempts=3)


def test_generator_is_a_function_of_its_seed() -> None:
    a, b = tarsk.Track.generate(5), tarsk.Track.generate(5)
    assert a.x.tobytes() == b.x.tobytes() and a.w_left.tobytes() == b.w_left.tobytes()
    assert tarsk.Track.generate(6).x.tobytes() != a.x.tobytes()
    with pytest.raises(ValueError, match="length must be"):
        tarsk.Track.generate(1, length=(10.0, 5.0))
    with pytest.raises(ValueError, match="width must be"):
        tarsk.Track.generate(1, width=(0.0, 1.0))
    with pytest.raises(ValueError, match="shape must be 'star' or 'circuit', got 'oval'"):
        tarsk.Track.generate(1, shape="oval")
    circuit = tarsk.Track.generate(5, shape="circuit")
    assert circuit.x.tobytes() == tarsk.Track.generate(5, shape="circuit").x.tobytes()
    assert circuit.x.tobytes() != a.x.tobytes()


def test_projection_and_rays_from_python() -> None:
    track = tarsk.Track.load("aurora")
    x, y, heading = track.pose_at(12.5)
    p = track.project(x, y, heading + 0.1)
    assert p.s == pytest.approx(12.5, abs=1e-9)
    assert p.lateral == pytest.approx(0.0, abs=1e-9)
    assert p.heading_error == pytest.approx(0.1, abs=1e-9)
    assert p.inside and p.half_width_left > 0.5
    hinted = track.project(x + 0.01, y, 0.0, p.segment)
    assert hinted.segment in (p.segment - 1, p.segment, p.segment + 1)
    left = track.cast_ray(x, y, heading + math.pi / 2, 20.0)
    right = track.cast_ray(x, y, heading - math.pi / 2, 20.0)
    assert left == pytest.approx(p.half_width_left, rel=1e-3)
    assert right == pytest.approx(p.half_width_right, rel=1e-3)


def test_checking_a_large_track_stops_at_ctrl_c() -> None:
    # A million-point circle takes about a second to check; SIGALRM, whose
    # handler raises KeyboardInterrupt, arrives long before. The check polls
    # the interpreter's signal handlers, so the handler runs inside the
    # constructor (its frame is Track.__init__'s), not after it returned.
    n = 1_000_000
    a = np.arange(n) * (2.0 * math.pi / n)
    x, y, w = 1000.0 * np.cos(a), 1000.0 * np.sin(a), np.ones(n)
    frames: list[str] = []

    def interrupt(signum: int, frame: types.FrameType | None) -> None:
        frames.append(frame.f_code.co_name if frame is not None else "")
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.05)
        with pytest.raises(KeyboardInterrupt):
            tarsk.Track(x, y, w, w)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0.0)
        signal.signal(signal.SIGALRM, previous)
    assert frames == ["__init__"]
