"""Stable-Baselines3 on the native vector environment: :class:`SB3RaceVecEnv`.

SB3's algorithms take a ``VecEnv``; this one is a :class:`RaceVectorEnv`
with same-step autoreset, every copy stepped natively in one call::

    from stable_baselines3 import PPO
    from stable_baselines3.common.vec_env import VecMonitor
    from tarsk.envs.sb3 import SB3RaceVecEnv

    envs = VecMonitor(SB3RaceVecEnv.make(16, "aurora"))
    model = PPO("MlpPolicy", envs, seed=0).learn(100_000)

For the same seeds and actions it gives what SB3's ``DummyVecEnv`` of
``RaceEnv`` copies gives, bit for bit: observations, float32 rewards,
dones, and per copy an info with the environment's keys,
``TimeLimit.truncated`` and, when the episode ended, its
``terminal_observation`` (the copy has started again; ``reset_infos``
holds its first info). Needs the ``rl-train`` extra
(``pip install 'tarsk[rl-train]'``).
"""

from __future__ import annotations

import importlib.util
from collections.abc import Sequence
from typing import Any

import numpy as np
import numpy.typing as npt
from gymnasium.vector import AutoresetMode

if importlib.util.find_spec("stable_baselines3") is None:
    raise ModuleNotFoundError(
        "tarsk.envs.sb3 needs Stable-Baselines3, which comes with the rl-train extra: "
        "pip install 'tarsk[rl-train]'", name="stable_baselines3")

# The ignores stand for the machines without the extra (stubtest reads no mypy configuration).
from stable_baselines3.common.vec_env import VecEnv  # type: ignore[import-not-found, unused-ignore] # noqa: E402
from stable_baselines3.common.vec_env.base_vec_env import (  # type: ignore[import-not-found, unused-ignore] # noqa: E402
    VecEnvIndices,
    VecEnvObs,
    VecEnvStepReturn,
)

from .options import CarLike, TrackLike  # noqa: E402
from .race_vector import RaceVectorEnv  # noqa: E402

#: The per-copy info keys of the vector environment, in its order.
INFO_KEYS = ("lap_count", "last_lap_time", "progress", "episode_time")


class SB3RaceVecEnv(VecEnv):  # type: ignore[misc]  # SB3's types are not followed
    """An SB3 ``VecEnv`` of the copies of ``env``, a :class:`RaceVectorEnv` with
    ``autoreset_mode="same_step"`` (see the module docstring).

    ``get_attr`` and ``set_attr`` read and write attributes of ``env``, the
    same for every copy; ``env_method(name, ...)`` calls ``env``'s method
    once per copy with the copy's index first (``lap_times``,
    ``sector_times``). ``seed`` and ``set_options`` apply at the next
    ``reset``, as SB3's vector environments apply them; reset options other
    than ``pose`` are refused, and so are options that differ between
    copies.
    """

    def __init__(self, env: RaceVectorEnv) -> None:
        if env.autoreset_mode is not AutoresetMode.SAME_STEP:
            raise ValueError("SB3RaceVecEnv needs a RaceVectorEnv made with "
                             "autoreset_mode='same_step' (SB3RaceVecEnv.make makes one)")
        self.env = env
        super().__init__(env.num_envs, env.single_observation_space, env.single_action_space)
        self._actions: npt.NDArray[Any] | None = None

    @classmethod
    def make(cls, num_envs: int = 1, track: TrackLike = None, *, car: CarLike = "default",
             **options: Any) -> SB3RaceVecEnv:
        """``num_envs`` copies of ``tarsk/Race-v0`` with ``options`` (see
        :class:`tarsk.envs.options.RaceOptions`), autoreset in the same step."""
        return cls(RaceVectorEnv(num_envs, track, car=car, autoreset_mode="same_step",
                                 **options))

    def reset(self) -> VecEnvObs:
        seeds = None if all(s is None for s in self._seeds) else list(self._seeds)
        options = self._options[0] or None
        if any(o != self._options[0] for o in self._options):
            raise ValueError("reset options must be the same for every copy of a RaceVectorEnv")
        obs, infos = self.env.reset(seed=seeds, options=options)
        self.reset_infos = _per_copy(infos, self.num_envs)
        self._reset_seeds()
        self._reset_options()
        return obs

    def step_async(self, actions: npt.NDArray[Any]) -> None:
        self._actions = actions

    def step_wait(self) -> VecEnvStepReturn:
        if self._actions is None:
            raise RuntimeError("step_wait without step_async")
        obs, rewards, terminated, truncated, infos = self.env.step(self._actions)
        self._actions = None
        dones = terminated | truncated
        current = _per_copy(infos, self.num_envs)
        out = current
        if "final_info" in infos:
            # A copy that ended reports its last step's info, as DummyVecEnv's copies do.
            final = _per_copy(infos["final_info"], self.num_envs)
            out = [final[i] if done else current[i] for i, done in enumerate(dones.tolist())]
        for i, (term, trunc) in enumerate(zip(terminated.tolist(), truncated.tolist())):
            out[i]["TimeLimit.truncated"] = trunc and not term
            if term or trunc:
                out[i]["terminal_observation"] = infos["final_obs"][i]
                self.reset_infos[i] = current[i]
        return obs, rewards.astype(np.float32), dones, out

    def close(self) -> None:
        self.env.close()

    def get_attr(self, attr_name: str, indices: VecEnvIndices = None) -> list[Any]:
        return [getattr(self.env, attr_name) for _ in self._get_indices(indices)]

    def set_attr(self, attr_name: str, value: Any, indices: VecEnvIndices = None) -> None:
        setattr(self.env, attr_name, value)

    def env_method(self, method_name: str, *method_args: Any, indices: VecEnvIndices = None,
                   **method_kwargs: Any) -> list[Any]:
        method = getattr(self.env, method_name)
        return [method(i, *method_args, **method_kwargs) for i in self._get_indices(indices)]

    def env_is_wrapped(self, wrapper_class: type[Any], indices: VecEnvIndices = None
                       ) -> list[bool]:
        return [False for _ in self._get_indices(indices)]

    def get_images(self) -> Sequence[npt.NDArray[Any] | None]:
        frames = self.env.render()
        return list(frames) if frames is not None else [None] * self.num_envs


def _per_copy(infos: dict[str, Any], num_envs: int) -> list[dict[str, Any]]:
    """One info dict per copy from vector infos: the keys its ``_key`` mask marks."""
    columns = {key: infos[key].tolist() for key in INFO_KEYS if key in infos}
    masks = {key: infos[f"_{key}"].tolist() for key in columns}
    return [{key: values[i] for key, values in columns.items() if masks[key][i]}
            for i in range(num_envs)]
