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


@pytest.mark.parametrize("autoreset_mode", ["next_step", "same_step"])
def test_the_native_vector_env_gives_each_terms_columns_bit_for_bit(autoreset_mode: str) -> None:
    options: dict[str, Any] = {"time_limit": 0.15, "random_start": True, "ranges": 3,
                               "autoreset_mode": autoreset_mode}
    flat_env = tarsk.envs.RaceVectorEnv(4, **options)
    dict_env = tarsk.envs.RaceVectorEnv(4, obs_dict=True, **options)
    space = dict_env.single_observation_space
    assert isinstance(space, gym.spaces.Dict)
    assert space == RaceEnv(ranges=3, obs_dict=True).observation_space
    slices = observation.term_slices(dict_env.observation_layout)
    flat, _ = flat_env.reset(seed=5)
    obs, _ = dict_env.reset(seed=5)
    rng = np.random.default_rng(2)
    ended_seen = False
    for step in range(40):
        assert obs in dict_env.observation_space
        for term, s in slices.items():
            assert obs[term].tobytes() == np.ascontiguousarray(flat[:, s]).tobytes(), (step, term)
        actions = rng.uniform(-1.0, 1.0, size=(4, 2))
        flat, r_flat, term_flat, trunc_flat, info_flat = flat_env.step(actions)
        obs, r_dict, term_dict, trunc_dict, info_dict = dict_env.step(actions)
        assert r_flat.tobytes() == r_dict.tobytes()
        assert (term_flat == term_dict).all() and (trunc_flat == trunc_dict).all()
        for i in np.flatnonzero(info_flat.get("_final_obs", np.zeros(4, bool))).tolist():
            ended_seen = True
            final = info_dict["final_obs"][i]
            assert final in space
            assert gym.spaces.flatten(space, final).tobytes() == info_flat["final_obs"][i].tobytes()
    assert ended_seen == (autoreset_mode == "same_step")
    assert flat_env.trajectory_hashes() == dict_env.trajectory_hashes()


def test_the_sb3_adapters_take_the_dict_form() -> None:
    pytest.importorskip("stable_baselines3")
    from stable_baselines3.common.env_util import make_vec_env

    from tarsk import Track
    from tarsk.envs.sb3 import SB3RaceVecEnv
    from tarsk.envs.sb3_mixed import SB3MixedVecEnv

    options: dict[str, Any] = {"time_limit": 0.1, "obs_dict": True}
    ours = SB3RaceVecEnv.make(2, **options)
    theirs = make_vec_env(lambda: RaceEnv(**options), n_envs=2)
    assert ours.observation_space == theirs.observation_space
    ours.seed(3)
    theirs.seed(3)
    a, b = ours.reset(), theirs.reset()
    ended = 0
    for step in range(15):  # past the end of the first episodes
        for term in a:
            assert a[term].tobytes() == b[term].tobytes(), (step, term)
        actions = np.full((2, 2), 0.3, dtype=np.float32)
        a, ra, da, ia = ours.step(actions)
        b, rb, db, ib = theirs.step(actions)
        assert (ra == rb).all() and (da == db).all()
        for i in np.flatnonzero(da).tolist():
            ended += 1
            for term, value in ia[i]["terminal_observation"].items():
                assert value.tobytes() == ib[i]["terminal_observation"][term].tobytes()
    assert ended == 2
    mixed = SB3MixedVecEnv([SB3RaceVecEnv.make(1, track, **options)
                            for track in ("aurora", Track.generate(2, shape="circuit"))])
    obs = mixed.reset()
    assert {term: value.shape[0] for term, value in obs.items()} == {t: 2 for t in obs}
    assert obs["velocity"].shape == (2, 2)
