"""The error a car file or a rules file raises when it cannot be used."""

from __future__ import annotations

from pathlib import Path


class CarFileError(ValueError):
    """A car file (or rules file) that cannot be used: names the file, the key and the problem."""

    def __init__(self, file: str | Path, key: str | None, problem: str) -> None:
        self.file = str(file)   #: the file or directory at fault
        self.key = key          #: dotted key of the offending value, None for the whole file
        self.problem = problem  #: what is wrong with it
        where = f"{self.file}: {key}" if key else self.file
        super().__init__(f"{where}: {problem}")
