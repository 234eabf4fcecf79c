"""A track per episode: a list of tracks or a function of the generator picks each
episode's track from the seed; the native vector environment refuses both; a refused reset
changes nothing."""

from __future__ import annotations

import math
import pickle
import warnings
from pathlib import Path
from typing import Any

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import tarsk
import tarsk.envs
from tarsk.envs import RaceEnv, RaceVectorEnv


def generated(rng: np.random.Generator) -> tarsk.Track:
    seed = int(rng.integers(2**31))
    return tarsk.Track.generate(seed, name=f"generated-{seed}")


@pytest.fixture
def csv_track(tmp_path: Path) -> Path:
    path = tmp_path / "ring.csv"
    tarsk.Track.generate(21, name="ring").to_csv(path)
    return path


@pytest.mark.parametrize("kind", ["list", "function"])
def test_gymnasium_env_checker_passes_without_a_warning(kind: str, csv_track: Path) -> None:
    track: Any = ["aurora", tarsk.Track.generate(3, name="three"), csv_track] \
        if kind == "list" else generated
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", message="render_mode='human': no display")
        env = gym.make("tarsk/Race-v0", track=track, ranges=6)
        check_env(env.unwrapped)


def test_each_reset_picks_a_track_of_the_list_from_the_seed(csv_track: Path) -> None:
    tracks: list[Any] = ["aurora", "basalt", tarsk.Track.generate(3, name="three"), csv_track]
    names = ["aurora", "basalt", "three", "ring"]
    a, b = RaceEnv(tracks), RaceEnv(tracks)
    assert a.track.name == "aurora"  # the first, until the first reset

    def picks(env: RaceEnv, seed: int) -> list[str]:
        out = [env.reset(seed=seed)[1]["track"]]
        out += [env.reset()[1]["track"] for _ in range(29)]
        return out

    seen = picks(a, 11)
    assert picks(b, 11) == seen
    assert set(seen) == set(names)
    assert picks(a, 12) != seen
    _, info = a.reset(seed=11)
    assert a.track.name == info["track"] == seen[0]
    # The episode runs on the track picked: the observation is that track's.
    obs, _ = a.reset(seed=11)
    alone = RaceEnv(tracks[names.index(seen[0])])
    assert alone.reset(seed=0)[0].tobytes() == obs.tobytes()  # no noise: the seed does not matter


def test_a_function_is_called_with_the_environments_generator() -> None:
    calls: list[np.random.Generator] = []

    def track(rng: np.random.Generator) -> tarsk.Track:
        calls.append(rng)
        return generated(rng)

    env, twin = RaceEnv(track), RaceEnv(generated)
    for seed in (3, None, None, 3):
        _, info = env.reset(seed=seed)
        assert calls[-1] is env.np_random
        assert twin.reset(seed=seed)[1]["track"] == info["track"]
    assert env.track.name == info["track"]


def test_the_trajectory_follows_the_seed_on_a_track_list() -> None:
    hashes = []
    for _ in range(2):
        env = RaceEnv(["aurora", "cinder"], random_start=True, obs_noise=0.01)
        for seed in (1, 2, 3):
            env.reset(seed=seed)
            for _ in range(50):
                env.step([0.1, 0.8])
        hashes.append(env.trajectory_hash())
    assert hashes[0] == hashes[1]


@pytest.mark.parametrize(("track", "error", "message"), [
    ([], ValueError, "a list of tracks must name at least one"),
    (["aurora", 7], TypeError, r"track\[1\] must be a Track"),
    (["aurora", "nowhere"], ValueError, "no shipped track named 'nowhere'"),
    (3.5, TypeError, "track must be a Track, a shipped track's name, a CSV path, a list"),
])
def test_bad_track_options_are_refused(track: Any, error: type[Exception], message: str) -> None:
    with pytest.raises(error, match=message):
        RaceEnv(track)


def test_a_function_that_returns_no_track_is_refused_at_reset() -> None:
    env = RaceEnv(lambda rng: 42)
    with pytest.raises(TypeError, match="the track function must return a Track"):
        env.reset(seed=0)
    assert RaceEnv(lambda rng: "basalt").reset(seed=0)[1]["track"] == "basalt"


