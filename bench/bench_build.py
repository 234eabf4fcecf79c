"""Clean builds of the Python package, revisions side by side.

    python bench/bench_build.py [REV ...] [--runs 2] [--one-job]

Each revision (default: HEAD~1 and HEAD) is exported with ``git archive`` into
a scratch folder, then every run builds the wheel of each revision in turn,
from an empty build folder (``pip wheel --no-deps --no-build-isolation``), so
the revisions alternate and share the machine's load alike. A run prints its
wall time, the CPU time of the build (compiler, linker, CMake, pip) and the
load average before and after.

With ``--one-job``, the configured trees of the last run are built again from
clean with one ninja job, so each file's compile time is its own, and the
wall time of that build on an idle machine of 2, 4 and 8 cores is estimated
from those times: files start in ninja's order, running jobs share the cores
evenly, a link waits for every file before it.
"""

from __future__ import annotations

import argparse
import resource
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent


def load_average() -> str:
    return " ".join(Path("/proc/loadavg").read_text().split()[:3])


def export(rev: str, into: Path) -> None:
    """The tree of a revision, without the repository."""
    into.mkdir(parents=True)
    archive = subprocess.run(["git", "archive", rev], cwd=ROOT, check=True, capture_output=True)
    subprocess.run(["tar", "-x", "-C", str(into)], input=archive.stdout, check=True)


def cpu_of_children() -> float:
    use = resource.getrusage(resource.RUSAGE_CHILDREN)
    return use.ru_utime + use.ru_stime


def build_wheel(src: Path, build_dir: Path, wheels: Path) -> tuple[float, float]:
    """Wall and CPU seconds of one clean wheel build."""
    shutil.rmtree(build_dir, ignore_errors=True)
    shutil.rmtree(wheels, ignore_errors=True)
    cpu0, t0 = cpu_of_children(), time.monotonic()
    subprocess.run([sys.executable, "-m", "pip", "wheel", "-q", "--no-deps", "--no-build-isolation",
                    "-w", str(wheels), str(src), "-C", f"build-dir={build_dir}"], check=True)
    return time.monotonic() - t0, cpu_of_children() - cpu0


def one_job_times(build_dir: Path) -> list[tuple[float, str]]:
    """(seconds, output) of every job of a clean one-job build, in ninja's order."""
    subprocess.run(["ninja", "-C", str(build_dir), "-t", "clean"], check=True, capture_output=True)
    (build_dir / ".ninja_log").unlink(missing_ok=True)
    subprocess.run(["ninja", "-C", str(build_dir), "-j1", "_tarsk", "_native"], check=True,
                   capture_output=True)
    jobs = []
    for line in (build_dir / ".ninja_log").read_text().splitlines():
        if line.startswith("#"):
            continue
        start, end, _, output, _ = line.split("\t")
        jobs.append((int(start), (int(end) - int(start)) / 1000, output))
    return [(seconds, output) for _, seconds, output in sorted(jobs)]


def idle_wall(jobs: list[tuple[float, str]], cores: int, slots: int) -> float:
    """The build's wall time with `slots` jobs at once sharing `cores` cores evenly."""
    t = 0.0
    left: dict[int, float] = {}
    queue = list(enumerate(jobs))
    while queue or left:
        while queue and len(left) < slots:
            i, (seconds, output) = queue[0]
            if output.endswith((".a", ".so")) and any(k < i for k in left):
                break
            left[i] = seconds
            queue.pop(0)
        rate = min(1.0, cores / len(left))
        dt = min(left.values()) / rate
        t += dt
        for k in list(left):
            left[k] -= dt * rate
            if left[k] <= 1e-9:
                del left[k]
    return t


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("revs", nargs="*", default=["HEAD~1", "HEAD"])
    ap.add_argument("--runs", type=int, default=2)
    ap.add_argument("--one-job", action="store_true")
    args = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="tarsk-build-bench.") as scratch:
        base = Path(scratch)
        trees = {}
        for k, rev in enumerate(args.revs):
            trees[rev] = base / f"src{k}"
            export(rev, trees[rev])
        print("| run | revision | wall [s] | CPU [s] | load before | load after |")
        print("|---|---|---|---|---|---|")
        for run in range(1, args.runs + 1):
            for k, rev in enumerate(args.revs):
                before = load_average()
                wall, cpu = build_wheel(trees[rev], base / f"build{k}", base / f"wheels{k}")
                print(f"| {run} | {rev} | {wall:.0f} | {cpu:.0f} | {before} | {load_average()} |",
                      flush=True)
        if args.one_job:
            print("\n| revision | jobs | CPU, one job [s] | longest file [s] | "
                  "idle 2 cores [s] | 4 cores [s] | 8 cores [s] |")
            print("|---|---|---|---|---|---|---|")
            for k, rev in enumerate(args.revs):
                jobs = one_job_times(base / f"build{k}")
                seconds, output = max(jobs)
                # ninja runs as many jobs as cores + 2
                walls = [idle_wall(jobs, c, c + 2) for c in (2, 4, 8)]
                print(f"| {rev} | {len(jobs)} | {sum(s for s, _ in jobs):.0f} | "
                      f"{seconds:.0f} ({Path(output).name.removesuffix('.o')}) | "
                      + " | ".join(f"{w:.0f}" for w in walls) + " |", flush=True)


if __name__ == "__main__":
    main()
