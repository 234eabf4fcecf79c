"""Run files, runs, bundles and their verification.

The run-file API (``docs/runs.md`` describes the file format):

- ``load_run(path) -> RunSpec`` and ``run_spec_from_dict(d, source=...)``: a
  run file (TOML) or its tables as a dict, into a ``RunSpec`` (plain data,
  picklable). ``spec_to_dict(spec)`` goes back.
- ``build_simulation(spec, policies=True) -> Simulation``: the simulation at step 0.
- ``execute(spec, record=True, progress=None) -> RunResult``: run it to the
  end, logging commands and recording trajectories.
- ``write_bundle(result, out_dir, force=False)``: the bundle of a run.
- ``verify_bundle(path) -> VerifyReport``: replay a bundle and compare.
"""

from __future__ import annotations

from .bundle import check_index, write_bundle
from .command_log import CommandLog
from .errors import BundleError, PolicyError, RunFileError
from .execute import RunResult, build_simulation, execute, load_params, replay
from .policies import MANOEUVRES, Manoeuvre, import_callable, make_manoeuvre
from .spec import (
    FORMAT_VERSION,
    STATE_FIELDS,
    AgentRunSpec,
    PolicySpec,
    RunSpec,
    load_run,
    run_spec_from_dict,
    spec_to_dict,
)
from .verify import BuildDifference, Difference, VerifyReport, verify_bundle

__all__ = [
    "FORMAT_VERSION",
    "MANOEUVRES",
    "STATE_FIELDS",
    "AgentRunSpec",
    "BuildDifference",
    "BundleError",
    "CommandLog",
    "Difference",
    "Manoeuvre",
    "PolicyError",
    "PolicySpec",
    "RunFileError",
    "RunResult",
    "RunSpec",
    "VerifyReport",
    "build_simulation",
    "check_index",
    "execute",
    "import_callable",
    "load_params",
    "load_run",
    "make_manoeuvre",
    "replay",
    "run_spec_from_dict",
    "spec_to_dict",
    "verify_bundle",
    "write_bundle",
]
