"""Ctrl-C stops a long run, run_for, replay, replay_commands or ``tarsk conformance`` at a step
boundary.

Each case runs in a child process that is sent SIGINT once the long call has
started. The child checks that what the interrupted simulation holds is
exactly the steps it completed: its hash is that of an uninterrupted run of
that many steps.
"""

from __future__ import annotations

import signal
import subprocess
import sys
import textwrap
import time

import pytest

SETUP = """
import sys
import numpy as np
import tarsk
from tarsk import _native

def simulation():
    sim = tarsk.make_conformance_run()
    spec = tarsk.AgentSpec()
    spec.name = "second"
    spec.initial_state.vel_body.x = 2.0
    spec.policy = tarsk.step_steer()
    sim.add_agent(spec)
    return sim

sim = simulation()
"""

# Per case: the inputs it needs, the long call, and the reference run of
# the steps the interrupted call completed.
LOG = "log = [tarsk.DriveInput(0.01, 1.0)] * 6_000_000"
COMMANDS = "commands = np.tile([0.01, 1.0], (3_000_000, 2, 1))"
CASES = {
    "run": ("", "sim.run(10**12)", "ref = simulation(); ref.run(sim.step_count)"),
    "run_for": ("", "sim.run_for(1e9)", "ref = simulation(); ref.run(sim.step_count)"),
    "replay": (
        LOG,
        "sim.replay(log)",
        "ref = simulation(); ref.replay(log[:2 * sim.step_count])",
    ),
    "replay_commands": (
        COMMANDS,
        "_native.replay_commands(sim, commands)",
        "ref = simulation(); _native.replay_commands(ref, commands[:sim.step_count])",
    ),
}


def child_script(inputs: str, call: str, reference: str) -> str:
    return SETUP + textwrap.dedent(f"""
        {inputs}
        print("ready", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            {reference}
            same = (ref.step_count, ref.trajectory_hash(), ref.agent_trajectory_hash(1)) == (
                sim.step_count, sim.trajectory_hash(), sim.agent_trajectory_hash(1))
            print("interrupted", sim.step_count, same, flush=True)
        else:
            print("ran to the end", flush=True)
    """)


def interrupt(args: list[str]) -> subprocess.CompletedProcess[str]:
    child = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    assert child.stdout is not None
    assert child.stdout.readline() == "ready\n"
    # Well inside the long call: it runs for minutes to years.
    time.sleep(0.5)
    child.send_signal(signal.SIGINT)
    try:
        out, err = child.communicate(timeout=60)
    except subprocess.TimeoutExpired:
        child.kill()
        child.communicate()
        pytest.fail("the child ignored SIGINT")
    return subprocess.CompletedProcess(args, child.returncode, out, err)


@pytest.mark.parametrize("case", CASES)
def test_a_long_call_stops_with_the_steps_it_completed(case: str) -> None:
    inputs, call, reference = CASES[case]
    result = interrupt([sys.executable, "-c", child_script(inputs, call, reference)])
    assert (result.returncode, result.stderr) == (0, "")
    word, steps, same = result.stdout.split()
    assert word == "interrupted"
    # Stopped inside the call, not by Python once it had returned: the
    # replays have 3_000_000 steps, the runs far more.
    assert 0 < int(steps) < 3_000_000
    assert same == "True"


def test_conformance_command_is_interrupted() -> None:
    # The command line's own entry point, once imported (an interrupt during
    # the import is the interpreter's business).
    script = ("import sys\nfrom tarsk._cli import main\nprint('ready', flush=True)\n"
              "sys.exit(main(['conformance', '--duration', '1e12']))\n")
    result = interrupt([sys.executable, "-c", script])
    assert (result.returncode, result.stdout, result.stderr) == (130, "", "tarsk: interrupted\n")
