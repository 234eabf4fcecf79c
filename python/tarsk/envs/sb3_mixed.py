"""Stable-Baselines3 on several tracks at once: :class:`SB3MixedVecEnv`.

A native vector environment races every copy on one track. To train one
policy on several tracks, :class:`SB3MixedVecEnv` puts several
:class:`~tarsk.envs.sb3.SB3RaceVecEnv` side by side as one SB3 ``VecEnv``:
copies ``0 .. n0 - 1`` race the first track, the next ``n1`` the second,
and so on, each part stepped natively in one call::

    from tarsk import Track
    from tarsk.envs.sb3_mixed import SB3MixedVecEnv

    tracks = ["aurora"] + [Track.generate(s, shape="circuit") for s in range(7)]
    envs = SB3MixedVecEnv.make(tracks, copies=2)   # 16 copies, 8 tracks

The observation is the same on every track (its bounds do not depend on the
track), so the parts share one observation space. Seeds given to ``seed``
go to the copies in order, exactly as if each part had been seeded with
its own slice. Needs the ``rl-train`` extra (``pip install 'tarsk[rl-train]'``).
"""

from __future__ import annotations

from collections.abc import Sequence
from typing import Any, cast

import numpy as np
import numpy.typing as npt

from .sb3 import SB3RaceVecEnv  # first: says which extra to install when SB3 is missing

# The ignores stand for the machines without the extra (stubtest reads no mypy configuration).
from stable_baselines3.common.vec_env import VecEnv  # type: ignore[import-not-found, unused-ignore] # noqa: E402
from stable_baselines3.common.vec_env.base_vec_env import (  # type: ignore[import-not-found, unused-ignore] # noqa: E402
    VecEnvIndices,
    VecEnvObs,
    VecEnvStepReturn,
)

from .options import CarLike, TrackLike  # noqa: E402


class SB3MixedVecEnv(VecEnv):  # type: ignore[misc]  # SB3's types are not followed
    """The copies of ``parts`` (``SB3RaceVecEnv``\\ s with equal spaces) as one
    SB3 ``VecEnv``, in order. ``get_attr``, ``set_attr`` and ``env_method``
    go to the part that holds each copy (``env_method`` with the copy's
    index within its part first, as :class:`SB3RaceVecEnv` does)."""

    def __init__(self, parts: Sequence[SB3RaceVecEnv]) -> None:
        parts = list(parts)
        if not parts:
            raise ValueError("SB3MixedVecEnv needs at least one part")
        for i, part in enumerate(parts):
            if not isinstance(part, SB3RaceVecEnv):
                raise TypeError(f"part {i} is a {type(part).__name__}, not an SB3RaceVecEnv")
            if (part.observation_space != parts[0].observation_space
                    or part.action_space != parts[0].action_space):
                raise ValueError(f"part {i}'s observation or action space differs from part "
                                 "0's: give every part the same observation and action options")
        self.parts = parts
        self._starts = np.cumsum([0] + [p.num_envs for p in parts]).tolist()
        super().__init__(self._starts[-1], parts[0].observation_space, parts[0].action_space)

    @classmethod
    def make(cls, tracks: Sequence[TrackLike], copies: int = 1, *, car: CarLike = "default",
             **options: Any) -> SB3MixedVecEnv:
        """``copies`` copies of ``tarsk/Race-v0`` on each of ``tracks`` (shipped names,
        paths or :class:`~tarsk.Track`\\ s), with the same ``options``."""
        if isinstance(tracks, str) or not len(tracks):
            raise ValueError("tracks must be a non-empty list of tracks")
        return cls([SB3RaceVecEnv.make(copies, track, car=car, **options) for track in tracks])

    def _slices(self) -> list[slice]:
        return [slice(a, b) for a, b in zip(self._starts, self._starts[1:])]

    def reset(self) -> VecEnvObs:
        obs: list[VecEnvObs] = []
        infos: list[dict[str, Any]] = []
        for part, cut in zip(self.parts, self._slices()):
            part._seeds = list(self._seeds[cut])
            part._options = list(self._options[cut])
            obs.append(part.reset())
            infos.extend(part.reset_infos)
        self.reset_infos = infos
        self._reset_seeds()
        self._reset_options()
        return _joined(obs)

    def step_async(self, actions: npt.NDArray[Any]) -> None:
        actions = np.asarray(actions)
        if len(actions) != self.num_envs:
            raise ValueError(f"actions must have one row per copy ({self.num_envs}), "
                             f"got {len(actions)}")
        for part, cut in zip(self.parts, self._slices()):
            part.step_async(actions[cut])

    def step_wait(self) -> VecEnvStepReturn:
        obs: list[VecEnvObs] = []
        rewards, dones, infos = [], [], []
        for part in self.parts:
            o, r, d, i = part.step_wait()
            obs.append(o)
            rewards.append(r)
            dones.append(d)
            infos.extend(i)
        self.reset_infos = [info for part in self.parts for info in part.reset_infos]
        return _joined(obs), np.concatenate(rewards), np.concatenate(dones), infos

    def close(self) -> None:
        for part in self.parts:
            part.close()

    def _where(self, indices: VecEnvIndices) -> list[tuple[SB3RaceVecEnv, int]]:
        """The part and the index within it of each copy in ``indices``."""
        out = []
        for i in self._get_indices(indices):
            k = int(np.searchsorted(self._starts, i, side="right")) - 1
            out.append((self.parts[k], i - self._starts[k]))
        return out

    def get_attr(self, attr_name: str, indices: VecEnvIndices = None) -> list[Any]:
        return [part.get_attr(attr_name, [j])[0] for part, j in self._where(indices)]

    def set_attr(self, attr_name: str, value: Any, indices: VecEnvIndices = None) -> None:
        for part, j in self._where(indices):
            part.set_attr(attr_name, value, [j])

    def env_method(self, method_name: str, *method_args: Any, indices: VecEnvIndices = None,
                   **method_kwargs: Any) -> list[Any]:
        return [part.env_method(method_name, *method_args, indices=[j], **method_kwargs)[0]
                for part, j in self._where(indices)]

    def env_is_wrapped(self, wrapper_class: type[Any], indices: VecEnvIndices = None
                       ) -> list[bool]:
        return [False for _ in self._get_indices(indices)]

    def get_images(self) -> Sequence[npt.NDArray[Any] | None]:
        return [image for part in self.parts for image in part.get_images()]


def _joined(obs: list[VecEnvObs]) -> VecEnvObs:
    """The parts' observations one after another: arrays, or (``obs_dict``) each term's."""
    if isinstance(obs[0], dict):
        return {term: np.concatenate([cast("dict[str, Any]", o)[term] for o in obs])
                for term in obs[0]}
    return np.concatenate(cast("list[npt.NDArray[Any]]", obs))
