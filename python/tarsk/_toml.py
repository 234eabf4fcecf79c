"""Reading a TOML file, with an error that names the file when it cannot be read."""

from __future__ import annotations

import tomllib
from pathlib import Path
from typing import Any

from ._errors import FileKeyError


def read_toml(file: Path, error: type[FileKeyError], missing: str | None) -> dict[str, Any]:
    """The tables of ``file``; raises ``error`` for a file that is absent, unreadable or not TOML.

    ``missing`` is the problem an absent file is reported with; None reports
    it as any other file that cannot be read.
    """
    try:
        text = file.read_text(encoding="utf-8")
    except FileNotFoundError as exc:
        raise error(file, None, missing or f"cannot be read: {exc}") from None
    except (OSError, UnicodeDecodeError) as exc:
        raise error(file, None, f"cannot be read: {exc}") from None
    try:
        return tomllib.loads(text)
    except tomllib.TOMLDecodeError as exc:
        raise error(file, None, f"not valid TOML: {exc}") from None
