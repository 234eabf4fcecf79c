"""Random streams and trajectory hashes from Python."""

from __future__ import annotations

import struct
from typing import Any, Callable

import pytest

import tarsk

SPLITMIX_SEED0 = [0xE220A8397B1DCDAF, 0x6E789E6AA1B965F4, 0x06C45D188009454F, 0xF88BB8A8724C81EC]
U64_MAX = 2**64 - 1


def test_default_stream_is_seed_zero() -> None:
    assert [tarsk.Rng().next_u64() for _ in range(1)] == SPLITMIX_SEED0[:1]
    r = tarsk.Rng(0)
    assert [r.next_u64() for _ in range(4)] == SPLITMIX_SEED0
    assert [tarsk.derive_seed(0, i) for i in range(4)] == SPLITMIX_SEED0
    assert tarsk.derive_seed(42, 0) == 0xBDD732262FEB6E95 == tarsk.Rng(seed=42).next_u64()


def test_uniform_overloads() -> None:
    a, b = tarsk.Rng(5), tarsk.Rng(5)
    u = a.uniform()
    assert 0.0 <= u < 1.0
    assert u == (b.next_u64() >> 11) * 2.0**-53
    lo_hi = a.uniform(-2.0, 3.0)
    assert lo_hi == (b.uniform() * 5.0) + -2.0
    assert a.uniform(lo=1.0, hi=1.0) == 1.0


def test_normal_overloads_share_the_spare() -> None:
    a, b = tarsk.Rng(11), tarsk.Rng(11)
    first, spare = a.normal(), a.normal()
    assert b.normal(0.0, 1.0) == first
    assert b.normal(mean=5.0, stddev=2.0) == 2.0 * spare + 5.0


@pytest.mark.parametrize(
    "call",
    [
        pytest.param(lambda: tarsk.Rng(-1), id="Rng(-1)"),
        pytest.param(lambda: tarsk.Rng(2**64), id="Rng(2**64)"),
        pytest.param(lambda: tarsk.Rng(1.5), id="Rng(1.5)"),
        pytest.param(lambda: tarsk.derive_seed(-1, 0), id="derive_seed(-1, 0)"),
        pytest.param(lambda: tarsk.derive_seed(0, 2**64), id="derive_seed(0, 2**64)"),
        pytest.param(lambda: tarsk.Rng().uniform(1.0), id="uniform-one-bound"),
    ],
)
def test_integer_range_and_overload_errors(call: Callable[[], Any]) -> None:
    with pytest.raises(TypeError):
        call()


def test_full_unsigned_range_is_accepted() -> None:
    # Seeds near the top wrap around; derive_seed(m, i) is word i + 1 of Rng(m).
    r = tarsk.Rng(U64_MAX)
    words = [r.next_u64() for _ in range(3)]
    assert words == [tarsk.derive_seed(U64_MAX, i) for i in range(3)]
    assert all(0 <= w <= U64_MAX for w in words)


def _fresh(feed: Callable[[tarsk.TrajectoryHash], None]) -> tarsk.TrajectoryHash:
    h = tarsk.TrajectoryHash()
    feed(h)
    return h


def test_hash_basics() -> None:
    h = tarsk.TrajectoryHash()
    assert h.value() == 0xCBF29CE484222325
    assert h.hex() == "cbf29ce484222325"
    assert tarsk.hash_text("") == "cbf29ce484222325"
    assert tarsk.hash_text("a") == "af63dc4c8601ec8c"
    assert tarsk.hash_text(text="abc") == "e71fa2190541574b"
    assert _fresh(lambda h: h.update_text("abc")).hex() == tarsk.hash_text("abc")
    assert _fresh(lambda h: (h.update_text("ab"), h.update_text("c"))).hex() == (
        tarsk.hash_text("abc"))


def test_text_stops_at_the_first_nul() -> None:
    assert tarsk.hash_text("abc\0def") == tarsk.hash_text("abc")
    assert _fresh(lambda h: h.update_text("abc\0def")).value() == (
        _fresh(lambda h: h.update_text("abc")).value())
    assert tarsk.hash_text("\0abc") == "cbf29ce484222325"


def test_text_is_fed_as_utf8() -> None:
    expected = tarsk.TrajectoryHash().value()
    for byte in "é".encode():
        expected = ((expected ^ byte) * 0x100000001B3) % 2**64
    assert tarsk.hash_text("é") == f"{expected:016x}"


def test_double_feed() -> None:
    assert _fresh(lambda h: h.update(1.0)).value() == 0xAAB1693229BA1DB8
    assert _fresh(lambda h: h.update(0.0)).value() == _fresh(lambda h: h.update(-0.0)).value()
    assert _fresh(lambda h: h.update(1)).value() == 0xAAB1693229BA1DB8
    quiet, other = (struct.unpack("<d", struct.pack("<Q", bits))[0]
                    for bits in (0x7FF8000000000000, 0x7FF8000000000001))
    assert _fresh(lambda h: h.update(quiet)).value() != _fresh(lambda h: h.update(other)).value()


def test_state_feed_is_the_28_doubles_in_order() -> None:
    s = tarsk.VehicleState()
    s.pos = tarsk.Vec3(1, 2, 3)
    s.omega_w = [4, 5, 6, 7]
    s.alpha_lag = [0.1, 0.2, 0.3, -0.0]
    by_state = _fresh(lambda h: h.update_state(s))
    values = [*s.pos, s.yaw, s.pitch, s.roll, *s.vel_body, *s.rates, *s.omega_w, s.steer,
              s.steer_rate, s.soc, s.pack_v, *s.Fz, *s.alpha_lag]

    def feed_all(h: tarsk.TrajectoryHash) -> None:
        for v in values:
            h.update(v)

    assert by_state.hex() == _fresh(feed_all).hex()
