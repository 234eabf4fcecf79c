"""The Dict observation (obs_dict=True): Gymnasium's and PettingZoo's checks, each term's
value equal to its slice of the flat observation bit for bit, and the layout table of
docs/rl.md."""

from __future__ import annotations

import warnings
from pathlib import Path
from typing import Any

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import tarsk.envs
from tarsk.envs import RaceEnv, observation

ROOT = Path(__file__).resolve().parents[2]

# Option sets that change the terms, their lengths and their bounds.
OPTION_SETS = [
    {},
    {"observe": ["velocity", "half_widths", "ranges"], "ranges": 5, "tier": "L2"},
    {"preview": (1.0,), "obs_noise": 0.02, "ranges": 3, "range_noise": 0.05,
     "random_start": True, "action_mode": "speed"},
]


@pytest.mark.parametrize("obs_dict", [False, True])
@pytest.mark.parametrize("options", OPTION_SETS)
def test_gymnasium_env_checker_passes_for_both_forms(options: dict[str, Any],
                                                      obs_dict: bool) -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", message="render_mode='human': no display")
        env = gym.make("tarsk/Race-v0", obs_dict=obs_dict, **options)
        check_env(env.unwrapped)
    space = env.observation_space
    assert isinstance(space, gym.spaces.Dict if obs_dict else gym.spaces.Box)


@pytest.mark.parametrize("options", OPTION_SETS)
def test_each_term_is_its_slice_of_the_flat_observation_bit_for_bit(
        options: dict[str, Any]) -> None:
    flat_env = RaceEnv(time_limit=0.3, **options)
    dict_env = RaceEnv(time_limit=0.3, obs_dict=True, **options)
    flat_space, dict_space = flat_env.observation_space, dict_env.observation_space
    assert isinstance(flat_space, gym.spaces.Box) and isinstance(dict_space, gym.spaces.Dict)
    entries = dict_env.observation_layout
    # The keys are the observed terms in layout order, and their slices cover every entry.
    assert list(dict_space.keys()) == list(dict.fromkeys(e.term for e in entries))
    assert sum(box.shape[0] for box in dict_space.values()) == flat_space.shape[0]
    slices = observation.term_slices(entries)
    for term, box in dict_space.items():
        assert box.dtype == np.float32
        assert box.low.tobytes() == flat_space.low[slices[term]].tobytes(), term
        assert box.high.tobytes() == flat_space.high[slices[term]].tobytes(), term

    rng = np.random.default_rng(4)
    flat, _ = flat_env.reset(seed=8)
    obs, _ = dict_env.reset(seed=8)
    for step in range(60):
        assert obs in dict_space
        for term, value in obs.items():
            assert value.dtype == np.float32
            assert value.tobytes() == flat[slices[term]].tobytes(), (step, term)
        assert gym.spaces.flatten(dict_space, obs).tobytes() == flat.tobytes()
        action = rng.uniform(-1.0, 1.0, size=2)
        flat, r_flat, term_flat, trunc_flat, _ = flat_env.step(action)
        obs, r_dict, term_dict, trunc_dict, _ = dict_env.step(action)
        assert (r_flat, term_flat, trunc_flat) == (r_dict, term_dict, trunc_dict)
        if term_flat or trunc_flat:
            flat, _ = flat_env.reset()
            obs, _ = dict_env.reset()
    assert flat_env.trajectory_hash() == dict_env.trajectory_hash()


def test_stable_baselines3_checks_the_dict_form_without_a_warning() -> None:
    pytest.importorskip("stable_baselines3")
    from stable_baselines3.common.env_checker import check_env as sb3_check_env

    with warnings.catch_warnings():
        warnings.simplefilter("error")
        sb3_check_env(RaceEnv(obs_dict=True, ranges=4))


def test_a_sync_vector_env_batches_the_dict() -> None:
    envs = gym.make_vec("tarsk/Race-v0", num_envs=3, vectorization_mode="sync", obs_dict=True)
    obs, _ = envs.reset(seed=1)
    assert obs in envs.observation_space
    assert obs["velocity"].shape == (3, 2) and obs["preview"].shape == (3, 4)
    obs, *_ = envs.step(np.zeros((3, 2), dtype=np.float32))
    assert obs in envs.observation_space
    envs.close()


def test_the_parallel_env_gives_each_agent_the_single_envs_dict() -> None:
    pytest.importorskip("pettingzoo")
    from pettingzoo.test import parallel_api_test

    parallel_api_test(tarsk.envs.RaceParallelEnv(obs_dict=True, opponents=2, cars=3,
                                                 time_limit=0.5), num_cycles=60)
    flat = tarsk.envs.RaceParallelEnv(cars=3, opponents=2, ranges=4)
    race = tarsk.envs.RaceParallelEnv(cars=3, opponents=2, ranges=4, obs_dict=True)
    slices = observation.term_slices(race.observation_layout)
    assert list(slices) == ["velocity", "yaw_rate", "steer", "progress", "lateral",
                            "heading_error", "preview", "ranges", "opponents"]
    a, _ = flat.reset(seed=3)
    b, _ = race.reset(seed=3)
    for step in range(40):
        for agent, row in a.items():
            assert b[agent] in race.observation_space(agent)
            for term, s in slices.items():
                assert b[agent][term].tobytes() == row[s].tobytes(), (step, agent, term)
        actions = {agent: np.array([0.02 * (k - 1), 0.8]) for k, agent in enumerate(flat.agents)}
        a, *_ = flat.step(actions)
        b, *_ = race.step(actions)


def test_the_layout_table_of_docs_rl_is_the_default_observation() -> None:
    text = (ROOT / "docs" / "rl.md").read_text()
    marker = "<!-- layout table: tarsk.envs.observation.layout_table(RaceEnv().observation_layout) -->"
    start = text.index(marker)
    body = text[text.index("\n", start) + 1:text.index("<!-- end of layout table -->")]
    assert body == observation.layout_table(RaceEnv().observation_layout)
