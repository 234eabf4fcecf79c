"""Simulation from Python: configuration, agents, views, stepping, replay and errors."""

from __future__ import annotations

import gc
import math
import sys
import threading
import weakref
from typing import Any, Callable

import pytest

import tarsk
from conftest import assert_kept_alive, assert_released, state_bits

EMPTY_HASH = "cbf29ce484222325"
OUT_OF_RANGE = "tarsk_sim: agent index out of range"


def moving_agent(**fields: Any) -> tarsk.AgentSpec:
    spec = tarsk.AgentSpec()
    spec.initial_state.vel_body.x = 5.0
    for name, value in fields.items():
        setattr(spec, name, value)
    return spec


def constant(steer: float, accel: float) -> Callable[..., tarsk.DriveInput]:
    return lambda state, time, rng: tarsk.DriveInput(steer, accel)


@pytest.fixture
def sim() -> tarsk.Simulation:
    s = tarsk.Simulation()
    s.add_agent(moving_agent(policy=constant(0.1, 1.0)))
    return s


# --- configuration and construction ------------------------------------------------

def test_defaults() -> None:
    config = tarsk.SimulationConfig()
    assert (config.dt, config.integrator, config.master_seed, config.hash_stride,
            config.schema_version) == (0.001, tarsk.Integrator.RK4, 0, 1, "")
    s = tarsk.Simulation()
    assert (s.dt, s.agent_count, s.step_count, s.time) == (0.001, 0, 0, 0.0)
    assert s.trajectory_hash() == EMPTY_HASH
    assert s.input_logging is False
    assert s.input_log() == []
    spec = tarsk.AgentSpec()
    assert (spec.name, spec.tier, spec.policy) == ("car", tarsk.Tier.L1_Bicycle, None)


@pytest.mark.parametrize(
    ("dt", "stride", "message"),
    [
        pytest.param(0.0, 1, "tarsk_sim: dt must be positive [s]", id="dt-zero"),
        pytest.param(-0.001, 1, "tarsk_sim: dt must be positive [s]", id="dt-negative"),
        pytest.param(math.nan, 1, "tarsk_sim: dt must be positive [s]", id="dt-nan"),
        pytest.param(math.inf, 1, "tarsk_sim: dt must be finite [s]", id="dt-inf"),
        pytest.param(0.001, 0, "tarsk_sim: hash_stride must be at least 1", id="stride-zero"),
        pytest.param(0.0, 0, "tarsk_sim: dt must be positive [s]", id="dt-first"),
    ],
)
def test_configuration_refused(dt: float, stride: int, message: str) -> None:
    config = tarsk.SimulationConfig()
    config.dt = dt
    config.hash_stride = stride
    with pytest.raises(ValueError) as info:
        tarsk.Simulation(config)
    assert str(info.value) == message


def test_configuration_is_copied() -> None:
    config = tarsk.SimulationConfig()
    config.dt = 0.01
    s = tarsk.Simulation(config=config)
    config.dt = 0.5
    assert s.dt == 0.01
    s.advance()
    assert s.time == 0.01


def test_counts_refuse_negative_and_oversized_integers(sim: tarsk.Simulation) -> None:
    config = tarsk.SimulationConfig()
    with pytest.raises(TypeError):
        config.master_seed = -1
    with pytest.raises(TypeError):
        config.hash_stride = 2**64
    config.master_seed = 2**64 - 1
    assert config.master_seed == 2**64 - 1
    with pytest.raises(TypeError):
        sim.run(-1)
    assert sim.step_count == 0


# --- agents --------------------------------------------------------------------

def test_add_agent_returns_indices_and_copies_the_spec() -> None:
    s = tarsk.Simulation()
    spec = moving_agent()
    assert s.add_agent(spec) == 0
    spec.initial_state.vel_body.x = 1.0
    spec.name = "other"
    spec.policy = constant(0.0, 5.0)
    assert s.add_agent(spec=spec) == 1
    assert s.agent_count == 2
    assert s.state(0).vx == 5.0
    assert s.state(1).vx == 1.0
    s.advance()
    # Agent 0 was added with no policy: it drives on zero commands.
    assert s.state(0).vx < 5.0
    assert [a.name for a in s.manifest().agents] == ["car", "other"]


