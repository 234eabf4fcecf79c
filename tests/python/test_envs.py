"""The race environments: Gymnasium's checks, bit-identical modes, fresh
observations, bad actions and options, lap times through the environment,
PettingZoo's API test and car-to-car contact."""

from __future__ import annotations

import importlib.util

import dataclasses
import inspect
import math
import sys
import warnings
from pathlib import Path
from typing import Any

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env
from gymnasium.vector import AutoresetMode

import tarsk
import tarsk.envs
from tarsk.envs import RaceEnv, RaceVectorEnv, observation, options

ROOT = Path(__file__).resolve().parents[2]


@pytest.mark.parametrize("options", [
    {},
    {"track": "custom"},
    {"tier": "L2", "substeps": 5, "action_mode": "speed", "observe": ["velocity", "half_widths"]},
    {"ranges": 16, "range_noise": 0.05, "random_start": True, "tier": "L0", "obs_noise": 0.01},
])
def test_gymnasium_env_checker_passes_without_a_warning(options: dict[str, Any]) -> None:
    if options.get("track") == "custom":
        options = {"track": tarsk.Track.generate(11, name="custom")}
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        # The check makes a human-mode copy; on a machine without a display that copy says so.
        warnings.filterwarnings("ignore", message="render_mode='human': no display")
        env = gym.make("tarsk/Race-v0", **options)
        check_env(env.unwrapped)
    assert isinstance(env.unwrapped, RaceEnv)
    space = env.observation_space
    assert isinstance(space, gym.spaces.Box)
    assert np.all(np.isfinite(space.low)) and np.all(np.isfinite(space.high))


def test_defaults_decide_at_100_hz_with_normalise_actions() -> None:
    env = RaceEnv()
    assert env.config.dt == 0.001 and env.config.substeps == 10
    assert env._core.step_duration == pytest.approx(0.01)
    assert env.metadata["render_fps"] == 100
    assert env.action_space.low.tolist() == [-1.0, -1.0]
    assert env.action_space.high.tolist() == [1.0, 1.0]
    env.reset(seed=0)
    env.step([0.0, 1.0])
    assert env.state.vx > 0.0
    assert env._core.info(0)["episode_time"] == pytest.approx(0.01)


def test_the_observation_space_is_the_same_on_every_track() -> None:
    tracks: list[Any] = [*tarsk.list_tracks(), tarsk.Track.generate(2), tarsk.Track.generate(9)]
    for options in ({}, {"observe": ["velocity", "lateral", "half_widths", "preview"],
                         "ranges": 30}):
        spaces = {t if isinstance(t, str) else t.name: RaceEnv(t, **options).observation_space
                  for t in tracks}
        first = next(iter(spaces.values()))
        for name, space in spaces.items():
            assert space == first, name


# A decision every model step and physical commands, so that episodes end within a short run.
CASE = dict(track="aurora", time_limit=0.15, random_start=True, ranges=8, range_noise=0.02,
            start_speed=3.0, substeps=1, normalise_actions=False)


def actions_for(num: int, steps: int) -> np.ndarray:
    """Random commands, large enough that some cars leave the track."""
    rng = np.random.default_rng(99)
    return rng.uniform([-0.4, -12.0], [0.4, 8.0], size=(steps, num, 2)).astype(np.float32)


def test_single_sync_and_native_vector_modes_agree_bit_for_bit() -> None:
    num, steps = 3, 400
    actions = actions_for(num, steps)
    native = gym.make_vec("tarsk/Race-v0", num_envs=num, vectorization_mode="vector_entry_point",
                          **CASE)
    sync = gym.make_vec("tarsk/Race-v0", num_envs=num, vectorization_mode="sync", **CASE)
    assert isinstance(native.unwrapped, RaceVectorEnv)
    assert native.metadata["autoreset_mode"] is AutoresetMode.NEXT_STEP
    a_obs, a_info = native.reset(seed=5)
    b_obs, b_info = sync.reset(seed=5)
    assert a_obs.tobytes() == b_obs.tobytes()
    ends = 0
    for k in range(steps):
        a = native.step(actions[k])
        b = sync.step(actions[k])
        for x, y in zip(a[:4], b[:4]):
            assert x.dtype == y.dtype and x.tobytes() == y.tobytes(), k
        assert a[4].keys() == b[4].keys()
        for key in a[4]:
            assert a[4][key].tobytes() == b[4][key].tobytes(), (k, key)
        ends += int(np.sum(a[2] | a[3]))
    assert ends >= num  # the episodes did end and restart along the way
    hashes = native.unwrapped.trajectory_hashes()
    assert hashes == [e.unwrapped.trajectory_hash() for e in sync.unwrapped.envs]

    # Each copy run on its own as a single environment, autoreset by hand.
    for i in range(num):
        env = gym.make("tarsk/Race-v0", **CASE)
        env.reset(seed=5 + i)
        done = False
        for k in range(steps):
            if done:
                env.reset()
                done = False
            else:
                _, _, term, trunc, _ = env.step(actions[k, i])
                done = term or trunc
        assert env.unwrapped.trajectory_hash() == hashes[i]


