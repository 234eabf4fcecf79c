"""The conformance scenario, its published hashes and the manoeuvres behind it."""

from __future__ import annotations

import re
from pathlib import Path

import pytest

import tarsk
from golden import LIBC_TABLE, PORTABLE_TABLE, PUBLISHED, published_hash, read_conformance_table

TIERS = [tarsk.Tier.L0_Kinematic, tarsk.Tier.L1_Bicycle, tarsk.Tier.L2_DoubleTrack]
INTEGRATORS = [tarsk.Integrator.RK4, tarsk.Integrator.SemiImplicitEuler]
INTEGRATOR_NAMES = {tarsk.Integrator.RK4: "rk4",
                    tarsk.Integrator.SemiImplicitEuler: "semi_implicit_euler"}
CANONICAL = published_hash("L1_Bicycle", "rk4")


def test_default_scenario_is_built_but_not_run() -> None:
    s = tarsk.make_conformance_run()
    assert (s.agent_count, s.step_count, s.dt) == (1, 0, 0.001)
    m = s.manifest()
    assert (m.agents[0].name, m.agents[0].tier, m.master_seed, m.integrator) == (
        "conformance", "L1_Bicycle", 20260801, "rk4")
    assert s.state(0).vx == 5.0
    assert s.input_logging is False


def test_published_reference_hash() -> None:
    s = tarsk.make_conformance_run()
    s.run_for(tarsk.ConformanceSpec().duration)
    assert (s.step_count, s.trajectory_hash()) == (5000, CANONICAL)


def test_the_table_covers_every_tier_and_integrator() -> None:
    assert set(PUBLISHED) == {(t.name, INTEGRATOR_NAMES[i]) for t in TIERS for i in INTEGRATORS}


@pytest.mark.parametrize("integrator", INTEGRATORS, ids=lambda i: INTEGRATOR_NAMES[i])
@pytest.mark.parametrize("tier", TIERS, ids=lambda t: t.name)
def test_published_hashes(tier: tarsk.Tier, integrator: tarsk.Integrator) -> None:
    steps, published = PUBLISHED[(tier.name, INTEGRATOR_NAMES[integrator])]
    spec = tarsk.ConformanceSpec()
    spec.tier = tier
    spec.integrator = integrator
    s = tarsk.make_conformance_run(spec=spec)
    s.run_for(spec.duration)
    assert s.step_count == steps
    assert s.trajectory_hash() == published
    assert s.manifest().trajectory_hash == published


@pytest.mark.parametrize(("heading", "table"), [
    pytest.param("## Published conformance hashes", LIBC_TABLE, id="libc"),
    pytest.param("## Same bits on every machine", PORTABLE_TABLE, id="portable"),
])
def test_readme_states_the_published_table(heading: str, table: Path) -> None:
    readme = (Path(__file__).resolve().parents[2] / "README.md").read_text(encoding="utf-8")
    assert heading in readme
    section = readme.split(heading, 1)[1].split("\n## ", 1)[0]
    rows = re.findall(r"^\| `(L\d_\w+)`[^|]* \| ([0-9a-f]{16}) \| ([0-9a-f]{16}) \|$", section,
                      flags=re.MULTILINE)
    stated: dict[tuple[str, str], str] = {}
    for tier, rk4, semi in rows:
        stated[(tier, "rk4")] = rk4
        stated[(tier, "semi_implicit_euler")] = semi
    assert stated == {key: digest for key, (_, digest) in read_conformance_table(table).items()}


def test_replay_of_the_scenario_reproduces_the_reference() -> None:
    s = tarsk.make_conformance_run()
    s.set_input_logging(True)
    s.run_for(5.0)
    s.replay(s.input_log())
    assert (s.step_count, s.trajectory_hash()) == (5000, CANONICAL)


def test_spec_defaults() -> None:
    spec = tarsk.ConformanceSpec()
    assert (spec.tier, spec.integrator, spec.dt, spec.duration, spec.initial_speed,
            spec.seed) == (tarsk.Tier.L1_Bicycle, tarsk.Integrator.RK4, 0.001, 5.0, 5.0,
                           20260801)
    steer = tarsk.StepSteerSpec()
    assert (steer.target_speed, steer.steer, steer.t_step, steer.speed_gain) == (
        5.0, 0.1, 1.0, 4.0)


@pytest.mark.parametrize(
    ("field", "value", "error"),
    [
        pytest.param("tier", tarsk.Tier.L3_Extended,
                     "Tier L3_Extended is not implemented yet (CORE-16, P4).", id="L3"),
        pytest.param("dt", 0.0, "tarsk_sim: dt must be positive [s]", id="dt"),
    ],
)
def test_scenario_refusals(field: str, value: object, error: str) -> None:
    spec = tarsk.ConformanceSpec()
    setattr(spec, field, value)
    with pytest.raises(ValueError) as info:
        tarsk.make_conformance_run(spec)
    assert str(info.value) == error


def test_scenario_reads_its_spec() -> None:
    spec = tarsk.ConformanceSpec()
    spec.initial_speed = 2.0
    spec.seed = 5
    spec.dt = 0.002
    spec.duration = 99.0  # carried for the caller, not read
    s = tarsk.make_conformance_run(spec)
    assert (s.state(0).vx, s.dt, s.manifest().master_seed, s.step_count) == (2.0, 0.002, 5, 0)


@pytest.mark.parametrize(
    ("vx", "target", "gain", "expected"),
    [
        pytest.param(5.0, 5.0, 4.0, 0.0, id="at-target"),
        pytest.param(4.0, 5.0, 4.0, 4.0, id="below"),
        pytest.param(-1.0, 5.0, 4.0, 24.0, id="backwards"),
        pytest.param(6.0, 5.0, 0.5, -0.5, id="above"),
    ],
)
def test_hold_speed(vx: float, target: float, gain: float, expected: float) -> None:
    state = tarsk.VehicleState()
    state.vel_body = tarsk.Vec3(vx, 3.0, 0.0)  # lateral velocity plays no part
    assert tarsk.hold_speed(state, target, gain) == expected
    if gain == 4.0:
        assert tarsk.hold_speed(state=state, target=target) == expected
