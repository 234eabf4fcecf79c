"""The error a car file or a rules file raises when it cannot be used."""

from __future__ import annotations

from .._errors import FileKeyError


class CarFileError(FileKeyError):
    """A car file (or rules file) that cannot be used: names the file, the key and the problem."""
