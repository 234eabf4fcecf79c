"""RaceParallelEnv.step, built natively in one call (tarsk._native.AgentStepper): the same
results as the core's per-car calls, whatever form the actions take."""

from __future__ import annotations

import math
import types
from collections.abc import Callable
from typing import Any

import numpy as np
import pytest

pytest.importorskip("pettingzoo")

from tarsk.envs import RaceParallelEnv  # noqa: E402


def race() -> tuple[RaceParallelEnv, dict[str, tuple[float, float, float, float]]]:
    """Four cars: car_1 runs into car_0 from behind, car_2 steers off the track, car_3 stands
    until the time limit."""
    env = RaceParallelEnv(cars=4, time_limit=1.0)
    x, y, h = env.track.pose_at(10.0)
    bx, by, _ = env.track.pose_at(8.5)
    cx, cy, ch = env.track.pose_at(30.0)
    dx, dy, dh = env.track.pose_at(50.0)
    return env, {"car_0": (x, y, h, 0.0), "car_1": (bx, by, h, 4.0),
                 "car_2": (cx, cy, ch, 3.0), "car_3": (dx, dy, dh, 0.0)}


PAIRS = {"car_0": (0.0, 0.0), "car_1": (0.0, 1.0), "car_2": (0.7, 0.3), "car_3": (0.0, 0.0)}


def expected_step(env: RaceParallelEnv, actions: dict[str, Any], live: list[str]
                  ) -> tuple[dict[str, Any], ...]:
    """What a step gives, from the core's own calls: step_all, then each car's info and
    contact."""
    n = len(env.possible_agents)
    batch, active = np.zeros((n, 2)), np.zeros(n, dtype=bool)
    for a in live:
        k = env.possible_agents.index(a)
        batch[k], active[k] = np.asarray(actions[a], dtype=np.float64), True
    core = env._core
    obs, rewards, terminated, truncated = core.step_all(batch, autoreset=False, active=active)
    out: tuple[dict[str, Any], ...] = ({}, {}, {}, {}, {})
    for a in live:
        k = env.possible_agents.index(a)
        out[0][a], out[1][a] = obs[k], float(rewards[k])
        out[2][a], out[3][a] = bool(terminated[k]), bool(truncated[k])
        out[4][a] = {**core.info(k), "contact": bool(terminated[k]) and core.in_contact(k)}
    return out


def assert_identical(got: dict[str, Any], want: dict[str, Any], where: str) -> None:
    assert list(got) == list(want), where
    for a, value in want.items():
        if isinstance(value, np.ndarray):
            assert (got[a].dtype, got[a].shape) == (value.dtype, value.shape), where
            assert got[a].tobytes() == value.tobytes(), (where, a)
        else:
            assert type(got[a]) is type(value) and got[a] == value, (where, a)
            if isinstance(value, dict):  # the info: key order and value types too
                assert list(got[a]) == list(value), (where, a)
                assert [type(v) for v in got[a].values()] == [type(v) for v in value.values()]


FORMS: dict[str, Callable[[float, float], Any]] = {
    "float32 array": lambda s, a: np.array([s, a], dtype=np.float32),
    "float64 array": lambda s, a: np.array([s, a]),
    "list of floats": lambda s, a: [s, a],
    "tuple, whole numbers as int": lambda s, a: tuple(int(v) if v.is_integer() else v
                                                      for v in (s, a)),
    # These the native step declines; the checked path steps them.
    "NumPy scalars": lambda s, a: [np.float64(s), np.float64(a)],
    "strided view": lambda s, a: np.array([s, 9.0, a])[::2],
    "int array": lambda s, a: np.array([round(s), round(a)]),
    "bool array": lambda s, a: np.array([s != 0, a != 0]),
}


@pytest.mark.parametrize("form", list(FORMS))
@pytest.mark.parametrize("mapping", ["dict", "mapping proxy"])
def test_every_action_form_steps_as_the_cores_own_calls_through_contact_off_track_and_time_limit(
        form: str, mapping: str) -> None:
    env, poses = race()
    twin, _ = race()
    env.reset(seed=3, options={"poses": poses})
    twin.reset(seed=3, options={"poses": poses})
    live = list(twin.possible_agents)
    ends: dict[str, tuple[int, bool, bool, bool]] = {}
    held: list[tuple[np.ndarray, bytes]] = []
    for t in range(200):
        actions = {a: FORMS[form](*PAIRS[a]) for a in env.agents}
        given = actions if mapping == "dict" else types.MappingProxyType(actions)
        got = env.step(given)
        want = expected_step(twin, actions, live)
        for name, g, w in zip(("obs", "rewards", "terminations", "truncations", "infos"),
                              got, want):
            assert_identical(g, w, f"step {t}, {name}")
        for a in live:
            if want[2][a] or want[3][a]:
                ends[a] = (t, want[2][a], want[3][a], want[4][a]["contact"])
        live = [a for a in live if not (want[2][a] or want[3][a])]
        assert env.agents == live
        # A returned observation stays as it was handed out.
        assert all(o.tobytes() == copy for o, copy in held)
        held = [(o, o.tobytes()) for o in got[0].values()]
        if not live:
            break
    assert not live
    assert ends["car_0"][1:] == ends["car_1"][1:] == (True, False, True)  # contact
    assert ends["car_2"][1:] == (True, False, False)  # off the track
    assert ends["car_3"][1:] == (False, True, False)  # the time limit
    assert ends["car_0"][0] == ends["car_1"][0] < ends["car_2"][0] < ends["car_3"][0]


@pytest.mark.parametrize(("actions", "error", "message"), [
    ({"car_0": np.zeros(2, np.float32), "car_1": np.array([0.0, math.inf], np.float32)},
     ValueError, r"car_1: action must be finite, got \[0.0, inf\]"),
    ({"car_0": [0.0, 0.0]}, ValueError, "no action for live agent 'car_1'"),
    ({"car_0": [0.0, 0.0], "car_1": [0.0, 0.0], "car_9": [0.0, 0.0]}, ValueError,
     "action for 'car_9', which is not a live agent"),
    ({"car_0": [0.0, 0.0], "car_1": [0.0, 0.0, 0.0]}, ValueError,
     r"car_1: action must have shape \(2,\)"),
])
def test_a_refused_step_changes_nothing(actions: dict[str, Any], error: type[Exception],
                                        message: str) -> None:
    env, twin = RaceParallelEnv(), RaceParallelEnv()
    env.reset(seed=1)
    twin.reset(seed=1)
    good = {a: np.array([0.1, 0.5], dtype=np.float32) for a in env.possible_agents}
    env.step(good)
    twin.step(good)
    with pytest.raises(error, match=message):
        env.step(actions)
    assert env.agents == twin.agents == env.possible_agents
    got, want = env.step(good), twin.step(good)
    assert_identical(got[0], want[0], "observations after a refusal")
    assert got[1:] == want[1:]
    assert [env.trajectory_hash(a) for a in env.agents] == \
        [twin.trajectory_hash(a) for a in twin.agents]
