"""Checked by mypy, never run: each marked line must be reported."""

from __future__ import annotations

import tarsk

model = tarsk.VehicleModel.create(1, tarsk.VehicleParams())  # E: tier
tarsk.VehicleState().pos = (1.0, 2.0, 3.0)  # E: tuple for a record
tarsk.VehicleState().yaw_rate = 1.0  # E: read-only
tarsk.Simulation().replay([tarsk.Vec3()])  # E: log of another type
tarsk.AgentSpec().policy = lambda state, time: tarsk.DriveInput()  # E: policy arity
tarsk.friction_ellipse(1.0, 2.0, 3.0)  # E: missing argument
tarsk.Rng().uniform(1.0)  # E: no such overload
tarsk.save_car(tarsk.VehicleParams(), "/tmp/car")  # E: a car needs a name
tarsk.load_car(3)  # E: a path or a preset name
