#!/usr/bin/env python3
"""A pure-pursuit controller in Python, speaking the tarsk controller protocol.

It drives the track named in the hello: it steers towards the centre-line
point one look-ahead distance ahead of the car's progress (the classic
pure-pursuit law, steer = atan(2 L sin(alpha) / d) for wheelbase L, the
bearing alpha of the target in the car's frame and its distance d) and
holds a speed limited by the curvature ahead (v = sqrt(a_lat / |kappa|)).

Run by the harness, e.g. in a run file:
``policy = { process = ["{python}", "pure_pursuit.py"] }``. Arguments (all
optional): lookahead [m], v_max [m/s], a_lat [m/s^2]. ``PurePursuit`` is
also usable in the harness's own process (``tarsk.controller.CallablePolicy``).
"""

from __future__ import annotations

import math
import sys

from tarsk.controller import Step, serve


class PurePursuit:
    """The controller: ``(steer [rad], accel [m/s^2])`` for each step message."""

    def __init__(self, lookahead: float = 2.0, v_max: float = 5.0, a_lat: float = 4.0,
                 speed_gain: float = 3.0) -> None:
        self.lookahead = lookahead
        self.v_max = v_max
        self.a_lat = a_lat
        self.speed_gain = speed_gain
        self.hint = -1

    def __call__(self, step: Step) -> tuple[float, float]:
        assert step.hello is not None
        track = step.hello.track
        if track is None:
            raise SystemExit("pure_pursuit: the hello names no track to drive")
        params = step.hello.params
        wheelbase = params["chassis.lf"] + params["chassis.lr"]
        x, y, yaw, vx = (float(step.values[i]) for i in (0, 1, 3, 6))
        p = track.project(x, y, yaw, self.hint)
        self.hint = p.segment
        tx, ty, _ = track.pose_at(p.s + self.lookahead)
        dx, dy = tx - x, ty - y
        alpha = math.atan2(dy, dx) - yaw
        steer = math.atan2(2.0 * wheelbase * math.sin(alpha), math.hypot(dx, dy))
        kappa = max(abs(track.curvature_at(p.s + d)) for d in (0.0, 1.0, 2.0, 3.0))
        v_target = min(self.v_max, math.sqrt(self.a_lat / max(kappa, 1e-6)))
        return steer, self.speed_gain * (v_target - vx)


def main() -> None:
    values = [float(a) for a in sys.argv[1:4]]
    goodbye = serve(PurePursuit(*values))
    if goodbye is not None:
        print(f"pure_pursuit: goodbye after {goodbye.laps} laps", file=sys.stderr)


if __name__ == "__main__":
    main()
