"""The shape every "this file cannot be used" error of the package shares."""

from __future__ import annotations

import os
from typing import Any


class FileKeyError(ValueError):
    """A file that cannot be used: names the file, the key and the problem.

    The message is ``file: key: problem``, or ``file: problem`` for the whole
    file. ``where`` is how the message names the key when its words say more
    than the key (``"line 4 (point 2)"`` for the key ``"line 4"``), or ``""``
    when the problem names the key itself.
    """

    def __init__(self, file: str | os.PathLike[str], key: str | None, problem: str, *,
                 where: str | None = None) -> None:
        self.file = os.fspath(file)  #: the file or directory at fault
        #: dotted key of the offending value, the column, or ``line N``; None for the whole file
        self.key = key
        self.problem = problem       #: what is wrong with it
        self._where = where
        shown = key if where is None else where
        place = f"{self.file}: {shown}" if shown else self.file
        super().__init__(f"{place}: {problem}")

    def __reduce__(self) -> tuple[Any, ...]:
        # The message alone cannot rebuild the error: pickle the parts (worker processes).
        return (_rebuild, (type(self), self.file, self.key, self.problem, self._where),
                self.__dict__)


def _rebuild(cls: type[FileKeyError], file: str, key: str | None, problem: str,
             where: str | None) -> FileKeyError:
    return cls(file, key, problem, where=where)