@pytest.mark.parametrize(
    ("field", "value", "message"),
    [
        pytest.param("tier", tarsk.Tier.L3_Extended,
                     "Tier L3_Extended is not implemented yet (CORE-16, P4).", id="L3"),
        pytest.param("tier", tarsk.Tier(9), "Unknown tier.", id="unknown-tier"),
    ],
)
def test_add_agent_refused_leaves_the_simulation_unchanged(sim: tarsk.Simulation, field: str,
                                                           value: Any, message: str) -> None:
    spec = tarsk.AgentSpec()
    setattr(spec, field, value)
    with pytest.raises(ValueError) as info:
        sim.add_agent(spec)
    assert str(info.value) == message
    assert sim.agent_count == 1
    bad_params = tarsk.AgentSpec()
    bad_params.params.v_eps = 0.0
    with pytest.raises(ValueError, match=r"^v_eps must be positive \[m/s\]$"):
        sim.add_agent(bad_params)
    assert sim.agent_count == 1


def test_agent_seeds_follow_the_index() -> None:
    config = tarsk.SimulationConfig()
    config.master_seed = 987654321
    s = tarsk.Simulation(config)
    for _ in range(3):
        s.add_agent(tarsk.AgentSpec())
    assert [a.seed for a in s.manifest().agents] == [
        tarsk.derive_seed(987654321, i) for i in range(3)]
    assert s.rng(2).next_u64() == tarsk.Rng(tarsk.derive_seed(987654321, 2)).next_u64()


INDEXED = [
    pytest.param(lambda s, i: s.state(i), id="state"),
    pytest.param(lambda s, i: s.diagnostics(i), id="diagnostics"),
    pytest.param(lambda s, i: s.model(i), id="model"),
    pytest.param(lambda s, i: s.rng(i), id="rng"),
    pytest.param(lambda s, i: s.agent_trajectory_hash(i), id="agent_trajectory_hash"),
]


@pytest.mark.parametrize("access", INDEXED)
def test_index_checks(sim: tarsk.Simulation, access: Callable[[Any, Any], Any]) -> None:
    access(sim, 0)
    for index in (1, 2**64 - 1):
        with pytest.raises(IndexError) as info:
            access(sim, index)
        assert str(info.value) == OUT_OF_RANGE
    for index in (-1, 2**64):
        with pytest.raises(TypeError):
            access(sim, index)


# --- views of agent records ---------------------------------------------------

VIEW_ACCESSORS = [
    pytest.param(lambda s: s.state(0), id="state"),
    pytest.param(lambda s: s.diagnostics(0), id="diagnostics"),
    pytest.param(lambda s: s.model(0), id="model"),
    pytest.param(lambda s: s.rng(0), id="rng"),
    pytest.param(lambda s: s.state(0).pos, id="state.pos"),
]


@pytest.mark.parametrize("take", VIEW_ACCESSORS)
def test_views_keep_the_simulation_alive(take: Callable[[Any], Any]) -> None:
    def make() -> tarsk.Simulation:
        s = tarsk.Simulation()
        s.add_agent(moving_agent(policy=constant(0.1, 1.0)))
        s.run(3)
        return s

    view, alive = assert_kept_alive(make, take)
    repr(view)
    if isinstance(view, tarsk.Rng):
        view.normal()
    del view
    assert_released(alive)