def assert_same(x: Any, y: Any, where: str = "") -> None:
    """Equal to the bit: arrays by dtype and bytes, dicts key by key, object arrays entry by
    entry."""
    if isinstance(x, dict):
        assert x.keys() == y.keys(), where
        for key in x:
            assert_same(x[key], y[key], f"{where}/{key}")
    elif isinstance(x, tuple):
        assert len(x) == len(y), where
        for u, v in zip(x, y):
            assert_same(u, v, where)
    elif isinstance(x, np.ndarray) and x.dtype == object:
        assert len(x) == len(y), where
        for u, v in zip(x, y):
            assert (u is None and v is None) or u.tobytes() == v.tobytes(), where
    else:
        assert x.dtype == y.dtype and x.tobytes() == y.tobytes(), where


@pytest.mark.parametrize("mode", ["next_step", "same_step"])
def test_autoreset_modes_and_reset_masks_equal_gymnasiums_sync_vector_env(mode: str) -> None:
    num, steps = 3, 300
    actions = actions_for(num, steps)
    native = gym.make_vec("tarsk/Race-v0", num_envs=num, vectorization_mode="vector_entry_point",
                          autoreset_mode=mode, num_threads=2, **CASE)
    sync = gym.make_vec("tarsk/Race-v0", num_envs=num, vectorization_mode="sync",
                        vector_kwargs={"autoreset_mode": AutoresetMode(
                            "NextStep" if mode == "next_step" else "SameStep")}, **CASE)
    assert native.metadata["autoreset_mode"] is sync.metadata["autoreset_mode"]
    assert_same(native.reset(seed=5), sync.reset(seed=5))
    ends = finals = 0
    for k in range(steps):
        if k in (40, 41, 170):  # some copies start again, one mid-episode
            mask = np.array([k != 41, k == 41, k == 170])
            seeds = [None, 80 + k, None]
            assert_same(native.reset(seed=seeds, options={"reset_mask": mask}),
                        sync.reset(seed=seeds, options={"reset_mask": mask.copy()}), str(k))
        a, b = native.step(actions[k]), sync.step(actions[k])
        assert_same(a, b, str(k))
        ends += int(np.sum(a[2] | a[3]))
        finals += int(np.sum(a[4].get("_final_obs", False)))
    assert ends >= 2 and finals == (ends if mode == "same_step" else 0)
    assert native.unwrapped.trajectory_hashes() == [
        e.unwrapped.trajectory_hash() for e in sync.unwrapped.envs]


@pytest.mark.parametrize(("mask", "error", "message"), [
    ([True, False], TypeError, "reset_mask'\\] must be a numpy array, got list"),
    (np.array([True]), ValueError, r"must have shape \(2,\), got \(1,\)"),
    (np.array([1, 0]), TypeError, "must have dtype bool, got int64"),
    (np.array([False, False]), ValueError, "must reset at least one copy"),
])
def test_bad_reset_masks_are_refused_and_change_nothing(mask: Any, error: type[Exception],
                                                        message: str) -> None:
    vec = RaceVectorEnv(2)
    vec.reset(seed=0)
    vec.step(np.zeros((2, 2)))
    before = vec.trajectory_hashes()
    with pytest.raises(error, match=message):
        vec.reset(seed=1, options={"reset_mask": mask})
    assert vec.trajectory_hashes() == before
    with pytest.raises(ValueError, match="autoreset_mode must be 'next_step' or 'same_step'"):
        RaceVectorEnv(2, autoreset_mode="disabled")


