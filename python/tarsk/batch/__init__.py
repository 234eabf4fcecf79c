"""Many runs at once: jobs, backends, result tables and leaderboards.

- ``Job(run, **overrides)``: one run (a run file, a ``RunSpec`` or a run
  file's tables as a dict) with overrides of ``seed``, ``car``, ``tier``,
  ``track`` and ``duration``.
- ``run_many(jobs, backend="process", workers=None, progress=True)``: run
  them on the ``serial``, ``process`` or ``ray`` backend and return a pandas
  DataFrame, one row per job, sorted by job key.
- ``load_jobs(path)``: the jobs of a jobs file (a run file and lists of
  override values whose product is the job set).
- ``rank(table, by=...)``: a leaderboard of a result table.

``docs/batch.md`` describes the jobs file, the table's columns and the
backends.
"""

from __future__ import annotations

from .errors import BatchError, JobsFileError
from .job import OVERRIDES, Job
from .jobs_file import load_jobs
from .leaderboard import RANKINGS, rank
from .results import COLUMNS, read_results, write_results
from .run_many import BACKENDS, run_many

__all__ = [
    "BACKENDS",
    "COLUMNS",
    "OVERRIDES",
    "RANKINGS",
    "BatchError",
    "Job",
    "JobsFileError",
    "load_jobs",
    "rank",
    "read_results",
    "run_many",
    "write_results",
]