def test_views_stay_valid_across_add_agent(sim: tarsk.Simulation) -> None:
    state, diagnostics, model, rng = sim.state(0), sim.diagnostics(0), sim.model(0), sim.rng(0)
    pos = state.pos
    for _ in range(64):
        sim.add_agent(moving_agent())
    sim.advance()
    assert state_bits(state) == state_bits(sim.state(0))
    assert pos.x == sim.state(0).pos.x > 0.0
    assert diagnostics.tier == tarsk.Tier.L1_Bicycle
    assert diagnostics.alpha_front == sim.diagnostics(0).alpha_front
    assert repr(model) == "VehicleModel(tier=L1_Bicycle, integrator=rk4)"
    assert rng.next_u64() == tarsk.Rng(tarsk.derive_seed(0, 0)).next_u64()
    state.yaw = 0.5
    assert sim.state(0).yaw == 0.5


def test_views_track_the_live_record(sim: tarsk.Simulation) -> None:
    state, diagnostics = sim.state(0), sim.diagnostics(0)
    assert diagnostics.tier == tarsk.Tier.L0_Kinematic  # nothing stepped yet
    sim.run(5)
    x5 = state.pos.x
    sim.run(5)
    assert state.pos.x > x5 > 0.0
    assert diagnostics.tier == tarsk.Tier.L1_Bicycle
    sim.reset()
    assert state.pos.x == 0.0
    assert diagnostics.tier == tarsk.Tier.L0_Kinematic


def test_state_view_writes_change_the_trajectory() -> None:
    def run(turn: bool) -> tuple[str, float]:
        s = tarsk.Simulation()
        s.add_agent(moving_agent(policy=constant(0.0, 0.0)))
        view = s.state(0)
        s.advance()
        if turn:
            view.yaw = 1.0
        s.run(20)
        return s.trajectory_hash(), view.pos.y

    (plain_hash, plain_y), (turned_hash, turned_y) = run(False), run(True)
    assert plain_hash != turned_hash
    assert plain_y == 0.0 < turned_y


def test_rng_view_draws_advance_the_agent_stream() -> None:
    draws: list[float] = []
    spec = tarsk.AgentSpec()
    spec.policy = lambda state, time, rng: (draws.append(rng.uniform()), tarsk.DriveInput())[1]
    s = tarsk.Simulation()
    s.add_agent(spec)
    between_steps = s.rng(0).uniform()
    s.advance()
    fresh = tarsk.Rng(tarsk.derive_seed(0, 0))
    assert [between_steps, *draws] == [fresh.uniform(), fresh.uniform()]


# --- stepping --------------------------------------------------------------------

@pytest.mark.parametrize(
    ("duration", "steps"),
    [
        pytest.param(0.0025, 3, id="half-rounds-up"),
        pytest.param(0.0014, 1, id="rounds-down"),
        pytest.param(-0.0004, 0, id="tiny-negative"),
        pytest.param(0.0, 0, id="zero"),
        pytest.param(1.0, 1000, id="one-second"),
    ],
)
def test_run_for_rounds_to_whole_steps(duration: float, steps: int) -> None:
    s = tarsk.Simulation()
    s.run_for(duration)
    assert s.step_count == steps


@pytest.mark.parametrize(
    ("duration", "message"),
    [
        pytest.param(-0.0005, "tarsk_sim: duration must not be negative", id="half-step-back"),
        pytest.param(-1.0, "tarsk_sim: duration must not be negative", id="negative"),
        pytest.param(math.nan, None, id="nan"),
        pytest.param(math.inf, None, id="inf"),
    ],
)
def test_run_for_refuses(duration: float, message: str | None) -> None:
    s = tarsk.Simulation()
    with pytest.raises(ValueError) as info:
        s.run_for(duration)
    if message is not None:
        assert str(info.value) == message
    assert str(info.value).startswith("tarsk_sim: ")
    assert s.step_count == 0


def test_time_is_steps_times_dt() -> None:
    s = tarsk.Simulation()
    s.run(1000)
    assert s.time == 1.0
    assert s.step_count == 1000


