"""The errors of run files, runs and bundles."""

from __future__ import annotations

import os

from .._errors import FileKeyError


class RunFileError(FileKeyError):
    """A run file (or its description as a dict) that cannot be used; names the place."""


class PolicyError(RuntimeError):
    """A policy raised during a run; names the agent, the step and the exception."""

    def __init__(self, agent: str, step: int, t: float, error: BaseException) -> None:
        self.agent = agent
        self.step = step  #: 1-based: step n runs from t = (n - 1) dt
        self.t = t
        self.error = error
        super().__init__(
            f"policy of agent {agent!r} raised at step {step} (t = {t!r} s): "
            f"{type(error).__name__}: {error}"
        )


class BundleError(FileKeyError):
    """A bundle that cannot be read or trusted (a bad index, a missing or malformed file).

    ``file`` is the bundle's file at fault (or the bundle directory), ``key``
    the column, JSON key or ``line N`` in it where one is at fault.
    """


class OutputError(OSError):
    """Nothing can be written where a bundle is to go; names the place and why."""

    def __init__(self, path: str | os.PathLike[str], problem: str) -> None:
        self.path = os.fspath(path)
        self.problem = problem
        super().__init__(f"{self.path}: {problem}")
