"""The library's refusals reach Python as ValueError through one translator.

``_native`` has no catch of its own: ``_tarsk``'s interpreter-wide exception
translator turns the race library's ``std::invalid_argument`` into
``ValueError`` with the library's own message.
"""

from __future__ import annotations

from typing import Any, Callable

import pytest

import tarsk
from tarsk import _native


def bad_config() -> _native.RaceConfig:
    c = _native.RaceConfig()
    c.dt = -1.0
    return c


def bad_sensor() -> _native.RangeSensorSpec:
    s = _native.RangeSensorSpec()
    s.beams = 8
    s.max = -1.0
    return s


def bad_terms() -> _native.RaceConfig:
    c = _native.RaceConfig()
    c.obs_terms = 1 << 20
    return c


def sim_with_agent() -> tarsk.Simulation:
    sim = tarsk.Simulation()
    sim.add_agent(tarsk.AgentSpec())
    return sim


TRACK = tarsk.Track.load("aurora")

CASES: list[tuple[str, Callable[[], Any], str]] = [
    ("LapTimer", lambda: _native.LapTimer(0.0, 3), "lap timer: the track length must be positive"),
    ("LapTimer sectors", lambda: _native.LapTimer(10.0, 99), "lap timer: sectors must be between"),
    ("RangeSensor", lambda: _native.RangeSensor(bad_sensor()), "range sensor"),
    ("BatchEnv", lambda: _native.BatchEnv(TRACK, bad_config(), 1), "race: dt must be positive"),
    ("Observer", lambda: _native.Observer(TRACK, bad_terms()), "race: obs_terms holds an unknown"),
    ("start_grid", lambda: _native.start_grid(TRACK, 0), "start grid: at least one car"),
    ("LapObserver", lambda: _native.LapObserver(sim_with_agent(), TRACK, 3, 0),
     "lap observer: every must be at least 1"),
]


@pytest.mark.parametrize("what, call, message", CASES, ids=[c[0] for c in CASES])
def test_a_native_refusal_is_a_value_error_with_the_librarys_message(
        what: str, call: Callable[[], Any], message: str) -> None:
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value).startswith(message), (what, str(info.value))