def test_a_different_seed_gives_a_different_run() -> None:
    def run(seed: int) -> str:
        env = RaceEnv(**CASE)
        env.reset(seed=seed)
        for action in actions_for(1, 50)[:, 0]:
            env.step(action)
        return env.trajectory_hash()

    assert run(1) == run(1)
    assert run(1) != run(2)


def test_observations_never_share_memory_between_calls() -> None:
    env = RaceEnv(ranges=4)
    first, _ = env.reset(seed=0)
    seen = [first]
    for _ in range(3):
        seen.append(env.step(np.zeros(2, dtype=np.float32))[0])
    seen.append(env.reset()[0])
    vec = RaceVectorEnv(2)
    seen.append(vec.reset(seed=0)[0])
    for _ in range(2):
        seen.append(vec.step(np.zeros((2, 2)))[0])
    for i, a in enumerate(seen):
        for b in seen[i + 1:]:
            assert not np.shares_memory(a, b)


BAD_ACTIONS = [
    (np.zeros(3), ValueError, r"shape \(2,\) \(steer, accel\), got shape \(3,\)"),
    (np.zeros((2, 2)), ValueError, r"got shape \(2, 2\)"),
    (0.5, ValueError, r"got shape \(\)"),
    ([0.1, math.nan], ValueError, r"action must be finite, got \[0.1, nan\]"),
    (np.array([math.inf, 0.0], dtype=np.float32), ValueError, "must be finite"),
    ("left", TypeError, "action must be an array of two numbers"),
    (object(), TypeError, "action must be an array of two numbers"),
]


@pytest.mark.parametrize(("action", "error", "message"), BAD_ACTIONS)
def test_bad_actions_are_refused_and_change_nothing(action: Any, error: type[Exception],
                                                    message: str) -> None:
    env = RaceEnv()
    env.reset(seed=0)
    env.step([0.0, 1.0])
    before = env.trajectory_hash(), env.state.pos.x
    with pytest.raises(error, match=message):
        env.step(action)
    assert (env.trajectory_hash(), env.state.pos.x) == before


def test_bad_vector_actions_name_the_row() -> None:
    vec = RaceVectorEnv(3)
    vec.reset(seed=0)
    before = vec.trajectory_hashes()
    with pytest.raises(ValueError, match=r"shape \(3, 2\), got shape \(3, 3\)"):
        vec.step(np.zeros((3, 3)))
    bad = np.zeros((3, 2))
    bad[2, 1] = math.nan
    with pytest.raises(ValueError, match=r"actions\[2\] must be finite, got \[0, nan\]"):
        vec.step(bad)
    assert vec.trajectory_hashes() == before


def test_reset_pose_option_and_refusals() -> None:
    env = RaceEnv()
    x, y, heading = env.track.pose_at(20.0)
    obs, info = env.reset(seed=1, options={"pose": (x, y, heading, 2.0)})
    assert info["progress"] == pytest.approx(20.0, abs=1e-9)
    assert obs[0] == pytest.approx(2.0)
    before = env.trajectory_hash()
    with pytest.raises(ValueError, match="outside the track"):
        env.reset(options={"pose": (x + 50.0, y, heading)})
    with pytest.raises(ValueError, match="pose must be finite"):
        env.reset(options={"pose": (x, math.nan, heading)})
    with pytest.raises(ValueError, match="unknown reset option 'speed'"):
        env.reset(options={"speed": 3.0})
    assert env.trajectory_hash() == before


def test_a_track_that_is_not_shipped_is_refused() -> None:
    with pytest.raises(ValueError, match="no shipped track named"):
        RaceEnv("nowhere")


@pytest.mark.parametrize("name", ["RaceEnv", "RaceVectorEnv", "RaceParallelEnv"])
def test_signatures_and_docstrings_follow_the_options_record(name: str) -> None:
    # The options are spelt out in each signature (for help() and gymnasium.make); the
    # record owns their names, order, defaults and types.
    pytest.importorskip("pettingzoo")
    env = getattr(tarsk.envs, name)
    own = list(inspect.signature(env.__init__).parameters.values())[1:]
    record = options.options_of(name)
    assert [p.name for p in own] == [f.name for f in record]
    for p, f in zip(own, record):
        assert p.default == f.default, p.name
        assert p.annotation == f.type, p.name
        positional = p.name in ("num_envs", "track")
        assert (p.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD) == positional, p.name
    assert env.__init__.__doc__ == options.constructor_doc(name)


