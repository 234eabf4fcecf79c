"""Run manifests from Python: fields, views, JSON text and writing."""

from __future__ import annotations

import json
import os
import platform
import re
import stat
import subprocess
import sys
from pathlib import Path
from typing import Any, Callable

import pytest

import tarsk
from conftest import assert_kept_alive, assert_released

HEX16 = re.compile(r"^[0-9a-f]{16}$")


@pytest.fixture
def run() -> tarsk.Simulation:
    config = tarsk.SimulationConfig()
    config.master_seed = 77
    config.schema_version = "s-1"
    config.integrator = tarsk.Integrator.SemiImplicitEuler
    s = tarsk.Simulation(config)
    for name, tier in (("red", tarsk.Tier.L0_Kinematic), ("blue", tarsk.Tier.L2_DoubleTrack)):
        spec = tarsk.AgentSpec()
        spec.name = name
        spec.tier = tier
        spec.initial_state.vel_body.x = 3.0
        spec.policy = tarsk.step_steer()
        s.add_agent(spec)
    s.run(3)
    return s


def test_manifest_fields(run: tarsk.Simulation) -> None:
    m = run.manifest()
    assert type(m) is tarsk.RunManifest
    assert (m.tarsk_core_version, m.schema_version, m.dt, m.steps, m.integrator,
            m.master_seed) == (tarsk.__version__, "s-1", 0.001, 3, "semi_implicit_euler", 77)
    agents = m.agents
    assert [type(a) for a in agents] == [tarsk.AgentManifest] * 2
    assert [(a.name, a.tier, a.seed) for a in agents] == [
        ("red", "L0_Kinematic", tarsk.derive_seed(77, 0)),
        ("blue", "L2_DoubleTrack", tarsk.derive_seed(77, 1)),
    ]
    # Both agents use the default parameter set.
    assert agents[0].params_digest == agents[1].params_digest
    assert HEX16.match(agents[0].params_digest)
    assert m.trajectory_hash == run.trajectory_hash()
    assert m.agent_trajectory_hashes == [run.agent_trajectory_hash(0),
                                         run.agent_trajectory_hash(1)]
    assert HEX16.match(m.configuration_digest())
    assert re.match(r"^[0-9a-f]{40}$|^unknown$", m.git_sha)
    assert "-ffp-contract=off" in m.cxx_flags
    for field in ("compiler_id", "compiler_version", "build_type", "system_name",
                  "system_processor"):
        assert getattr(m, field) != "", field


@pytest.mark.skipif(platform.libc_ver()[0] != "glibc", reason="GNU C library only")
def test_manifest_names_the_c_library(run: tarsk.Simulation) -> None:
    m = run.manifest()
    assert (m.libc_id, m.libc_version) == ("glibc", platform.libc_ver()[1])


def test_manifest_is_an_independent_snapshot(run: tarsk.Simulation) -> None:
    m = run.manifest()
    run.run(5)
    assert m.steps == 3
    assert m.trajectory_hash != run.trajectory_hash()
    later = run.manifest()
    assert later.configuration_digest() == m.configuration_digest()


def test_manifest_outlives_its_simulation() -> None:
    s = tarsk.make_conformance_run()
    s.run(2)
    m = s.manifest()
    del s
    assert (m.steps, m.agents[0].name) == (2, "conformance")


def test_lists_are_new_on_every_read(run: tarsk.Simulation) -> None:
    m = run.manifest()
    assert m.agents is not m.agents
    hashes = m.agent_trajectory_hashes
    hashes.append("x")
    assert len(m.agent_trajectory_hashes) == 2


def test_agent_views_keep_the_manifest_alive(run: tarsk.Simulation) -> None:
    agent, alive = assert_kept_alive(run.manifest, lambda m: m.agents[1])
    assert agent.name == "blue"
    del agent
    assert_released(alive)


def test_parameter_changes_change_the_digests() -> None:
    def manifest(mutate: Callable[[tarsk.VehicleParams], None]) -> tarsk.RunManifest:
        s = tarsk.Simulation()
        spec = tarsk.AgentSpec()
        mutate(spec.params)
        s.add_agent(spec)
        return s.manifest()

    base = manifest(lambda p: None)
    changed = manifest(lambda p: setattr(p.tyre_rear, "curvature_e", 0.4))
    signed_zero = manifest(lambda p: setattr(p, "lsd_preload", -0.0))
    assert changed.agents[0].params_digest != base.agents[0].params_digest
    assert changed.configuration_digest() != base.configuration_digest()
    assert signed_zero.agents[0].params_digest == base.agents[0].params_digest


def test_json_text(run: tarsk.Simulation) -> None:
    m = run.manifest()
    text = m.to_json()
    assert text.endswith("}\n")
    data = json.loads(text)
    assert list(data) == ["tarsk_core_version", "schema_version", "configuration_digest",
                          "run", "agents", "build", "maths", "determinism", "trajectory_hash"]
    assert data["configuration_digest"] == m.configuration_digest()
    assert data["run"] == {"dt": 0.001, "steps": 3, "duration": 0.0030000000000000001,
                           "integrator": "semi_implicit_euler", "master_seed": 77,
                           "ground_truth_enabled": True}
    assert [a["trajectory_hash"] for a in data["agents"]] == m.agent_trajectory_hashes
    assert data["build"]["libc_id"] == m.libc_id
    assert data["maths"] == {"mode": m.maths_mode, "cpu_features": m.cpu_features}
    assert '"duration": 0.0030000000000000001,' in text
    assert text == run.manifest().to_json()


