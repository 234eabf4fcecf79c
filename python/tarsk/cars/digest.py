"""The params digest of a parameter set, as a run manifest shows it."""

from __future__ import annotations

from .._tarsk import AgentSpec, Simulation, VehicleParams


def params_digest(params: VehicleParams) -> str:
    """The 16-hex-digit digest a run manifest records for an agent with ``params``.

    Raises ValueError when ``validate`` refuses the set (a simulation takes no
    such agent).
    """
    spec = AgentSpec()
    spec.params = params
    sim = Simulation()
    sim.add_agent(spec)
    return sim.manifest().agents[0].params_digest