@pytest.mark.parametrize(("module", "marker"), [
    (options, "options table"), (observation, "observation table")])
def test_the_docs_tables_are_made_from_the_record(module: Any, marker: str) -> None:
    text = (ROOT / "docs" / "tracks.md").read_text()
    start = text.index(f"<!-- {marker}: python -m tarsk.envs.{module.__name__.rsplit('.')[-1]} -->")
    body = text[text.index("\n", start) + 1:text.index(f"<!-- end of {marker} -->")]
    assert body == module.markdown_table()


# Each option the native configuration holds, a value other than its default, and the
# configuration attribute that must differ.
NATIVE_OPTIONS = [
    ("car", "forzaeth_nuc2", "params"), ("tier", "L2", "tier"),
    ("integrator", "semi_implicit_euler", "integrator"), ("dt", 0.002, "dt"),
    ("substeps", 3, "substeps"), ("time_limit", 5.0, "time_limit"),
    ("normalise_actions", False, "normalise_actions"), ("preview", (1.0,), "preview"),
    ("observe", ["velocity"], "obs_terms"), ("obs_noise", 0.1, "obs_noise"),
    ("opponents", 2, "opponents"), ("ranges_see_cars", False, "ranges_see_cars"),
    ("ranges", 5, "ranges"), ("range_fov", 1.0, "ranges"), ("range_max", 5.0, "ranges"),
    ("range_noise", 0.1, "ranges"), ("range_mount_x", 0.2, "ranges"),
    ("action_mode", "speed", "action_mode"), ("speed_gain", 2.0, "speed_gain"),
    ("action_delay", 2, "action_delay"), ("reward", {"slip": 0.5}, "reward"),
    ("random_start", True, "random_start"), ("start_speed", 1.0, "start_speed"),
    ("sectors", 4, "sectors"), ("hash_states", False, "hash_states"),
    ("footprint", (0.5, 0.3), "footprint_length"),
    ("max_episode_steps", 7, "time_limit"),
]


def test_every_native_option_reaches_the_native_configuration() -> None:
    native = [f.name for f in dataclasses.fields(options.RaceOptions) if f.metadata["native"]]
    assert sorted(n for n, _, _ in NATIVE_OPTIONS) == sorted(native)
    default = options.RaceOptions().config()
    for name, value, attribute in NATIVE_OPTIONS:
        config = options.RaceOptions(**{name: value}).config()
        assert getattr(config, attribute) != getattr(default, attribute), name


@pytest.mark.parametrize(("given", "error", "message"), [
    ({"tier": "L9"}, ValueError, "tier must be L0, L1 or L2"),
    ({"reward": {"speed": 1.0}}, ValueError, "unknown reward term 'speed'"),
    ({"reward": [("progress", 1.0)]}, TypeError, "reward must be a mapping"),
    ({"observe": ["vx"]}, ValueError, "unknown observation term 'vx'; terms: velocity"),
    ({"observe": "velocity"}, TypeError, "observe must be a sequence of term names"),
    ({"observe": []}, ValueError, "observe must name at least one term"),
    ({"action_mode": "torque"}, ValueError, "action_mode must be 'accel' or 'speed'"),
    ({"action_delay": -1}, ValueError, "action_delay must be an integer >= 0"),
    ({"substeps": 0}, ValueError, "substeps must be an integer >= 1"),
    ({"sectors": 0}, ValueError, "sectors must be an integer >= 1"),
    ({"sectors": 99}, ValueError, "lap timer: sectors must be between 1 and"),
    ({"ranges": 10**6}, ValueError, "range sensor: at most"),
    # range_<field> sets RangeSensorSpec.<field>: the refusal names that one spelling
    ({"ranges": 8, "range_fov": 7.0}, ValueError, "range sensor: fov must"),
    ({"ranges": 8, "range_max": -1.0}, ValueError, "range sensor: max must"),
    ({"ranges": 8, "range_noise": -1.0}, ValueError, "range sensor: noise must"),
    ({"ranges": 8, "range_mount_x": float("inf")}, ValueError, "range sensor: mount_x must"),
    ({"num_threads": 0}, ValueError, "num_threads must be an integer >= 1 or None"),
])
def test_bad_options_are_refused_naming_the_option(given: dict[str, Any], error: type[Exception],
                                                   message: str) -> None:
    with pytest.raises(error, match=message):
        RaceVectorEnv(2, **given)


