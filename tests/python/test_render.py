"""Render modes of the race environments: frames, cars where the state says, same bits."""

from __future__ import annotations

import warnings
from collections.abc import Callable
from pathlib import Path
from typing import Any

import gymnasium as gym
import numpy as np
import pytest
from gymnasium.utils.env_checker import check_env

import tarsk
import tarsk.envs
from tarsk.envs.observation import term_slices
from tarsk.render import Camera, car_colour
from tarsk.render.palette import NOSE

pettingzoo = pytest.importorskip("pettingzoo")

# 20 model steps per environment step: 50 frames per second of race; physical actions.
FAST = {"substeps": 20, "time_limit": 4.0, "normalise_actions": False}
ACTION = np.array([0.04, 2.0], dtype=np.float32)


def single(render_mode: str | None, **options: Any) -> tarsk.envs.RaceEnv:
    return tarsk.envs.RaceEnv(render_mode=render_mode, **FAST, **options)


def vector(render_mode: str | None, **options: Any) -> tarsk.envs.RaceVectorEnv:
    return tarsk.envs.RaceVectorEnv(3, render_mode=render_mode, random_start=True, **FAST,
                                    **options)


def parallel(render_mode: str | None, **options: Any) -> Any:
    return tarsk.envs.RaceParallelEnv(render_mode=render_mode, **FAST, **options)


def drive(env: Any, steps: int, *, render: bool) -> list[np.ndarray]:
    """Reset with seed 3 and step ``steps`` times, rendering after each step if asked."""
    frames = []
    env.reset(seed=3)
    for _ in range(steps):
        if isinstance(env, tarsk.envs.RaceVectorEnv):
            env.step(np.tile(ACTION, (env.num_envs, 1)))
        elif isinstance(env, tarsk.envs.RaceEnv):
            env.step(ACTION)
        else:
            env.step({a: ACTION for a in env.agents})
        if render:
            frame = env.render()
            # The vector environment gives one frame per copy shown: take the first.
            frames.append(frame[0] if isinstance(frame, tuple) else frame)
    return frames


def hashes(env: Any) -> list[str]:
    if isinstance(env, tarsk.envs.RaceVectorEnv):
        return env.trajectory_hashes()
    if isinstance(env, tarsk.envs.RaceEnv):
        return [env.trajectory_hash()]
    return [env.trajectory_hash(a) for a in env.possible_agents]


MAKERS: list[Callable[..., Any]] = [single, vector, parallel]


@pytest.mark.parametrize("make", MAKERS, ids=["single", "vector", "parallel"])
@pytest.mark.parametrize("options", [{}, {"size": (320, 240), "camera": "follow", "trail": 0}])
def test_frames_and_hashes_with_rendering_equal_those_without(make: Callable[..., Any],
                                                              options: dict[str, Any]) -> None:
    plain = make(None)
    drive(plain, 120, render=False)
    drawn = make("rgb_array", render_options=options)
    frames = drive(drawn, 120, render=True)
    assert hashes(drawn) == hashes(plain)
    width, height = options.get("size", (600, 600))
    assert all(f.shape == (height, width, 3) and f.dtype == np.uint8 for f in frames)
    assert not np.array_equal(frames[0], frames[-1])  # the cars moved


def car_pixel(env: Any, agent: str, frame: np.ndarray, camera: Camera) -> np.ndarray:
    s = env._core.state(env.possible_agents.index(agent))
    px, py = camera.pixels(s.pos.x, s.pos.y)
    return frame[int(py), int(px)]


