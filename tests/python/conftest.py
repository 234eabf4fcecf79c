"""Shared fixtures and helpers for the tests of the tarsk package."""

from __future__ import annotations

import gc
import os
import struct
import weakref
from collections.abc import Callable
from typing import Any

import pytest

import tarsk


def doc_text(obj: Any) -> str:
    """The docstring text of a bound function, without pybind11's signature line."""
    doc = obj.__doc__
    assert doc is not None
    signature, sep, text = doc.partition("\n\n")
    assert "(" in signature and "\n" not in signature, doc
    return text[:-1] if text.endswith("\n") else text


def state_bits(state: tarsk.VehicleState) -> bytes:
    """Every double of a state as raw bits, for bit-exact comparisons."""
    values = [
        *state.pos, state.yaw, state.pitch, state.roll, *state.vel_body, *state.rates,
        *state.omega_w, state.steer, state.steer_rate, state.soc, state.pack_v,
        *state.Fz, *state.alpha_lag,
    ]
    assert len(values) == 28
    return struct.pack("<28d", *values)


def assert_kept_alive(
    make_parent: Callable[[], Any], take_view: Callable[[Any], Any]
) -> tuple[Any, weakref.ref[Any]]:
    """Take a view of a parent, drop the parent, and check the view keeps it alive.

    Returns the view, still usable, and a weak reference to the parent.
    """
    parent = make_parent()
    alive = weakref.ref(parent)
    view = take_view(parent)
    del parent
    gc.collect()
    assert alive() is not None, "the view did not keep its parent alive"
    return view, alive


def assert_released(alive: weakref.ref[Any]) -> None:
    gc.collect()
    assert alive() is None, "the parent outlived its last view"


@pytest.fixture(autouse=True, scope="session")
def sb3_log_folder(tmp_path_factory: pytest.TempPathFactory) -> None:
    """Stable-Baselines3 makes a folder for its logger at every model's start, by default a
    new one in the system's temporary folder; the tests' go into one of pytest's (also for
    the scripts they run)."""
    os.environ.setdefault("SB3_LOGDIR", str(tmp_path_factory.mktemp("sb3-logs")))


@pytest.fixture
def params() -> tarsk.VehicleParams:
    return tarsk.VehicleParams()


@pytest.fixture
def moving_state() -> tarsk.VehicleState:
    state = tarsk.VehicleState()
    state.vel_body.x = 5.0
    return state


def mirror_step_steer(spec: tarsk.StepSteerSpec) -> Callable[..., tarsk.DriveInput]:
    """The step-steer manoeuvre written in Python, for comparison with the native one."""

    def policy(state: tarsk.VehicleState, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
        steer = spec.steer if time >= spec.t_step else 0.0
        return tarsk.DriveInput(steer, (spec.target_speed - state.vx) * spec.speed_gain)

    return policy