@pytest.mark.parametrize("track", [["aurora", "basalt"], generated])
def test_the_native_vector_env_refuses_a_track_per_episode(track: Any) -> None:
    with pytest.raises(ValueError, match="RaceVectorEnv takes one track .* "
                                         "vectorization_mode='sync' or 'async'"):
        RaceVectorEnv(2, track)
    envs = gym.make_vec("tarsk/Race-v0", num_envs=2, vectorization_mode="sync", track=track)
    obs, infos = envs.reset(seed=0)
    assert obs in envs.observation_space and infos["track"].shape == (2,)
    envs.close()


def test_a_refused_pose_leaves_the_environment_as_it_was() -> None:
    tracks = ["aurora", "basalt", "cinder"]
    env, twin = RaceEnv(tracks, randomise={"mass": (3.0, 4.0)}), \
        RaceEnv(tracks, randomise={"mass": (3.0, 4.0)})
    env.reset(seed=9)
    twin.reset(seed=9)
    far = (1e3, 1e3, 0.0)
    with pytest.raises(ValueError):
        env.reset(options={"pose": far})
    with pytest.raises(ValueError, match="unknown reset option"):
        env.reset(options={"speed": 1.0})
    a, info = env.reset()
    b, twin_info = twin.reset()
    assert info == twin_info and a.tobytes() == b.tobytes()
    # A pose on the track the seed picks is taken.
    picked = twin.reset(seed=4)[1]["track"]
    track = tarsk.Track.load(picked)
    x, y = float(track.x[5]), float(track.y[5])
    heading = math.atan2(track.y[6] - y, track.x[6] - x)
    _, info = env.reset(seed=4, options={"pose": (x, y, heading)})
    assert info["track"] == picked and (env.state.pos.x, env.state.pos.y) == (x, y)


def test_a_previous_episode_needs_a_second_reset(tmp_path: Path) -> None:
    env = RaceEnv(["aurora", "basalt"], record=True)
    env.reset(seed=0)
    env.step([0.0, 0.5])
    with pytest.raises(ValueError, match="no previous episode"):
        env.save_bundle(tmp_path / "b", previous=True)
    env.save_bundle(tmp_path / "now")


def test_rendering_draws_the_track_picked() -> None:
    env = RaceEnv(["aurora", "basalt"], render_mode="rgb_array",
                  render_options={"size": (120, 90)})
    frames = {}
    for seed in range(10):
        _, info = env.reset(seed=seed)
        frame = env.render()
        assert frame is not None and frame.shape == (90, 120, 3)
        frames[info["track"]] = frame
    assert frames.keys() == {"aurora", "basalt"}
    assert frames["aurora"].tobytes() != frames["basalt"].tobytes()


def test_the_parallel_env_puts_its_grid_on_the_track_picked() -> None:
    pytest.importorskip("pettingzoo")
    from pettingzoo.test import parallel_api_test

    parallel_api_test(tarsk.envs.RaceParallelEnv(["aurora", "basalt"], time_limit=0.3),
                      num_cycles=40)
    race = tarsk.envs.RaceParallelEnv(["aurora", "basalt", "cinder"], cars=3)
    seen = set()
    for seed in range(12):
        _, infos = race.reset(seed=seed)
        name = infos["car_0"]["track"]
        seen.add(name)
        assert race.track.name == name
        grid = tarsk._native.start_grid(tarsk.Track.load(name), 3, 1.0)
        assert [race.state_of(a).pos.x for a in race.agents] == [g[0] for g in grid]
    assert seen == {"aurora", "basalt", "cinder"}


def test_the_options_of_a_track_list_pickle_and_make_the_same_episodes() -> None:
    env = gym.make("tarsk/Race-v0", track=["aurora", tarsk.Track.generate(5, name="five")],
                   randomise={"mass": (3.0, 4.0)})
    assert env.spec is not None
    again = env.spec.make()
    copy = pickle.loads(pickle.dumps(env.unwrapped.options))
    assert copy == env.unwrapped.options
    for seed in (0, 1, 2):
        a, b = env.reset(seed=seed), again.reset(seed=seed)
        assert a[1] == b[1] and a[0].tobytes() == b[0].tobytes()
