"""The errors of batch runs and jobs files."""

from __future__ import annotations

from .._errors import FileKeyError


class BatchError(ValueError):
    """A batch that cannot start: an unknown backend, a bad job, an unreachable cluster."""


class JobsFileError(BatchError, FileKeyError):
    """A jobs file that cannot be used; names the file, the key and the problem."""
