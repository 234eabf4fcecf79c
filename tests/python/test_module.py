"""The module frame: attributes, the package's re-exports, initialisation and exports."""

from __future__ import annotations

import importlib
import importlib.metadata
import inspect
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import tarsk
from tarsk import _tarsk

MODULE_DOC = (
    "Bindings for tarsk_core and tarsk_sim.\n\nImport the `tarsk` package rather than this "
    "module directly; this is the extension it is built on."
)


def test_module_attributes() -> None:
    assert _tarsk.__doc__ == MODULE_DOC
    # One version: the package's metadata, the extension and the core agree.
    version = importlib.metadata.version("tarsk")
    assert re.fullmatch(r"[0-9]+\.[0-9]+\.[0-9]+", version)
    assert _tarsk.__version__ == version
    assert _tarsk.core_version == version
    assert tarsk.__version__ == version


def test_package_reexports_every_public_name_of_the_module() -> None:
    public = {name for name in dir(_tarsk) if not name.startswith("_")}
    assert public <= set(tarsk.__all__)
    for name in tarsk.__all__:
        if name in public or name.startswith("__"):
            assert getattr(tarsk, name) is getattr(_tarsk, name), name
        else:
            # The package's own additions come from its pure-Python modules.
            assert getattr(tarsk, name).__module__.startswith("tarsk."), name


def test_make_mf_lite_is_offered_by_the_package() -> None:
    assert tarsk.make_mf_lite is _tarsk.make_mf_lite


def test_reimport_returns_the_populated_module_unchanged() -> None:
    vec3 = _tarsk.Vec3
    again = importlib.reload(_tarsk)
    assert again is _tarsk
    # The module body ran once: the classes are the very same objects.
    assert again.Vec3 is vec3


def _bound_callables() -> list[tuple[str, object]]:
    found: list[tuple[str, object]] = []
    for name, obj in vars(_tarsk).items():
        if name.startswith("__"):
            continue
        if inspect.isclass(obj):
            for member_name, member in vars(obj).items():
                if isinstance(member, property):
                    for part in (member.fget, member.fset):
                        if part is not None:
                            found.append((f"{name}.{member_name}", part))
                elif callable(member) and getattr(member, "__doc__", None):
                    found.append((f"{name}.{member_name}", member))
        elif callable(obj):
            found.append((name, obj))
    return found


def test_signatures_name_python_types_only() -> None:
    # A type registered after a signature that mentions it shows up under its
    # C++ name; the registration order is what keeps these out.
    leaks = [
        name
        for name, fn in _bound_callables()
        if fn.__doc__ and any(cxx in fn.__doc__ for cxx in ("tarsk::", "std::", "::"))
    ]
    assert leaks == []


def _extension_path() -> Path:
    path = _tarsk.__file__
    assert path is not None
    return Path(path)


def test_version_check_is_compiled_in() -> None:
    blob = _extension_path().read_bytes()
    assert (
        b"Python version mismatch: module was compiled for Python %s, but the interpreter "
        b"version is incompatible: %s." in blob
    )
    assert b"3.12\x00" in blob


@pytest.mark.skipif(shutil.which("nm") is None, reason="needs nm from binutils")
def test_only_the_entry_point_is_exported() -> None:
    out = subprocess.run(
        ["nm", "-D", "--defined-only", str(_extension_path())],
        check=True, capture_output=True, text=True,
    ).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit__tarsk"]


def test_subinterpreters_are_refused() -> None:
    # The multiple-interpreters slot says "not supported": CPython then
    # refuses the import in any interpreter but the main one.
    script = (
        "import _xxsubinterpreters as si\n"
        "interp = si.create()\n"
        "si.run_string(interp, 'import math')\n"
        "try:\n"
        "    si.run_string(interp, 'import tarsk._tarsk')\n"
        "except si.RunFailedError as e:\n"
        "    print('refused:', e)\n"
        "else:\n"
        "    print('loaded')\n"
    )
    out = subprocess.run(
        [sys.executable, "-c", script], check=True, capture_output=True, text=True
    ).stdout
    assert out.startswith("refused:")
    assert "does not support loading in subinterpreters" in out
