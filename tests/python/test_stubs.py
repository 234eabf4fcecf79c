"""The type stubs: they match the module and describe its signatures."""

from __future__ import annotations

import re
import subprocess
import sys
from collections.abc import Callable
from pathlib import Path

import pytest

pytest.importorskip("mypy")

HERE = Path(__file__).parent


Run = Callable[[str], subprocess.CompletedProcess[str]]


@pytest.fixture(scope="module")
def mypy(tmp_path_factory: pytest.TempPathFactory) -> Run:
    """mypy --strict on a file, the module's runs sharing one fresh cache: the
    first analyses the package and what it imports (about a minute), the
    others reuse that."""
    cache = tmp_path_factory.mktemp("mypy-cache")

    def run(path: str) -> subprocess.CompletedProcess[str]:
        return subprocess.run(
            [sys.executable, "-m", "mypy", "--strict", "--no-error-summary", "--config-file=",
             "--cache-dir", str(cache), path],
            capture_output=True, text=True, cwd=HERE, timeout=300,
        )

    return run


def test_stubs_match_the_runtime_module() -> None:
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "tarsk",
         "--allowlist", str(HERE / "stubtest_allowlist.txt")],
        capture_output=True, text=True, cwd=HERE, timeout=300,
    )
    assert result.returncode == 0, result.stdout + result.stderr


def test_typical_use_type_checks(mypy: Run) -> None:
    result = mypy("typed_usage.py")
    assert result.returncode == 0, result.stdout + result.stderr


def test_misuse_is_reported_line_by_line(mypy: Run) -> None:
    source = (HERE / "typed_misuse.py").read_text().splitlines()
    expected = {n for n, line in enumerate(source, start=1) if "# E:" in line}
    result = mypy("typed_misuse.py")
    reported = {int(m.group(1)) for m in re.finditer(r"typed_misuse\.py:(\d+): error",
                                                     result.stdout)}
    assert reported == expected, result.stdout