@pytest.mark.parametrize("camera", ["track", "follow"])
def test_each_car_is_drawn_in_its_colour_where_its_state_says(camera: str) -> None:
    env = parallel("rgb_array", render_options={"camera": camera, "follow": "car_1"})
    frame = drive(env, 60, render=True)[-1]
    view = env._view.scene
    states = [env._core.state(k) for k in range(2)]
    assert np.hypot(states[0].pos.x - states[1].pos.x, states[0].pos.y - states[1].pos.y) > 0.5
    if camera == "follow":
        # The followed car is in the middle of the frame.
        centre = frame[frame.shape[0] // 2, frame.shape[1] // 2]
        assert tuple(centre) == car_colour(1)
        s = states[1]
        cam = Camera.centred(s.pos.x, s.pos.y, view.camera.scale, view.width, view.height)
    else:
        cam = view.camera
    for k, s in enumerate(states):
        px, py = cam.pixels(s.pos.x, s.pos.y)
        # The centre of gravity, and a point a quarter length ahead on the nose.
        assert tuple(frame[int(round(float(py))), int(round(float(px)))]) == car_colour(k)
        nose_x = s.pos.x + np.cos(s.yaw) * 0.58 * 0.33
        nose_y = s.pos.y + np.sin(s.yaw) * 0.58 * 0.33
        nx, ny = cam.pixels(nose_x, nose_y)
        if view.camera.scale * 0.58 >= 20:  # the nose is big enough to hit exactly
            assert tuple(frame[int(round(float(ny))), int(round(float(nx)))]) == NOSE


def last_ranges(env: Any, obs: Any) -> list[np.ndarray]:
    """Each shown car's beams in the observation ``obs`` the environment last gave."""
    beams = term_slices(env.observation_layout)["ranges"]
    if isinstance(env, tarsk.envs.RaceVectorEnv):
        return [obs[i, beams] for i in env._view.cars]
    if isinstance(env, tarsk.envs.RaceEnv):
        return [obs[beams]]
    return [obs[a][beams] for a in env.possible_agents]


@pytest.mark.parametrize("make", MAKERS, ids=["single", "vector", "parallel"])
def test_each_cars_beams_end_where_its_observation_says(make: Callable[..., Any]) -> None:
    sensor = {"ranges": 24, "range_max": 6.0, "range_noise": 0.05, "range_fov": 4.0,
              "range_mount_x": 0.2}
    plain = make(None, **sensor)
    drive(plain, 40, render=False)
    env = make("rgb_array", render_options={"ranges": True, "trail": 0}, **sensor)
    env.reset(seed=3)
    for _ in range(40):
        if isinstance(env, tarsk.envs.RaceVectorEnv):
            obs = env.step(np.tile(ACTION, (env.num_envs, 1)))[0]
        elif isinstance(env, tarsk.envs.RaceEnv):
            obs = env.step(ACTION)[0]
        else:
            obs = env.step({a: ACTION for a in env.agents})[0]
    frame = env.render()
    frame = frame[0] if isinstance(frame, tuple) else frame
    assert hashes(env) == hashes(plain)  # drawing the beams reads, never draws from a stream
    angles = np.linspace(-2.0, 2.0, 24)  # over the field of view, evenly
    cam = env._view.scene.camera
    dots = on_colour = 0
    for k, ranges in zip(env._view.cars, last_ranges(env, obs)):
        s = env._core.state(k)
        x, y = s.pos.x + 0.2 * np.cos(s.yaw), s.pos.y + 0.2 * np.sin(s.yaw)  # the sensor
        a = s.yaw + angles
        hit = ranges < 6.0
        px, py = cam.pixels(x + ranges * np.cos(a), y + ranges * np.sin(a))
        for u, v in zip(px[hit], py[hit]):
            dots += 1
            on_colour += tuple(frame[int(v), int(u)]) == car_colour(k)
    # Every hit is drawn as a dot of its car's colour where the observation puts it
    # (a few may lie under another car or its dots).
    assert dots >= 20 and on_colour >= 0.8 * dots, (on_colour, dots)


def test_a_car_out_of_the_race_is_not_drawn() -> None:
    env = parallel("rgb_array", render_options={"trail": 0})
    env.reset(seed=0)
    s = env._core.state(1)
    cam = env._view.scene.camera
    px, py = (int(round(float(v))) for v in cam.pixels(s.pos.x, s.pos.y))
    assert tuple(env.render()[py, px]) == car_colour(1)
    env.agents = ["car_0"]  # as after car_1's episode ended
    assert tuple(env.render()[py, px]) != car_colour(1)


def test_check_env_passes_with_rgb_array() -> None:
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")  # the checker's advice on action bounds, no display
        check_env(gym.make("tarsk/Race-v0", render_mode="rgb_array", **FAST).unwrapped)


def test_pettingzoo_render_test_passes() -> None:
    from pettingzoo.test import render_test
    from pettingzoo.utils.conversions import parallel_to_aec

    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        render_test(lambda render_mode=None: parallel_to_aec(parallel(render_mode)))


def test_record_video_writes_a_playable_mp4_of_an_episode(tmp_path: Path) -> None:
    pytest.importorskip("moviepy")
    import imageio_ffmpeg

    env = gym.make("tarsk/Race-v0", render_mode="rgb_array", substeps=20, time_limit=1.0,
                   render_options={"size": (256, 192)})
    folder = tmp_path / "videos"
    env = gym.wrappers.RecordVideo(env, str(folder), disable_logger=True)
    env.reset(seed=0)
    steps = 0
    done = False
    while not done:
        _, _, terminated, truncated, _ = env.step(ACTION)
        steps += 1
        done = terminated or truncated
    env.close()
    (video,) = folder.glob("*.mp4")
    frames, seconds = imageio_ffmpeg.count_frames_and_secs(str(video))
    assert steps == 50 and frames == steps + 1  # the reset's frame, then one per step
    assert seconds == pytest.approx(frames / 50, abs=0.05)  # real time: 50 steps per second


@pytest.mark.parametrize("options, message", [
    ({"zoom": 2}, "unknown key 'zoom'"),
    ({"camera": "chase"}, "camera must be one of track, follow"),
    ({"size": (600,)}, "size must be (width, height)"),
    ({"size": (8, 600)}, "width must be a whole number of pixels in [16, 4096]"),
    ({"camera": "follow", "scale": -1.0}, "scale must be a positive number"),
    ({"follow": "car_7"}, "follow must name a car shown (car_0, car_1)"),
    ({"follow": 2}, "follow must name a car shown"),
    ({"cars": [0, 2]}, "cars must be car indices in [0, 2)"),
    ({"trail": -1}, "trail must be seconds >= 0"),
    ({"ranges": 1}, "ranges must be True or False"),
    ({"ranges": True}, "ranges draws the range sensor's beams, but the observation holds none"),
])
def test_bad_render_options_are_refused_naming_the_key(options: dict[str, Any], message: str) -> None:
    with pytest.raises(ValueError, match="render_options: ") as info:
        parallel("rgb_array", render_options=options)
    assert message in str(info.value)


def test_an_unknown_render_mode_is_refused() -> None:
    with pytest.raises(ValueError, match="render_mode must be one of rgb_array, human or None"):
        single("ansi")


def test_human_mode_without_a_display_says_so_once(monkeypatch: pytest.MonkeyPatch) -> None:
    monkeypatch.delenv("DISPLAY", raising=False)
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    env = single("human")
    with pytest.warns(UserWarning, match="no display .* render_mode='rgb_array'") as caught:
        drive(env, 10, render=False)
        assert env.render() is None
    assert len(caught) == 1


def test_vector_render_gives_one_frame_per_copy_asked_for_each_following_its_car() -> None:
    env = vector("rgb_array", render_options={"cars": [2, 0], "camera": "follow", "trail": 0})
    drive(env, 30, render=False)
    frames = env.render()
    assert isinstance(frames, tuple) and len(frames) == 2
    for frame, car, other in zip(frames, (2, 0), (0, 2)):
        assert tuple(frame[frame.shape[0] // 2, frame.shape[1] // 2]) == car_colour(car)
        assert not np.any(np.all(frame == car_colour(other), axis=-1))


def test_gymnasium_vector_record_video_records_the_copies(tmp_path: Path) -> None:
    pytest.importorskip("moviepy")
    import imageio_ffmpeg
    from gymnasium.wrappers.vector import RecordVideo

    env = tarsk.envs.RaceVectorEnv(2, render_mode="rgb_array", substeps=20, time_limit=0.5,
                                   render_options={"cars": [0, 1], "size": (128, 96)})
    env = RecordVideo(env, str(tmp_path / "videos"), disable_logger=True)
    env.reset(seed=0)
    for _ in range(10):
        env.step(np.tile(ACTION, (2, 1)))
    env.close()
    (video,) = (tmp_path / "videos").glob("*.mp4")
    assert imageio_ffmpeg.count_frames_and_secs(str(video))[0] == 11


@pytest.fixture
def display(monkeypatch: pytest.MonkeyPatch) -> Any:
    """A virtual X display (Xvfb) for the human mode's window."""
    import shutil
    import subprocess
    import time

    if shutil.which("Xvfb") is None:
        pytest.skip("Xvfb is not installed (tests/run_all.sh installs xvfb)")
    number = 97
    server = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1024x768x24", "-nolisten", "tcp"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    socket = Path(f"/tmp/.X11-unix/X{number}")
    for _ in range(100):
        if socket.exists():
            break
        time.sleep(0.05)
    monkeypatch.setenv("DISPLAY", f":{number}")
    monkeypatch.delenv("WAYLAND_DISPLAY", raising=False)
    yield f":{number}"
    server.terminate()
    server.wait(timeout=10)


def test_human_mode_shows_the_frames_in_a_window(display: str) -> None:
    env = single("human", render_options={"size": (320, 240)})
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a display is there: no warning
        drive(env, 5, render=False)
        assert env.render() is None
    window = env._view._window
    assert window.is_open
    assert window._photo.width() == 320 and window._photo.height() == 240
    # What the screen shows: the car, in its colour, and the track.
    from PIL import ImageGrab

    screen = np.asarray(ImageGrab.grab(xdisplay=display).convert("RGB"))
    assert np.all(screen == car_colour(0), axis=-1).sum() > 20
    assert np.all(screen == (78, 82, 90), axis=-1).sum() > 1000  # asphalt
    env.close()
    assert not window.is_open