def test_write(run: tarsk.Simulation, tmp_path: Path) -> None:
    m = run.manifest()
    target = tmp_path / "manifest.json"
    target.write_text("old and longer content " * 100)
    assert m.write(str(target)) is True
    assert target.read_text() == m.to_json()
    assert m.write(path=str(tmp_path / "missing" / "manifest.json")) is False
    assert not (tmp_path / "missing").exists()
    assert m.write(str(tmp_path)) is False  # a directory


def test_write_refuses_a_path_with_a_nul(run: tarsk.Simulation, tmp_path: Path) -> None:
    # The system would see only the part before the NUL, another file.
    assert run.manifest().write(str(tmp_path / "run.json") + "\0.bak") is False
    assert list(tmp_path.iterdir()) == []


def test_write_to_dev_null_leaves_the_device(run: tarsk.Simulation) -> None:
    assert run.manifest().write("/dev/null") is True
    assert stat.S_ISCHR(os.stat("/dev/null").st_mode)


@pytest.mark.parametrize(
    ("name", "schema", "written_name", "written_schema"),
    [
        pytest.param(b"caf\xc3\xa9", b"s-1", "café", "s-1", id="utf8-bytes"),
        pytest.param(b"car\xff", b"s\xc3", "car\u00ff", "s\u00c3", id="stray-bytes"),
        pytest.param(b"\xed\xa0\x80", b"\xc0\xaf", "\u00ed\u00a0\u0080", "\u00c0\u00af",
                     id="surrogate-and-overlong"),
    ],
)
def test_names_given_as_bytes_give_valid_json(name: bytes, schema: bytes, written_name: str,
                                              written_schema: str) -> None:
    # Each byte outside well-formed UTF-8 is written as the \u00XX escape of
    # its value, so the text stays valid UTF-8 and a reader can tell the bytes.
    config = tarsk.SimulationConfig()
    config.schema_version = schema  # type: ignore[assignment]
    s = tarsk.Simulation(config)
    spec = tarsk.AgentSpec()
    spec.name = name  # type: ignore[assignment]
    s.add_agent(spec)
    text = s.manifest().to_json()
    text.encode("utf-8", errors="strict")
    data = json.loads(text)
    assert data["agents"][0]["name"] == written_name
    assert data["schema_version"] == written_schema


def test_write_takes_a_utf8_path(run: tarsk.Simulation, tmp_path: Path) -> None:
    target = tmp_path / "résultat.json"
    assert run.manifest().write(str(target)) is True
    assert json.loads(target.read_text())["agents"][0]["name"] == "red"


@pytest.mark.parametrize("cls", [tarsk.RunManifest, tarsk.AgentManifest])
def test_no_python_constructor(cls: Any) -> None:
    with pytest.raises(TypeError, match=rf"{cls.__name__}: No constructor defined!$"):
        cls()


@pytest.mark.parametrize(
    ("take", "attr"),
    [pytest.param(lambda m: m, attr, id=f"RunManifest.{attr}")
     for attr in ("tarsk_core_version", "schema_version", "dt", "steps", "integrator",
                  "master_seed", "agents", "git_sha", "libc_id", "maths_mode",
                  "cpu_features", "trajectory_hash",
                  "agent_trajectory_hashes")]
    + [pytest.param(lambda m: m.agents[0], attr, id=f"AgentManifest.{attr}")
       for attr in ("name", "tier", "params_digest", "seed")],
)
def test_manifest_attributes_are_read_only(run: tarsk.Simulation, take: Callable[[Any], Any],
                                           attr: str) -> None:
    record = take(run.manifest())
    with pytest.raises(AttributeError):
        setattr(record, attr, getattr(record, attr))


def _cpuinfo_flags() -> set[str] | None:
    try:
        text = Path("/proc/cpuinfo").read_text(encoding="utf-8")
    except OSError:
        return None
    for line in text.splitlines():
        if line.startswith("flags"):
            return set(line.split(":", 1)[1].split())
    return None


def _features_in_a_new_process(env: dict[str, str]) -> str:
    code = "import tarsk; print(tarsk.Simulation().manifest().cpu_features)"
    done = subprocess.run([sys.executable, "-c", code], env={**os.environ, **env},
                          capture_output=True, text=True, check=True)
    return done.stdout.strip()


X86_GLIBC = (platform.machine() in ("x86_64", "i686", "i386")
             and platform.libc_ver()[0] == "glibc" and _cpuinfo_flags() is not None)


@pytest.mark.skipif(not X86_GLIBC, reason="x86 with the GNU C library only")
def test_cpu_features_are_those_glibc_dispatches_on() -> None:
    m = tarsk.Simulation().manifest()
    if m.maths_mode == "portable":
        assert m.cpu_features == ""
        return
    flags = _cpuinfo_flags()
    assert flags is not None
    expected = " ".join(("+" if name in flags else "-") + name
                        for name in ("fma", "avx2", "fma4", "avx"))
    assert m.cpu_features == expected
    # glibc told not to use FMA runs its other code, and the manifest says so.
    turned_off = _features_in_a_new_process({"GLIBC_TUNABLES": "glibc.cpu.hwcaps=-FMA"})
    assert turned_off == expected.replace("+fma", "-fma")
