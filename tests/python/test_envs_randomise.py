"""Car fields drawn per episode (randomise): the draw follows the seed, the drawn car drives
and stays inside the spaces, bad ranges are refused up front naming the field, and the
bundle of a drawn episode verifies."""

from __future__ import annotations

import subprocess
import sys
import tomllib
import warnings
from pathlib import Path
from typing import Any

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import tarsk
import tarsk.envs
from tarsk.cars import params_bits
from tarsk.envs import RaceEnv
from tarsk.envs.randomise import MAX_FIELDS, NUMBER_FIELDS

RANGES = {"mass": (3.0, 4.0), "tyre_rear.mu_y0": (0.8, 1.2), "v_max": (10.0, 30.0),
          "steer_max": (0.3, 0.5)}


def drive(env: RaceEnv, seed: int | None, steps: int = 80) -> tuple[dict[str, float], str]:
    """One episode from ``reset(seed=seed)``: the values drawn and the trajectory hash."""
    _, info = env.reset(seed=seed)
    rng = np.random.default_rng(7)
    for _ in range(steps):
        env.step(rng.uniform(-0.3, 1.0, size=2))
    return info["car_params"], env.trajectory_hash()


def test_the_same_seed_draws_the_same_car_and_drives_the_same_episode() -> None:
    a, b = RaceEnv(randomise=RANGES), RaceEnv(randomise=RANGES)
    first = drive(a, 5)
    assert drive(b, 5) == first
    # Unseeded resets continue the generator, the same way in both.
    assert [drive(a, None) for _ in range(3)] == [drive(b, None) for _ in range(3)]
    assert drive(a, 5) == first
    other = drive(a, 6)
    assert other[0] != first[0] and other[1] != first[1]


def test_the_drawn_values_make_the_episodes_car_and_only_they_change() -> None:
    env = RaceEnv(randomise=RANGES, tier="L2")
    given = env.config.params
    for seed in range(5):
        _, info = env.reset(seed=seed)
        drawn = info["car_params"]
        assert list(drawn) == list(RANGES)
        params = env.config.params
        for name, (low, high) in RANGES.items():
            assert low <= drawn[name] <= high
            assert NUMBER_FIELDS[name].get(params) == drawn[name]
            NUMBER_FIELDS[name].set(params, NUMBER_FIELDS[name].get(given))
        assert params_bits(params) == params_bits(given)
        # Normalised accel actions keep the given car's command range.
        assert (env.config.accel_scale, env.config.brake_scale) == \
            (env.options.config().accel_scale, env.options.config().brake_scale)


@pytest.mark.parametrize("options", [{}, {"normalise_actions": False, "ranges": 4},
                                     {"action_mode": "speed", "normalise_actions": False}])
def test_every_drawn_car_observes_and_acts_within_the_spaces(options: dict[str, Any]) -> None:
    env = RaceEnv(randomise=RANGES, **options)
    obs_space, action_space = env.observation_space, env.action_space
    assert isinstance(obs_space, gym.spaces.Box) and isinstance(action_space, gym.spaces.Box)
    for seed in range(20):
        env.reset(seed=seed)
        core = env._core
        assert np.all(core.obs_low >= obs_space.low) and np.all(core.obs_high <= obs_space.high)
        assert np.all(np.asarray(core.action_low, np.float32) >= action_space.low)
        assert np.all(np.asarray(core.action_high, np.float32) <= action_space.high)
    # The cars at the ranges' high ends set the widest bounds, which the space takes.
    vb = np.float32(2 * RANGES["v_max"][1] + 10)
    assert obs_space.high[0] == vb and obs_space.high[3] == np.float32(2 * RANGES["steer_max"][1])


def test_gymnasium_env_checker_passes_without_a_warning() -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", message="render_mode='human': no display")
        check_env(gym.make("tarsk/Race-v0", randomise=RANGES, obs_dict=True).unwrapped)


def _many(n: int) -> dict[str, tuple[float, float]]:
    """The first ``n`` number fields, each held at the default car's value."""
    car = tarsk.load_car("default")
    return {name: (field.get(car), field.get(car))  # type: ignore[misc]
            for name, field in list(NUMBER_FIELDS.items())[:n]}


