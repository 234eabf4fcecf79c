"""The errors of batch runs and jobs files."""

from __future__ import annotations

import os


class BatchError(ValueError):
    """A batch that cannot start: an unknown backend, a bad job, an unreachable cluster."""


class JobsFileError(BatchError):
    """A jobs file that cannot be used; names the file, the key and the problem."""

    def __init__(self, file: str | os.PathLike[str], key: str | None, problem: str) -> None:
        self.file = os.fspath(file)
        self.key = key
        self.problem = problem
        where = f"{self.file}: {key}" if key else self.file
        super().__init__(f"{where}: {problem}")
