"""Pictures of a recorded run (matplotlib; works headless).

``plot_run(...)`` returns a figure: every agent's path coloured by speed;
speed, yaw rate, steer angle (achieved and commanded) and the acceleration
command over time; and for agents on the L2 tier the friction use of each
tyre (delivered force over the friction ellipse's bound) over time.
"""

from __future__ import annotations

import json
import os
from collections.abc import Sequence
from pathlib import Path
from typing import TYPE_CHECKING, Any

import numpy as np

from .recording import Arrays, Recorder

if TYPE_CHECKING:
    from matplotlib.figure import Figure

    from .runs import RunResult

_WHEELS = ("fl", "fr", "rl", "rr")
_WHEEL_NAMES = {"fl": "front left", "fr": "front right", "rl": "rear left", "rr": "rear right"}


def plot_bundle(bundle: str | os.PathLike[str]) -> Figure:
    """The figure of a bundle's recorded trajectory. Raises BundleError if it has none."""
    from .runs.bundle import MANIFEST, TRAJECTORY, read_trajectory
    from .runs.errors import BundleError

    root = Path(bundle)
    file = root / TRAJECTORY
    if not file.is_file():
        raise BundleError(file, "missing: the bundle has no recorded trajectory to plot")
    per_agent, names, manifest = read_trajectory(file)
    if not manifest and (root / MANIFEST).is_file():
        manifest = (root / MANIFEST).read_text(encoding="utf-8")
    return _figure(per_agent, names, _tiers(manifest, len(names)), title=root.name)


def plot_run(run: RunResult | Recorder | str | os.PathLike[str], *, title: str | None = None) -> Figure:
    """The figure of a run: a RunResult, a Recorder, or a bundle directory."""
    if isinstance(run, (str, os.PathLike)):
        fig = plot_bundle(run)
        if title is not None:
            fig.suptitle(title)
        return fig
    if isinstance(run, Recorder):
        manifest = run.sim.manifest()
        per_agent = [run.arrays(i) for i in range(run.agent_count)]
        names = [a.name for a in manifest.agents][: run.agent_count]
        tiers = [a.tier for a in manifest.agents][: run.agent_count]
        return _figure(per_agent, names, tiers, title=title or "")
    return _figure(run.trajectories, run.agent_names,
                   [a.tier for a in run.spec.agents], title=title or run.spec.name)


def _tiers(manifest_json: str, count: int) -> list[str]:
    try:
        return [str(a["tier"]) for a in json.loads(manifest_json)["agents"]][:count]
    except (ValueError, KeyError, TypeError):
        return [""] * count


def _figure(per_agent: Sequence[Arrays], names: Sequence[str], tiers: Sequence[str],
            *, title: str) -> Figure:
    from matplotlib.collections import LineCollection
    from matplotlib.figure import Figure

    l2 = [i for i, tier in enumerate(tiers) if tier == "L2_DoubleTrack" and per_agent[i]]
    rows = 3 if l2 else 2
    fig = Figure(figsize=(15, 4.2 * rows), layout="constrained")
    grid = fig.add_gridspec(rows, 3, width_ratios=(1.7, 1, 1))
    colours = [f"C{i % 10}" for i in range(len(per_agent))]

    path = fig.add_subplot(grid[0:2, 0])
    speed_ax = fig.add_subplot(grid[0, 1])
    yaw_ax = fig.add_subplot(grid[0, 2])
    steer_ax = fig.add_subplot(grid[1, 1], sharex=speed_ax)
    accel_ax = fig.add_subplot(grid[1, 2], sharex=speed_ax)

    speeds = [np.hypot(a["vx"], a["vy"]) for a in per_agent if a]
    vmax = max((float(np.nanmax(s)) for s in speeds if len(s)), default=1.0)
    norm = _norm(0.0, vmax if vmax > 0 else 1.0)
    lines = None
    for i, a in enumerate(per_agent):
        if not a or len(a["t"]) == 0:
            continue
        x, y = a["pos_x"], a["pos_y"]
        v = np.hypot(a["vx"], a["vy"])
        segments = np.stack([np.column_stack([x[:-1], y[:-1]]), np.column_stack([x[1:], y[1:]])],
                            axis=1)
        lines = LineCollection(list(segments), cmap="viridis", norm=norm, linewidths=2.5)
        lines.set_array(v[:-1])
        path.add_collection(lines)
        path.plot(x[0], y[0], "o", color=colours[i], markersize=8, zorder=3,
                  label=f"{names[i]} ({_short(tiers[i])}) start")
        path.plot(x[-1], y[-1], "s", color=colours[i], markersize=6, zorder=3)
        t = a["t"]
        label = f"{names[i]} ({_short(tiers[i])})"
        speed_ax.plot(t, v, color=colours[i], label=label)
        yaw_ax.plot(t, a["yaw_rate"], color=colours[i], label=label)
        steer_ax.plot(t, a["steer"], color=colours[i], label=f"{names[i]} achieved")
        steer_ax.plot(t, a["steer_cmd"], color=colours[i], linestyle="--", linewidth=1.0,
                      label=f"{names[i]} commanded")
        accel_ax.plot(t, a["accel_cmd"], color=colours[i], label=label)
    path.autoscale_view()
    path.margins(0.08)
    path.set_aspect("equal", adjustable="datalim")
    path.set_title("path coloured by speed (dot: start, square: end)")
    path.legend(loc="best", fontsize=9)
    path.set_xlabel("x [m]")
    path.set_ylabel("y [m]")
    path.grid(True, alpha=0.3)
    if lines is not None:
        fig.colorbar(lines, ax=path, label="speed [m/s]", orientation="horizontal",
                     shrink=0.8, pad=0.02, aspect=30)

    for ax, name, unit in ((speed_ax, "speed", "m/s"), (yaw_ax, "yaw rate", "rad/s"),
                           (steer_ax, "steer angle: achieved (solid), commanded (dashed)", "rad"),
                           (accel_ax, "acceleration command", "m/s²")):
        ax.set_title(name)
        ax.set_ylabel(f"[{unit}]")
        ax.set_xlabel("t [s]")
        ax.grid(True, alpha=0.3)
    speed_ax.legend(loc="best", fontsize=9)
    steer_ax.legend(loc="best", fontsize=8, ncol=2)

    if l2:
        fric = fig.add_subplot(grid[2, :], sharex=speed_ax)
        styles = ("-", "--", ":", "-.")
        wheel_colours = {"fl": "tab:blue", "fr": "tab:orange", "rl": "tab:green", "rr": "tab:red"}
        for k, i in enumerate(l2):
            a = per_agent[i]
            for w in _WHEELS:
                fric.plot(a["t"], a[f"friction_use_{w}"], color=wheel_colours[w],
                          linestyle=styles[k % len(styles)], linewidth=1.2,
                          label=f"{names[i]} {_WHEEL_NAMES[w]}")
        fric.axhline(1.0, color="black", linewidth=0.8, linestyle=":")
        fric.set_ylim(0.0, 1.05)
        fric.set_title("L2 tyre friction use: delivered force over the friction ellipse's bound "
                       "(1 = at the limit)")
        fric.set_ylabel("[-]")
        fric.set_xlabel("t [s]")
        fric.grid(True, alpha=0.3)
        fric.legend(loc="upper right", fontsize=9, ncol=4)
    if title:
        fig.suptitle(title, fontsize=14)
    return fig


def _short(tier: str) -> str:
    return tier.split("_")[0] if tier else "?"


def _norm(lo: float, hi: float) -> Any:
    from matplotlib.colors import Normalize

    return Normalize(lo, hi)
