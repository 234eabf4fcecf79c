"""The shape every "this file cannot be used" error of the package shares."""

from __future__ import annotations

import os


class FileKeyError(ValueError):
    """A file that cannot be used: names the file, the key and the problem."""

    def __init__(self, file: str | os.PathLike[str], key: str | None, problem: str) -> None:
        self.file = os.fspath(file)  #: the file or directory at fault
        self.key = key               #: dotted key of the offending value, None for the whole file
        self.problem = problem       #: what is wrong with it
        where = f"{self.file}: {key}" if key else self.file
        super().__init__(f"{where}: {problem}")
