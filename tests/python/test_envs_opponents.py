"""Opponents in the multi-car environment: in the observation, and in the beams."""

from __future__ import annotations

import numpy as np
import pytest

import tarsk.envs
from tarsk.envs.observation import layout

pytest.importorskip("pettingzoo")


def entries(env: tarsk.envs.RaceParallelEnv) -> list[str]:
    return [e.name for e in layout(env._core, env.config)]


def test_each_car_observes_the_other_where_it_stands() -> None:
    env = tarsk.envs.RaceParallelEnv(cars=2, opponents=1, grid_gap=2.0)
    names = entries(env)
    assert names[-5:] == [f"opponent_0_{p}" for p in ("present", "x", "y", "yaw", "dvx")]
    obs, _ = env.reset(seed=0)
    first, second = (dict(zip(names, obs[a].tolist())) for a in env.possible_agents)
    # The pole car sees the second 2 m of progress behind it, on the other side of the line.
    assert first["opponent_0_present"] == 1.0 and second["opponent_0_present"] == 1.0
    assert first["opponent_0_x"] == pytest.approx(-2.0, abs=0.1)
    assert second["opponent_0_x"] == pytest.approx(2.0, abs=0.1)
    assert first["opponent_0_y"] * second["opponent_0_y"] < 0.0
    assert env.observation_space("car_0").contains(obs["car_0"])


def test_beams_see_the_car_ahead_unless_told_not_to() -> None:
    def forward_range(see: bool, noise: float = 0.0) -> float:
        env = tarsk.envs.RaceParallelEnv(cars=2, ranges=3, range_fov=0.2, range_max=10.0,
                                         grid_gap=2.0, ranges_see_cars=see, range_noise=noise)
        # Both on the centre line of the first straight, car_1 2 m ahead of car_0.
        poses = {a: env.track.pose_at(s) for a, s in (("car_0", 0.0), ("car_1", 2.0))}
        obs, _ = env.reset(seed=0, options={"poses": poses})
        names = entries(env)
        return float(obs["car_0"][names.index("range_1")])

    seen, unseen = forward_range(True), forward_range(False)
    assert seen < 3.0 < unseen
    # The noise is added to the walls' ranges, before the car is cut in: a beam the car
    # stops reads its exact distance (as the options table says), a wall's does not.
    assert forward_range(True, noise=0.2) == seen
    assert forward_range(False, noise=0.2) != unseen


def test_opponents_are_refused_beyond_eight() -> None:
    with pytest.raises(ValueError, match="opponents must be at most 8"):
        tarsk.envs.RaceParallelEnv(cars=2, opponents=9)
    obs_space = tarsk.envs.RaceParallelEnv(cars=3, opponents=2).observation_space("car_0")
    assert np.all(np.isfinite(obs_space.low)) and obs_space.shape is not None
