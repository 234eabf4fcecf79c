"""Several tracks in one SB3 VecEnv: the mixed environment equals its parts stepped on their
own, bit for bit, routes attributes and methods to the right copy, and refuses parts that do
not fit together."""

from __future__ import annotations

from typing import Any

import numpy as np
import pytest

pytest.importorskip("stable_baselines3",
                    reason="Stable-Baselines3 is not installed (pip install 'tarsk[rl-train]')")

from stable_baselines3.common.vec_env import VecMonitor  # noqa: E402

import tarsk  # noqa: E402
from tarsk.envs.sb3 import SB3RaceVecEnv  # noqa: E402
from tarsk.envs.sb3_mixed import SB3MixedVecEnv  # noqa: E402

from test_sb3 import CASE, assert_same_infos  # noqa: E402


@pytest.fixture(scope="module")
def circuit() -> tarsk.Track:
    return tarsk.Track.generate(3, shape="circuit")


def test_the_mixed_env_equals_its_parts_bit_for_bit(circuit: tarsk.Track) -> None:
    mixed = SB3MixedVecEnv.make(["aurora", circuit], copies=2, **CASE)
    parts = [SB3RaceVecEnv.make(2, "aurora", **CASE), SB3RaceVecEnv.make(2, circuit, **CASE)]
    mixed.seed(11)
    parts[0].seed(11)
    parts[1].seed(13)  # the copies in order: seeds 11, 12 | 13, 14
    got = mixed.reset()
    want = [p.reset() for p in parts]
    assert got.tobytes() == np.concatenate(want).tobytes()
    assert_same_infos(mixed.reset_infos, parts[0].reset_infos + parts[1].reset_infos, "reset")
    rng = np.random.default_rng(0)
    ended = 0
    for step in range(120):
        actions = rng.uniform(-1.0, 1.0, (4, 2)).astype(np.float32)
        mixed.step_async(actions)
        obs, rewards, dones, infos = mixed.step_wait()
        outs = []
        for k, part in enumerate(parts):
            part.step_async(actions[2 * k:2 * k + 2])
            outs.append(part.step_wait())
        assert obs.tobytes() == np.concatenate([o[0] for o in outs]).tobytes(), step
        assert rewards.tobytes() == np.concatenate([o[1] for o in outs]).tobytes(), step
        assert dones.tolist() == np.concatenate([o[2] for o in outs]).tolist(), step
        assert_same_infos(infos, outs[0][3] + outs[1][3], f"step {step}")
        ended += int(dones.sum())
    assert ended > 4  # short episodes: copies of both tracks ended and restarted


def test_attributes_and_methods_reach_the_copy_asked_for(circuit: tarsk.Track) -> None:
    mixed = VecMonitor(SB3MixedVecEnv.make(["aurora", circuit, "basalt"], copies=2))
    assert mixed.num_envs == 6
    lengths = [t.length for t in mixed.get_attr("track")]
    assert lengths == [tarsk.Track.load("aurora").length] * 2 + [circuit.length] * 2 + \
        [tarsk.Track.load("basalt").length] * 2
    assert mixed.env_method("lap_times", indices=[1, 4]) == [[], []]
    mixed.reset()
    mixed.step(np.zeros((6, 2), dtype=np.float32))


@pytest.mark.parametrize(("parts", "error", "message"), [
    ([], ValueError, "needs at least one part"),
    (["aurora"], TypeError, "part 0 is a str, not an SB3RaceVecEnv"),
    ("two", ValueError, "differs from part 0"),
])
def test_parts_that_do_not_fit_are_refused(parts: Any, error: type[Exception],
                                           message: str) -> None:
    if parts == "two":
        parts = [SB3RaceVecEnv.make(1, "aurora"), SB3RaceVecEnv.make(1, "aurora", ranges=8)]
    with pytest.raises(error, match=message):
        SB3MixedVecEnv(parts)
    with pytest.raises(ValueError, match="non-empty list of tracks"):
        SB3MixedVecEnv.make("aurora")