def test_the_observation_layout_names_every_entry_with_its_bounds() -> None:
    assert list(observation.TERMS) == list(tarsk._native.OBS_TERMS)
    for observe in (None, list(observation.TERMS), ["half_widths", "ranges"], ["preview"]):
        env = RaceEnv(observe=observe, ranges=3, preview=(0.5, 2.0))
        entries = env.observation_layout
        names = [e.name for e in entries]
        assert len(set(names)) == len(names) == env.observation_space.shape[0]
        assert [e.low for e in entries] == env.observation_space.low.tolist()
        assert [e.high for e in entries] == env.observation_space.high.tolist()
    env = RaceEnv(observe=["lateral", "half_widths"], start_speed=0.0)
    x, y, heading = env.track.pose_at(5.0)
    obs, _ = env.reset(seed=0, options={"pose": (x, y, heading)})
    projection = env.projection
    value = dict(zip((e.name for e in env.observation_layout), obs.tolist()))
    assert value["half_width_left"] == pytest.approx(projection.half_width_left, rel=1e-6)
    assert value["half_width_right"] == pytest.approx(projection.half_width_right, rel=1e-6)
    assert value["lateral"] == pytest.approx(projection.lateral, abs=1e-6)


def test_rewards_terminations_and_truncation() -> None:
    env = RaceEnv(time_limit=0.05, start_speed=2.0, substeps=1, normalise_actions=False)
    env.reset(seed=0)
    total = 0.0
    for k in range(50):
        _, reward, terminated, truncated, info = env.step([0.0, 0.0])
        total += float(reward)
        assert not terminated
        assert truncated == (k == 49)
    # Progress reward: metres along the centre line at about 2 m/s for 0.05 s.
    assert total == pytest.approx(info["progress"], abs=1e-9)
    assert total == pytest.approx(0.1, rel=0.05)
    # Full lock from the start line: the car leaves the track and pays once.
    env = RaceEnv(start_speed=5.0, time_limit=10.0, substeps=1, normalise_actions=False)
    env.reset(seed=0)
    for _ in range(5000):
        _, reward, terminated, truncated, _ = env.step([-0.4, 0.0])
        if terminated:
            break
    assert terminated and not truncated
    assert float(reward) < -9.0


def test_laps_through_the_environment_with_the_example_controller() -> None:
    # By path, under a name of its own: examples/controllers/ has a pure_pursuit.py too.
    spec = importlib.util.spec_from_file_location("example_pure_pursuit",
                                                  ROOT / "examples" / "pure_pursuit.py")
    assert spec is not None and spec.loader is not None
    pure_pursuit = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(pure_pursuit)
    track = tarsk.Track.load("aurora")
    laps, sectors = pure_pursuit.drive_laps("aurora", "L1", laps=2)
    assert len(laps) == 2 and len(sectors) == 2
    for lap, secs in zip(laps, sectors):
        assert sum(secs) == pytest.approx(lap, abs=1e-9)
        assert track.length / 6.0 < lap < track.length / 1.0


def test_cars_from_presets() -> None:
    names = tarsk.list_cars()
    other = next(n for n in names if n != "default")
    env = RaceEnv(car=other, tier="L2")
    env.reset(seed=0)
    assert env.config.params.mass == tarsk.load_car(other).mass
    assert env.step([0.0, 1.0])[0].shape == env.observation_space.shape


def test_pettingzoo_parallel_api() -> None:
    pytest.importorskip("pettingzoo")
    from pettingzoo.test import parallel_api_test

    env = tarsk.envs.RaceParallelEnv()
    assert env.possible_agents == ["car_0", "car_1"]
    parallel_api_test(env, num_cycles=300)


