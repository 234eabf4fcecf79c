"""The names run files, environments and command lines give tiers and integrators."""

from __future__ import annotations

from ._tarsk import Integrator, Tier

#: Each name a tier goes by (the short ``L0``, ``L1``, ``L2`` and the member
#: name) to its member name: plain strings, for records that must pickle.
TIER_NAMES: dict[str, str] = {
    "L0": "L0_Kinematic",
    "L1": "L1_Bicycle",
    "L2": "L2_DoubleTrack",
    "L0_Kinematic": "L0_Kinematic",
    "L1_Bicycle": "L1_Bicycle",
    "L2_DoubleTrack": "L2_DoubleTrack",
}
#: The tier each name in ``TIER_NAMES`` names.
TIERS: dict[str, Tier] = {name: getattr(Tier, member) for name, member in TIER_NAMES.items()}
#: The integrators by name.
INTEGRATORS: dict[str, Integrator] = {
    "rk4": Integrator.RK4,
    "semi_implicit_euler": Integrator.SemiImplicitEuler,
}
