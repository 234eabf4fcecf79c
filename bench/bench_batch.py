"""Batch runs: wall time of 200 jobs of a 5 s L1 run, serial against process and Ray.

    python bench/bench_batch.py [--jobs 200] [--workers 2] [--ray]

Prints the wall time per backend, its ratio to the serial backend's (the
target for the process backend on 2 workers is at most 0.6) and the
overhead per job: (backend wall time x workers - serial wall time) / jobs,
the time a job costs beyond its own work. The backends run one after the
other in one process, so they see the same machine.
"""

from __future__ import annotations

import argparse
import time

from tarsk.batch import Job, run_many

RUN = {
    "run": {"format": 1, "name": "bench", "duration": 5.0},
    "simulation": {"dt": 0.001, "master_seed": 1},
    "agents": [{
        "name": "car", "car": "default", "tier": "L1", "initial_state": {"vx": 5.0},
        "policy": {"manoeuvre": "step_steer", "target_speed": 5.0, "steer": 0.1,
                   "t_step": 1.0, "speed_gain": 4.0},
    }],
}


def timed(jobs: list[Job], backend: str, workers: int) -> float:
    start = time.perf_counter()
    table = run_many(jobs, backend=backend, workers=workers, progress=False)
    wall = time.perf_counter() - start
    assert table["error"].isna().all(), table["error"].dropna().tolist()[:1]
    return wall


def main() -> None:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--jobs", type=int, default=200)
    ap.add_argument("--workers", type=int, default=2)
    ap.add_argument("--ray", action="store_true", help="also time a local Ray")
    args = ap.parse_args()
    jobs = [Job(RUN, seed=s) for s in range(args.jobs)]
    serial = timed(jobs, "serial", 1)
    rows = [("serial", 1, serial)]
    rows.append(("process", args.workers, timed(jobs, "process", args.workers)))
    if args.ray:
        import ray

        ray.init(num_cpus=args.workers, include_dashboard=False, logging_level="ERROR",
                 log_to_driver=False, _node_ip_address="127.0.0.1")
        timed(jobs[:4], "ray", args.workers)  # workers start once, outside the timing
        rows.append(("ray", args.workers, timed(jobs, "ray", args.workers)))
        ray.shutdown()
    print(f"{args.jobs} jobs of a 5 s L1 run")
    print(f"{'backend':8} {'workers':>7} {'wall [s]':>9} {'x serial':>9} {'overhead/job [ms]':>18}")
    for name, workers, wall in rows:
        overhead = (wall * workers - serial) / args.jobs * 1e3
        print(f"{name:8} {workers:7d} {wall:9.3f} {wall / serial:9.2f} {overhead:18.2f}")


if __name__ == "__main__":
    main()