def test_contact_ends_both_episodes() -> None:
    pytest.importorskip("pettingzoo")
    env = tarsk.envs.RaceParallelEnv(cars=3)
    x, y, heading = env.track.pose_at(10.0)
    bx, by, _ = env.track.pose_at(8.5)
    cx, cy, ch = env.track.pose_at(30.0)
    env.reset(seed=0, options={"poses": {"car_0": (x, y, heading, 0.0),
                                         "car_1": (bx, by, heading, 4.0),
                                         "car_2": (cx, cy, ch, 1.0)}})
    for _ in range(2000):
        actions = {a: np.array([0.0, 0.0], dtype=np.float32) for a in env.agents}
        _, rewards, terminated, _, infos = env.step(actions)
        if terminated.get("car_0"):
            break
    assert terminated["car_0"] and terminated["car_1"] and not terminated["car_2"]
    assert infos["car_0"]["contact"] and infos["car_1"]["contact"]
    assert rewards["car_0"] < -9.0
    assert env.agents == ["car_2"]
    with pytest.raises(ValueError, match="not a live agent"):
        env.step({"car_0": [0.0, 0.0], "car_2": [0.0, 0.0]})
    with pytest.raises(ValueError, match="no action for live agent 'car_2'"):
        env.step({})


def test_a_race_of_cars_that_never_meet_equals_each_car_alone_bit_for_bit() -> None:
    # One native step for all cars, the per-agent results picked from arrays: each agent
    # gets its own car's row, also after other cars have left the race.
    pytest.importorskip("pettingzoo")
    race = tarsk.envs.RaceParallelEnv(cars=3, time_limit=3.0, ranges=4, grid_gap=2.0,
                                      ranges_see_cars=False)  # alone, each sees only the walls
    poses = {a: race.grid_pose(k) for k, a in enumerate(race.possible_agents)}
    obs, _ = race.reset(seed=0, options={"poses": poses})
    alone = {a: RaceEnv(time_limit=3.0, ranges=4) for a in race.possible_agents}
    for a, env in alone.items():
        assert env.reset(seed=0, options={"pose": poses[a]})[0].tobytes() == obs[a].tobytes()
    steer = {"car_0": 0.0, "car_1": 0.6, "car_2": -0.05}
    ended: dict[str, int] = {}
    for t in range(300):
        actions = {a: np.array([steer[a], 0.6], dtype=np.float32) for a in race.agents}
        obs, rewards, terminated, truncated, infos = race.step(actions)
        assert obs.keys() == actions.keys()
        for a in obs:
            o, r, term, trunc, info = alone[a].step(actions[a])
            assert o.tobytes() == obs[a].tobytes(), (t, a)
            assert (r, term, trunc) == (rewards[a], terminated[a], truncated[a]), (t, a)
            assert {**info, "contact": False} == infos[a], (t, a)
            if term or trunc:
                ended[a] = t
        if not race.agents:
            break
    assert len(set(ended.values())) == 3  # the cars left one by one


@pytest.mark.parametrize("mode", ["next_step", "same_step"])
def test_gymnasiums_vector_wrappers_run_on_the_native_vector_env(mode: str) -> None:
    # What a CleanRL-style script wraps its vector environment in.
    envs: Any = gym.make_vec("tarsk/Race-v0", num_envs=4, vectorization_mode="vector_entry_point",
                             time_limit=0.3, autoreset_mode=mode)
    envs = gym.wrappers.vector.RecordEpisodeStatistics(envs)
    envs = gym.wrappers.vector.ClipAction(envs)
    if mode == "next_step":  # Gymnasium's observation wrappers take no other mode
        envs = gym.wrappers.vector.NormalizeObservation(envs)
        envs = gym.wrappers.vector.NormalizeReward(envs)
    envs.action_space.seed(0)
    envs.reset(seed=0)
    lengths: list[int] = []
    for _ in range(95):
        _, _, terminated, truncated, info = envs.step(envs.action_space.sample())
        if "episode" in info:
            lengths.extend(info["episode"]["l"][info["_episode"]].tolist())
            assert np.array_equal(info["_episode"], terminated | truncated)
    # 0.3 s episodes of 10 ms steps, three rounds for each of the four copies.
    assert lengths == [30] * 12