def test_agent_hash_is_the_hash_of_its_states() -> None:
    config = tarsk.SimulationConfig()
    config.hash_stride = 2
    s = tarsk.Simulation(config)
    s.add_agent(moving_agent(policy=constant(0.1, 1.0)))
    expected = tarsk.TrajectoryHash()
    for step in range(1, 6):
        s.advance()
        if step % 2 == 0:
            expected.update_state(s.state(0))
    assert s.agent_trajectory_hash(0) == expected.hex()
    # The combined hash is FNV-1a over each agent hash's 8 bytes, least significant first.
    reference = tarsk.TrajectoryHash().value()
    for byte in expected.value().to_bytes(8, "little"):
        reference = ((reference ^ byte) * 0x100000001B3) % 2**64
    assert s.trajectory_hash() == f"{reference:016x}"


# --- the policy bridge -------------------------------------------------------------

def test_python_policy_matches_the_native_one() -> None:
    from conftest import mirror_step_steer

    def run(policy: Any) -> tuple[str, list[bytes]]:
        s = tarsk.Simulation()
        for speed in (5.0, 3.0, 7.0):
            spec = tarsk.AgentSpec()
            spec.initial_state.vel_body.x = speed
            spec.policy = policy
            s.add_agent(spec)
        s.run(1500)  # past the steer step at 1 s
        return s.trajectory_hash(), [state_bits(s.state(i)) for i in range(3)]

    spec = tarsk.StepSteerSpec()
    spec.t_step = 0.5
    assert run(tarsk.step_steer(spec)) == run(mirror_step_steer(spec))


def test_policy_receives_a_snapshot_the_time_and_a_stream() -> None:
    seen: list[tuple[Any, ...]] = []

    def policy(state: Any, time: Any, rng: Any) -> tarsk.DriveInput:
        seen.append((type(state), type(time), type(rng), time, state.vx))
        state.vel_body.x = -100.0  # a snapshot: no effect on the agent
        state.pos.y = 9.0
        return tarsk.DriveInput(0.0, 0.0)

    s = tarsk.Simulation()
    s.add_agent(moving_agent(policy=policy))
    s.run(3)
    assert [entry[:3] for entry in seen] == [(tarsk.VehicleState, float, tarsk.Rng)] * 3
    assert [entry[3] for entry in seen] == [0.0, 0.001, 0.002]
    assert all(entry[4] > 4.9 for entry in seen)
    assert s.state(0).pos.y == 0.0


def test_policies_see_start_of_step_states_and_time() -> None:
    s = tarsk.Simulation()
    observed: list[tuple[float, float, float]] = []

    def watcher(state: Any, time: float, rng: Any) -> tarsk.DriveInput:
        observed.append((s.state(1).pos.x, s.time, time))
        return tarsk.DriveInput()

    s.add_agent(moving_agent(policy=watcher))
    s.add_agent(moving_agent(policy=constant(0.0, 2.0)))
    before = []
    for _ in range(3):
        before.append((s.state(1).pos.x, s.time, s.time))
        s.advance()
    assert observed == before