@pytest.mark.parametrize(("randomise", "error", "message"), [
    ({"mas": (3.0, 4.0)}, ValueError, r"unknown car field 'mas' \(did you mean 'mass'\?\)"),
    ({"tyre_rear.muy0": (0.8, 1.2)}, ValueError, r"did you mean 'tyre_rear.mu_y0'\?\)"),
    ({"layout": (0.0, 1.0)}, ValueError, "layout is not a number field"),
    ({"mass": (4.0, 3.0)}, ValueError, "mass range must have low <= high"),
    ({"mass": (3.0,)}, ValueError, r"mass must be a \(low, high\) pair"),
    ({"mass": (3.0, float("nan"))}, ValueError, "mass must be a .* finite numbers"),
    ({"mass": ("a", 4.0)}, ValueError, "mass must be a .* pair of numbers"),
    ({"mass": (-1.0, 4.0)}, ValueError,
     r"mass = -1.0 \(its range's low end\) makes a car the core refuses: mass must be positive"),
    ({"steer_max": (0.3, 2.0)}, ValueError, "steer_max = 2.0 .* steer_max must be below pi/2"),
    ({"tyre_front.mu_y0": (0.0, 1.0)}, ValueError, "tyre_front.mu_y0 = 0.0 .* tyre mu_y0 must"),
    # Each end alone is a valid car, but a corner orders the pack voltages wrongly.
    ({"pack_nominal_v": (11.1, 12.6), "pack_v_full": (11.1, 12.6)}, ValueError,
     r"the ranges reach a car the core refuses \(pack_nominal_v = 12.6, pack_v_full = 11.1\)"
     ": pack voltages must be ordered"),
    ({}, ValueError, "randomise must name at least one field"),
    (_many(MAX_FIELDS + 1), ValueError, f"randomise names {MAX_FIELDS + 1} fields; at most"),
    ([("mass", (3.0, 4.0))], TypeError, "randomise must be a mapping"),
])
def test_bad_ranges_are_refused_naming_the_field(randomise: Any, error: type[Exception],
                                                 message: str) -> None:
    with pytest.raises(error, match=message):
        RaceEnv(randomise=randomise)


def test_the_most_fields_are_taken_and_a_fixed_range_draws_its_value() -> None:
    ranges = {**_many(MAX_FIELDS), "mass": (3.3, 3.3)}
    assert len(ranges) == MAX_FIELDS
    env = RaceEnv(randomise=ranges)
    _, info = env.reset(seed=0)
    assert info["car_params"]["mass"] == 3.3 and len(info["car_params"]) == MAX_FIELDS


def verify(bundle: Path) -> subprocess.CompletedProcess[str]:
    return subprocess.run([sys.executable, "-m", "tarsk", "verify", str(bundle)],
                          capture_output=True, text=True, cwd=bundle.parent, timeout=300)


def test_the_bundles_of_drawn_episodes_verify_with_the_drawn_cars(tmp_path: Path) -> None:
    env = RaceEnv(["aurora", "basalt"], randomise=RANGES, tier="L2", record=True,
                  time_limit=1.0)
    infos = []
    for seed in (1, 2):
        infos.append(env.reset(seed=seed)[1])
        for _ in range(60):
            env.step([0.05, 0.6])
    assert infos[0]["car_params"] != infos[1]["car_params"]
    for which, info, previous in (("before", infos[0], True), ("now", infos[1], False)):
        bundle = env.save_bundle(tmp_path / which, previous=previous)
        done = verify(bundle)
        assert done.returncode == 0 and "MATCH" in done.stdout, done.stdout + done.stderr
        car_file = next((bundle / "cars").glob("*/car.toml"))
        car = tomllib.loads(car_file.read_text())
        assert car["chassis"]["mass"]["value"] == info["car_params"]["mass"]
        assert car["tyre_rear"]["mu_y0"]["value"] == info["car_params"]["tyre_rear.mu_y0"]
        assert "uniformly from [3.0, 4.0]" in car["chassis"]["mass"]["note"]
        written, picked = tarsk.Track.from_csv(bundle / "track.csv"), tarsk.Track.load(info["track"])
        assert written.x.tobytes() == picked.x.tobytes()


def test_the_parallel_env_draws_one_car_for_every_agent() -> None:
    pytest.importorskip("pettingzoo")
    race = tarsk.envs.RaceParallelEnv(cars=3, randomise={"mass": (3.0, 4.0)})
    twin = tarsk.envs.RaceParallelEnv(cars=3, randomise={"mass": (3.0, 4.0)})
    _, infos = race.reset(seed=4)
    assert twin.reset(seed=4)[1] == infos
    drawn = {a: info["car_params"]["mass"] for a, info in infos.items()}
    assert len(set(drawn.values())) == 1 and race.config.params.mass == drawn["car_0"]
    assert race.reset(seed=5)[1]["car_1"]["car_params"] != infos["car_1"]["car_params"]
    with pytest.raises(TypeError, match="randomise"):
        tarsk.envs.RaceVectorEnv(2, randomise={"mass": (3.0, 4.0)})  # type: ignore[call-arg]
