#!/usr/bin/env python3
"""The cost of recording: a 10 000-step L2 run with and without a Recorder, in one run.

The conformance scenario at L2 (native step-steer policy, so no Python call
per step on either side) is run for 10 000 steps, alternately without and
with a ``tarsk.Recorder(sim, every=1)`` attached; the recorder's buffers are
not reserved in advance, so their growth is part of the cost. Each figure
is the best of --repeat runs of the thread's CPU time (user and system, so
the page faults of the recorder's memory count, but time spent waiting for
a processor on a shared machine does not), the two measured interleaved so
that the machine's state affects both alike. Target: the ratio at most 1.10.

Usage: python bench/bench_recording.py [--repeat N] [--steps N]
"""

from __future__ import annotations

import argparse
import time

import tarsk

TARGET = 1.10


def one_run(steps: int, record: bool) -> float:
    spec = tarsk.ConformanceSpec()
    spec.tier = tarsk.Tier.L2_DoubleTrack
    sim = tarsk.make_conformance_run(spec)
    rec = tarsk.Recorder(sim) if record else None
    start = time.thread_time()
    sim.run(steps)
    elapsed = time.thread_time() - start
    if rec is not None:
        assert rec.rows(0) == steps
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=25)
    parser.add_argument("--steps", type=int, default=10_000)
    args = parser.parse_args()

    plain = recorded = float("inf")
    for _ in range(args.repeat):
        plain = min(plain, one_run(args.steps, record=False))
        recorded = min(recorded, one_run(args.steps, record=True))
    ratio = recorded / plain
    per_step = 1e6 / args.steps
    print(f"L2 conformance scenario, {args.steps} steps, best of {args.repeat}")
    print(f"  without recorder  {plain * 1e3:8.3f} ms  ({plain * per_step:.3f} us/step)")
    print(f"  with recorder     {recorded * 1e3:8.3f} ms  ({recorded * per_step:.3f} us/step)")
    print(f"  ratio             {ratio:8.3f}   (target at most {TARGET:.2f})")
    print(f"  memory            {tarsk.recording.BYTES_PER_ROW} bytes per recorded step and agent")
    return 0 if ratio <= TARGET else 1


if __name__ == "__main__":
    raise SystemExit(main())