def test_policy_draws_are_the_agent_stream_again_after_reset() -> None:
    config = tarsk.SimulationConfig()
    config.master_seed = 20260801
    s = tarsk.Simulation(config)
    draws: dict[int, list[float]] = {0: [], 1: []}

    def drawing(index: int) -> Callable[..., tarsk.DriveInput]:
        def policy(state: Any, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
            draws[index].append(rng.uniform())
            return tarsk.DriveInput()
        return policy

    s.add_agent(moving_agent(policy=drawing(0)))
    s.add_agent(moving_agent(policy=drawing(1)))
    s.run(5)
    for index in (0, 1):
        fresh = tarsk.Rng(tarsk.derive_seed(20260801, index))
        assert draws[index] == [fresh.uniform() for _ in range(5)]
        assert len(set(draws[index])) == 5
    first = dict(draws)
    draws[0], draws[1] = [], []
    s.reset()
    s.run(5)
    assert draws == first


def test_a_kept_stream_is_the_policy_own() -> None:
    kept: list[tarsk.Rng] = []

    def keeper(state: Any, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
        rng.next_u64()
        kept.append(rng)
        return tarsk.DriveInput()

    s = tarsk.Simulation()
    s.add_agent(moving_agent(policy=keeper))
    s.run(2)
    fresh = tarsk.Rng(tarsk.derive_seed(0, 0))
    fresh.next_u64()
    fresh.next_u64()
    # Draws on a kept object after the call do not reach the agent ...
    kept[0].next_u64()
    kept[1].normal()
    assert s.rng(0).next_u64() == fresh.next_u64()
    # ... and a kept object stays usable after the simulation is gone.
    del s
    gc.collect()
    assert isinstance(kept[0].next_u64(), int)
    assert isinstance(kept[1].uniform(), float)


def test_draws_before_a_raise_persist() -> None:
    def policy(state: Any, time: float, rng: tarsk.Rng) -> tarsk.DriveInput:
        rng.next_u64()
        if time >= 0.002:
            raise KeyError("stop")
        return tarsk.DriveInput()

    s = tarsk.Simulation()
    s.add_agent(moving_agent(policy=policy))
    with pytest.raises(KeyError):
        s.run(10)
    assert s.step_count == 2
    fresh = tarsk.Rng(tarsk.derive_seed(0, 0))
    for _ in range(3):
        fresh.next_u64()
    assert s.rng(0).next_u64() == fresh.next_u64()


@pytest.mark.parametrize("run", [
    pytest.param(lambda s: s.run(10), id="run"),
    pytest.param(lambda s: s.run_for(0.01), id="run_for"),
    pytest.param(lambda s: [s.advance() for _ in range(10)], id="advance"),
])
def test_policy_exception_propagates_and_earlier_steps_stand(run: Callable[[Any], Any]) -> None:
    class Stop(ValueError):
        pass

    def policy(state: Any, time: float, rng: Any) -> tarsk.DriveInput:
        if time >= 0.0035:
            raise Stop("policy gave up")
        return tarsk.DriveInput(0.1, 1.0)

    s = tarsk.Simulation()
    s.set_input_logging(True)
    s.add_agent(moving_agent(policy=policy))
    with pytest.raises(Stop, match="policy gave up"):
        run(s)
    assert s.step_count == 4
    assert len(s.input_log()) == 4
    reference = tarsk.Simulation()
    reference.add_agent(moving_agent(policy=constant(0.1, 1.0)))
    reference.run(4)
    assert s.trajectory_hash() == reference.trajectory_hash()
    assert state_bits(s.state(0)) == state_bits(reference.state(0))


@pytest.mark.parametrize(
    ("result", "message"),
    [
        pytest.param(None, "", id="None"),
        pytest.param(5, "Unable to cast Python instance of type ", id="int"),
        pytest.param((0.1, 1.0), "Unable to cast Python instance of type ", id="tuple"),
        pytest.param(tarsk.Vec3(), "Unable to cast Python instance of type ", id="Vec3"),
    ],
)
def test_policy_must_return_a_drive_input(sim: tarsk.Simulation, result: Any,
                                          message: str) -> None:
    spec = moving_agent(policy=lambda state, time, rng: result)
    s = tarsk.Simulation()
    s.add_agent(spec)
    with pytest.raises(RuntimeError) as info:
        s.advance()
    assert type(info.value) is RuntimeError
    if message:
        assert str(info.value).startswith(message)
    else:
        assert str(info.value) == ""
    assert s.step_count == 0
    assert s.state(0).pos.x == 0.0


def test_policy_may_return_a_drive_input_subclass() -> None:
    class Command(tarsk.DriveInput):
        pass

    s = tarsk.Simulation()
    s.add_agent(moving_agent(policy=lambda state, time, rng: Command(0.0, -3.0)))
    s.advance()
    assert s.state(0).vx < 5.0


REENTRANT = [
    pytest.param("add_agent", lambda s: s.add_agent(tarsk.AgentSpec()), id="add_agent"),
    pytest.param("advance", lambda s: s.advance(), id="advance"),
    pytest.param("run", lambda s: s.run(1), id="run"),
    pytest.param("run_for", lambda s: s.run_for(0.001), id="run_for"),
    pytest.param("reset", lambda s: s.reset(), id="reset"),
    pytest.param("replay", lambda s: s.replay([tarsk.DriveInput()]), id="replay"),
]


@pytest.mark.parametrize(("operation", "call"), REENTRANT)
def test_policy_cannot_mutate_its_own_simulation(operation: str,
                                                 call: Callable[[Any], Any]) -> None:
    s = tarsk.Simulation()
    s.set_input_logging(True)
    caught: list[BaseException] = []

    def meddler(state: Any, time: float, rng: Any) -> tarsk.DriveInput:
        try:
            call(s)
        except RuntimeError as error:
            caught.append(error)
        return tarsk.DriveInput(0.1, 1.0)

    s.add_agent(moving_agent(policy=meddler))
    s.run(3)
    assert len(caught) == 3
    assert str(caught[0]).startswith("tarsk_sim: ")
    assert operation in str(caught[0])
    # Nothing of the refused call happened: the run is the plain run.
    reference = tarsk.Simulation()
    reference.set_input_logging(True)
    reference.add_agent(moving_agent(policy=constant(0.1, 1.0)))
    reference.run(3)
    assert (s.agent_count, s.step_count, s.trajectory_hash(), len(s.input_log())) == (
        1, 3, reference.trajectory_hash(), 3)


@pytest.mark.parametrize(("operation", "call"), REENTRANT)
def test_refused_reentry_propagates_when_not_caught(operation: str,
                                                   call: Callable[[Any], Any]) -> None:
    s = tarsk.Simulation()
    s.add_agent(moving_agent(policy=lambda state, time, rng: (call(s), tarsk.DriveInput())[1]))
    with pytest.raises(RuntimeError, match=rf"^tarsk_sim: {operation}"):
        s.advance()
    assert (s.step_count, s.agent_count) == (0, 1)
    # The simulation is not left marked as mid-step.
    s.reset()
    assert s.step_count == 0


def test_a_call_from_another_thread_during_a_step_is_refused() -> None:
    # The policy lets the interpreter lock go while it waits, so another
    # thread gets into the simulation in the middle of the step.
    s = tarsk.Simulation()
    errors: list[str] = []

    def intruder() -> None:
        try:
            s.advance()
        except RuntimeError as error:
            errors.append(str(error))

    def policy(state: Any, time: float, rng: Any) -> tarsk.DriveInput:
        other = threading.Thread(target=intruder)
        other.start()
        other.join()
        return tarsk.DriveInput(0.1, 1.0)

    s.add_agent(moving_agent(policy=policy))
    s.advance()
    assert errors == ["tarsk_sim: advance called while a step is in progress"]
    assert s.step_count == 1


def test_policy_may_read_its_simulation_during_a_step() -> None:
    s = tarsk.Simulation()
    reads: list[tuple[int, int, str]] = []

    def reader(state: Any, time: float, rng: Any) -> tarsk.DriveInput:
        reads.append((s.agent_count, s.step_count, s.agent_trajectory_hash(0)))
        s.manifest()
        return tarsk.DriveInput()

    s.add_agent(moving_agent(policy=reader))
    s.run(2)
    assert [r[:2] for r in reads] == [(1, 0), (1, 1)]
    assert reads[0][2] == EMPTY_HASH


# --- the policy attribute ----------------------------------------------------------

def test_policy_attribute() -> None:
    spec = tarsk.AgentSpec()
    assert spec.policy is None
    spec.policy = constant(0.0, 1.0)
    read = spec.policy
    assert callable(read)
    result = read(tarsk.VehicleState(), 0.0, tarsk.Rng())
    assert (result.steer_cmd, result.accel_cmd) == (0.0, 1.0)
    spec.policy = None
    assert spec.policy is None
    for bad in (5, "policy", tarsk.DriveInput()):
        with pytest.raises(TypeError):
            spec.policy = bad
    assert spec.policy is None


def test_policy_read_back_runs_the_held_python_policy() -> None:
    spec = tarsk.AgentSpec()
    spec.policy = lambda state, time, rng: tarsk.DriveInput(rng.uniform(), time)
    wrapper = spec.policy
    stream = tarsk.Rng(3)
    u = wrapper(tarsk.VehicleState(), 0.25, stream)
    assert (u.steer_cmd, u.accel_cmd) == (tarsk.Rng(3).uniform(), 0.25)
    # The draw advanced the stream that was passed in.
    reference = tarsk.Rng(3)
    reference.uniform()
    assert stream.next_u64() == reference.next_u64()
    # Assigning the read-back wrapper keeps the behaviour.
    other = moving_agent()
    other.policy = wrapper
    s = tarsk.Simulation()
    s.add_agent(other)
    s.advance()
    assert s.state(0).steer != 0.0


def test_native_policy_called_from_python_and_assigned() -> None:
    spec = tarsk.StepSteerSpec()
    policy = tarsk.step_steer(spec=spec)
    state = tarsk.VehicleState()
    state.vel_body.x = 4.0
    stream = tarsk.Rng(1)
    before = policy(state, 0.999999, stream)
    at = policy(state=state, time=1.0, rng=stream)
    assert (before.steer_cmd, before.accel_cmd) == (0.0, 4.0)
    assert (at.steer_cmd, at.accel_cmd) == (0.1, tarsk.hold_speed(state, 5.0, 4.0))
    assert stream.next_u64() == tarsk.Rng(1).next_u64()  # step-steer never draws
    spec.steer = 0.3  # the policy holds its own copy
    assert policy(state, 2.0, stream).steer_cmd == 0.1

    agent = tarsk.AgentSpec()
    agent.name = "conformance"
    agent.initial_state.vel_body.x = 5.0
    agent.policy = policy
    assert callable(agent.policy)
    config = tarsk.SimulationConfig()
    config.master_seed = 20260801
    s = tarsk.Simulation(config)
    s.add_agent(agent)
    s.run(1200)
    reference = tarsk.make_conformance_run()
    reference.run(1200)
    assert s.trajectory_hash() == reference.trajectory_hash()
    assert s.manifest().configuration_digest() == reference.manifest().configuration_digest()


def test_a_wrapped_native_policy_is_stored_as_the_native_policy() -> None:
    # The bridge recognises its own callables and stores the native policy
    # they hold: the agent spec keeps no reference to the Python object, where
    # a Python callable is held (and called through the interpreter).
    native = tarsk.step_steer()
    python_policy = constant(0.0, 1.0)
    spec = tarsk.AgentSpec()
    before = sys.getrefcount(native), sys.getrefcount(python_policy)
    spec.policy = native
    assert sys.getrefcount(native) == before[0]
    spec.policy = python_policy
    assert sys.getrefcount(python_policy) == before[1] + 1


def test_reassigning_the_spec_policy_does_not_change_an_added_agent() -> None:
    spec = moving_agent(policy=constant(0.0, 3.0))
    s = tarsk.Simulation()
    s.add_agent(spec)
    spec.policy = constant(0.0, -3.0)
    s.advance()
    assert s.state(0).vx > 5.0


def test_policy_lives_as_long_as_its_holders() -> None:
    class Policy:
        def __call__(self, state: Any, time: float, rng: Any) -> tarsk.DriveInput:
            return tarsk.DriveInput()

    policy = Policy()
    alive = weakref.ref(policy)
    spec = tarsk.AgentSpec()
    spec.policy = policy
    s = tarsk.Simulation()
    s.add_agent(spec)
    del policy, spec
    gc.collect()
    assert alive() is not None
    s.advance()
    del s
    gc.collect()
    assert alive() is None


# --- logging and replay -----------------------------------------------------------

def logged_run(steps: int = 300) -> tarsk.Simulation:
    s = tarsk.Simulation()
    s.set_input_logging(True)
    spec = tarsk.StepSteerSpec()
    spec.t_step = 0.1
    s.add_agent(moving_agent(policy=tarsk.step_steer(spec)))
    s.add_agent(moving_agent(policy=lambda st, t, rng: tarsk.DriveInput(rng.uniform(-0.2, 0.2),
                                                                          rng.normal())))
    s.run(steps)
    return s


def test_input_log_is_flat_and_step_major() -> None:
    s = logged_run(3)
    assert s.input_logging is True
    log = s.input_log()
    assert len(log) == 6
    assert all(type(u) is tarsk.DriveInput for u in log)
    assert [u.accel_cmd == 0.0 for u in log[0::2]] == [True, False, False]  # agent 0 at 5 m/s
    log[0].steer_cmd = 9.0  # copies
    assert s.input_log()[0].steer_cmd == 0.0


def test_replay_reproduces_the_run() -> None:
    s = logged_run()
    hashes = (s.trajectory_hash(), s.agent_trajectory_hash(0), s.agent_trajectory_hash(1))
    states = [state_bits(s.state(i)) for i in range(2)]
    s.replay(s.input_log())
    assert (s.trajectory_hash(), s.agent_trajectory_hash(0), s.agent_trajectory_hash(1)) == hashes
    assert [state_bits(s.state(i)) for i in range(2)] == states
    assert s.step_count == 300
    assert s.input_log() == []
    assert s.input_logging is True


def test_replay_takes_any_sequence_of_drive_inputs() -> None:
    s = logged_run(10)
    expected = s.trajectory_hash()
    s.replay(tuple(s.input_log()))
    assert s.trajectory_hash() == expected
    s.replay(log=[])
    assert (s.step_count, s.agent_trajectory_hash(0), s.agent_trajectory_hash(1)) == (
        0, EMPTY_HASH, EMPTY_HASH)


@pytest.mark.parametrize(
    "bad",
    [
        pytest.param(lambda log: log[:-1] + [tarsk.Vec3()], id="Vec3"),
        pytest.param(lambda log: [None] + log[1:], id="None"),
        pytest.param(lambda log: log[:-1] + [(0.0, 0.0)], id="tuple"),
        pytest.param(lambda log: "ab" * (len(log) // 2), id="str"),
        pytest.param(lambda log: 5, id="int"),
    ],
)
def test_replay_refuses_a_bad_log_before_anything_changes(bad: Callable[[Any], Any]) -> None:
    s = logged_run(10)
    before = (s.step_count, s.trajectory_hash(), len(s.input_log()), state_bits(s.state(1)))
    with pytest.raises(TypeError):
        s.replay(bad(s.input_log()))
    assert (s.step_count, s.trajectory_hash(), len(s.input_log()),
            state_bits(s.state(1))) == before


def test_replay_refuses_a_log_of_another_scenario() -> None:
    s = logged_run(10)
    before = (s.step_count, s.trajectory_hash(), len(s.input_log()))
    with pytest.raises(ValueError) as info:
        s.replay(s.input_log()[:-1])
    assert str(info.value) == (
        "tarsk_sim: input log length is not a multiple of the agent count; it was recorded "
        "from a different scenario")
    assert (s.step_count, s.trajectory_hash(), len(s.input_log())) == before


def test_replay_without_agents_does_nothing() -> None:
    s = tarsk.Simulation()
    s.run(2)
    s.replay([tarsk.DriveInput()] * 3)
    assert s.step_count == 2


def test_logging_switch() -> None:
    s = tarsk.Simulation()
    s.add_agent(tarsk.AgentSpec())
    s.advance()
    s.set_input_logging(enabled=True)
    s.run(2)
    s.set_input_logging(False)
    s.advance()
    assert len(s.input_log()) == 2
    with pytest.raises(AttributeError):
        s.input_logging = True  # type: ignore[misc]


@pytest.mark.parametrize("attr", ["agent_count", "time", "step_count", "dt", "input_logging"])
def test_simulation_properties_are_read_only(sim: tarsk.Simulation, attr: str) -> None:
    with pytest.raises(AttributeError):
        setattr(sim, attr, getattr(sim, attr))
