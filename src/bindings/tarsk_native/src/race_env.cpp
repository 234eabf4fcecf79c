// The batched race environment: RewardSpec, ActionMode and the observation
// terms, RaceConfig and BatchEnv (N cars on one track stepped together, the
// native core of the race environments). Arrays go in and out as NumPy
// arrays; every array handed out is new, so nothing returned shares memory
// with what an earlier call returned.

#include "car_info.hpp"
#include "casters.hpp"
#include "laps.hpp"
#include "race_arrays.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tarsk/params.hpp>
#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/race_config.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/state.hpp>

namespace py = pybind11;

namespace {

using tarsk::bindings::BatchActions;
using tarsk::bindings::car_info;
using tarsk::bindings::column;
using tarsk::bindings::DoubleArray;
using tarsk::bindings::format_pair;
using tarsk::bindings::new_array;
using tarsk::bindings::read_batch;
using tarsk::bindings::shape_text;
using tarsk::race::BatchEnv;
using tarsk::race::LapTimer;
using tarsk::race::RaceConfig;
using tarsk::race::RewardSpec;
using tarsk::race::StartPose;
using tarsk::race::Track;

// The two numbers of one action, refused with a clear message unless it is
// two finite numbers.
std::pair<double, double> read_action(const py::handle& action) {
  // Fast path: a C-contiguous float array of exactly two entries is read in place with no
  // conversion. Arrays whose dtype declares big-endian byte order fail this test and take the
  // converting path below, as does any float width other than 4 or 8 bytes.
  if (py::isinstance<py::array>(action)) {
    const auto arr = py::reinterpret_borrow<py::array>(action);
    const py::dtype dtype = arr.dtype();
    const bool is_float = dtype.kind() == 'f' && dtype.byteorder() != '>';
    if (is_float && arr.ndim() == 1 && arr.shape(0) == 2 && (arr.flags() & py::array::c_style)) {
      // The float32 values are widened to double before the finiteness check, so the error message
      // shows the same numbers that were tested.
      if (dtype.itemsize() == 4) {
        const float* d = static_cast<const float*>(arr.data());
        const double a0 = d[0], a1 = d[1];
        if (std::isfinite(a0) && std::isfinite(a1)) return {a0, a1};
        throw py::value_error("action must be finite, got " + format_pair(a0, a1));
      }
      if (dtype.itemsize() == 8) {
        const double* d = static_cast<const double*>(arr.data());
        if (std::isfinite(d[0]) && std::isfinite(d[1])) return {d[0], d[1]};
        throw py::value_error("action must be finite, got " + format_pair(d[0], d[1]));
      }
    }
  }
  // General path: ensure with forcecast converts lists, tuples, integer arrays and non-contiguous
  // arrays to a contiguous double array. When conversion fails it returns a null array and leaves
  // a Python error set; PyErr_Clear drops that error so the type_error thrown here is the one the
  // caller sees.
  DoubleArray a = DoubleArray::ensure(action);
  if (!a) {
    PyErr_Clear();
    throw py::type_error("action must be an array of two numbers (steer, accel), got " +
                         std::string(py::str(py::type::of(action))));
  }
  // For example, [[0.1, 0.2]] has shape (1, 2) and is refused with "got shape (1, 2)"; a bare
  // number has ndim 0, and shape_text prints "()" for it.
  if (a.ndim() != 1 || a.shape(0) != 2) {
    throw py::value_error("action must have shape (2,) (steer, accel), got shape " +
                          shape_text(a));
  }
  const double a0 = a.data()[0], a1 = a.data()[1];
  if (!std::isfinite(a0) || !std::isfinite(a1)) {
    throw py::value_error("action must be finite, got " + format_pair(a0, a1));
  }
  return {a0, a1};
}

// None means no pose was given, and callers then use the configured start. Otherwise the pose
// needs three to five numbers: (1.0, 2.0, 0.5) gives x 1, y 2, yaw 0.5 and speed 0.0. Progress is
// set only when a fifth value is present; otherwise it keeps whatever the aggregate initialisation
// gives it.
std::optional<StartPose> read_pose(const py::handle& pose) {
  if (pose.is_none()) return std::nullopt;
  const std::vector<double> v = column(pose, "pose");
  if (v.size() < 3 || v.size() > 5) {
    throw py::value_error("pose must be (x, y, yaw), (x, y, yaw, speed) or (x, y, yaw, speed, "
                          "progress), got " + std::to_string(v.size()) + " values");
  }
  StartPose start{v[0], v[1], v[2], v.size() >= 4 ? v[3] : 0.0};
  if (v.size() == 5) start.progress = v[4];
  return start;
}

// A negative Python int never reaches this check, because it cannot convert to std::size_t and
// pybind11 refuses the call. The check turns too-large indices into IndexError before BatchEnv is
// touched.
void check_index(const BatchEnv& env, std::size_t i) {
  if (i >= env.size()) {
    throw py::index_error("car index " + std::to_string(i) + " out of range for " +
                          std::to_string(env.size()) + " cars");
  }
}

// Holds one car's float32 observation of obs_size entries. Its contents start uninitialised and
// are whatever reset or step writes into it.
py::array_t<float> new_obs(const BatchEnv& env) {
  return py::array_t<float>(static_cast<py::ssize_t>(env.obs_size()));
}

// One bind function per class, called in registration order (which the
// docstring dump and the stubs follow) by bind_race_env.
// RewardSpec.
void bind_reward_spec(py::module_& m) {
  // Python builds a RewardSpec default-constructed and sets the weights as attributes. The
  // docstrings state the sign convention: time, off_track, collision, action_rate and slip are
  // subtracted.
  py::class_<RewardSpec>(m, "RewardSpec", "Weights of the reward terms.")
      .def(py::init<>())
      .def_readwrite("progress", &RewardSpec::progress, "Per metre of progress.")
      .def_readwrite("time", &RewardSpec::time, "Per second of the episode (subtracted).")
      .def_readwrite("off_track", &RewardSpec::off_track, "Subtracted on leaving the track.")
      .def_readwrite("collision", &RewardSpec::collision,
                     "Subtracted on contact with another car.")
      .def_readwrite("action_rate", &RewardSpec::action_rate,
                     "Per unit of |action - previous action|^2, subtracted each step.")
      .def_readwrite("slip", &RewardSpec::slip,
                     "Per radian of |sideslip| = |atan2(vy, |vx|)|, subtracted each step.");
}

// ActionMode and the observation terms.
void bind_action_mode_and_terms(py::module_& m) {
  // Decides how the second action entry is read. In speed mode, the speed_gain field of RaceConfig
  // turns the target speed into an acceleration within the bounds.
  py::enum_<tarsk::race::ActionMode>(m, "ActionMode", "What the second action entry is.")
      .value("accel", tarsk::race::ActionMode::kAccel, "a longitudinal acceleration command [m/s^2]")
      .value("speed", tarsk::race::ActionMode::kSpeed,
             "a target speed [m/s], held by the native speed controller");
  {
    // OBS_TERMS maps each name to its bit as a plain Python int. Callers combine these bits for
    // RaceConfig.obs_terms, which lists terms in layout order.
    py::dict terms;
    terms["velocity"] = static_cast<std::uint32_t>(tarsk::race::kObsVelocity);
    terms["yaw_rate"] = static_cast<std::uint32_t>(tarsk::race::kObsYawRate);
    terms["steer"] = static_cast<std::uint32_t>(tarsk::race::kObsSteer);
    terms["progress"] = static_cast<std::uint32_t>(tarsk::race::kObsProgress);
    terms["lateral"] = static_cast<std::uint32_t>(tarsk::race::kObsLateral);
    terms["heading_error"] = static_cast<std::uint32_t>(tarsk::race::kObsHeadingError);
    terms["half_widths"] = static_cast<std::uint32_t>(tarsk::race::kObsHalfWidths);
    terms["preview"] = static_cast<std::uint32_t>(tarsk::race::kObsPreview);
    terms["ranges"] = static_cast<std::uint32_t>(tarsk::race::kObsRanges);
    terms["opponents"] = static_cast<std::uint32_t>(tarsk::race::kObsOpponents);
    m.attr("OBS_TERMS") = terms;
    // The constants are copied into the module once, at registration. Reassigning them from Python
    // changes nothing in the native code.
    m.attr("DEFAULT_OBS_TERMS") = tarsk::race::kDefaultObsTerms;
    m.attr("MAX_LATERAL") = tarsk::race::kMaxLateral;
    m.attr("MAX_HALF_WIDTH") = tarsk::race::kMaxHalfWidth;
    m.attr("MAX_CURVATURE") = tarsk::race::kMaxCurvature;
    m.attr("MAX_OPPONENT_RANGE") = tarsk::race::kMaxOpponentRange;
    m.attr("MAX_OPPONENTS") = tarsk::race::kMaxOpponents;
  }
}

// RaceConfig.
void bind_race_config(py::module_& m) {
  // Every field is read/write from Python. The values take effect when a BatchEnv is constructed
  // from this config.
  py::class_<RaceConfig>(m, "RaceConfig", "Configuration of a race environment's cars.")
      .def(py::init<>())
      .def_readwrite("tier", &RaceConfig::tier)
      .def_readwrite("params", &RaceConfig::params)
      .def_readwrite("integrator", &RaceConfig::integrator)
      .def_readwrite("dt", &RaceConfig::dt, "Model step [s].")
      .def_readwrite("substeps", &RaceConfig::substeps, "Model steps per environment step.")
      .def_readwrite("time_limit", &RaceConfig::time_limit,
                     "Episode length before truncation [s]; 0: none.")
      .def_readwrite("normalise_actions", &RaceConfig::normalise_actions)
      .def_readwrite("accel_scale", &RaceConfig::accel_scale,
                     "[m/s^2] what an action of +1 means with normalised actions, and the "
                     "physical action's upper acceleration bound; 0: the car's accel_max")
      .def_readwrite("brake_scale", &RaceConfig::brake_scale,
                     "[m/s^2] what an action of -1 means with normalised actions, and the "
                     "physical action's braking bound; 0: the car's decel_max")
      .def_readwrite("preview", &RaceConfig::preview, "Curvature preview distances [m].")
      .def_readwrite("ranges", &RaceConfig::ranges)
      .def_readwrite("obs_terms", &RaceConfig::obs_terms,
                     "The observation's terms: OBS_TERMS bits, in layout order.")
      .def_readwrite("obs_noise", &RaceConfig::obs_noise,
                     "Standard deviation of Gaussian noise on every observed entry but the ranges.")
      .def_readwrite("action_delay", &RaceConfig::action_delay,
                     "Environment steps between an action and the step it takes effect in.")
      .def_readwrite("action_mode", &RaceConfig::action_mode)
      .def_readwrite("speed_gain", &RaceConfig::speed_gain,
                     "[1/s] speed mode: accel = speed_gain * (target - vx), within the bounds.")
      .def_readwrite("opponents", &RaceConfig::opponents,
                     "In a shared world: the nearest other cars the observation describes (<= 8).")
      .def_readwrite("ranges_see_cars", &RaceConfig::ranges_see_cars,
                     "In a shared world: beams stop at other cars' footprints.")
      .def_readwrite("reward", &RaceConfig::reward)
      .def_readwrite("random_start", &RaceConfig::random_start)
      .def_readwrite("start_speed", &RaceConfig::start_speed, "[m/s]")
      .def_readwrite("sectors", &RaceConfig::sectors)
      .def_readwrite("hash_states", &RaceConfig::hash_states)
      .def_readwrite("shared_world", &RaceConfig::shared_world)
      .def_readwrite("footprint_length", &RaceConfig::footprint_length, "[m]")
      .def_readwrite("footprint_width", &RaceConfig::footprint_width, "[m]");
}

// BatchEnv.
void bind_batch_env(py::module_& m) {
  // The track is taken as a shared_ptr and moved into the environment, so the track outlives any
  // Python reference to it. The track property further down uses reference_internal, which keeps
  // the BatchEnv alive while a Python handle to its track exists.
  py::class_<BatchEnv>(
      m, "BatchEnv",
      "N cars on one track stepped together: the native core of the race environments.")
      .def(py::init([](std::shared_ptr<const Track> track, const RaceConfig& config,
                       std::size_t cars) {
             // The default unique_ptr holder owns the environment, so Python is its only owner.
             return std::make_unique<BatchEnv>(std::move(track), config, cars);
           }),
           py::arg("track"), py::arg("config"), py::arg("cars"))
      .def_property_readonly("size", &BatchEnv::size)
      .def_property_readonly("obs_size", &BatchEnv::obs_size)
      .def_property_readonly("obs_low", [](const BatchEnv& e) { return new_array(e.obs_low()); })
      .def_property_readonly("obs_high", [](const BatchEnv& e) { return new_array(e.obs_high()); })
      .def_property_readonly("action_low", [](const BatchEnv& e) {
        // Index 0 is the steer bound and index 1 the second action entry. Each property call
        // builds a fresh two-element array.
        return new_array(std::vector<double>{e.action_low(0), e.action_low(1)});
      })
      .def_property_readonly("action_high", [](const BatchEnv& e) {
        return new_array(std::vector<double>{e.action_high(0), e.action_high(1)});
      })
      .def_property_readonly("max_steps", &BatchEnv::max_steps)
      .def_property_readonly("step_duration", &BatchEnv::step_duration)
      .def_property_readonly("track", [](const BatchEnv& e) { return &e.track(); },
                             py::return_value_policy::reference_internal)
      .def(
          "seed",
          [](BatchEnv& e, std::size_t i, std::uint64_t master) {
            // The index is checked first, so a bad car raises IndexError and leaves every car's
            // streams unseeded.
            check_index(e, i);
            e.seed(i, master);
          },
          py::arg("car"), py::arg("master"), "Seeds the car's sensor and start streams.")
      .def(
          "check_pose",
          [](const BatchEnv& e, const py::handle& pose) {
            // With no pose there is nothing to check, and the empty string reports the configured
            // start as usable.
            const auto p = read_pose(pose);
            return p ? e.check_pose(*p) : std::string();
          },
          py::arg("pose"), "Empty when the pose is a usable start, otherwise what is wrong.")
      .def(
          "reset",
          [](BatchEnv& e, std::size_t i, const py::handle& pose) {
            // The index and pose are validated before any allocation or reset, so a rejected pose
            // raises ValueError and leaves the car's episode as it was.
            check_index(e, i);
            const auto p = read_pose(pose);
            if (p) {
              const std::string problem = e.check_pose(*p);
              if (!problem.empty()) throw py::value_error(problem);
            }
            py::array_t<float> obs = new_obs(e);
            // The pointer into p stays valid for the whole call because p lives until the lambda
            // returns. A null pointer selects the configured start.
            e.reset(i, p ? &*p : nullptr, obs.mutable_data());
            return obs;
          },
          py::arg("car"), py::arg("pose") = py::none(),
          "Starts car's episode at pose (x, y, yaw[, speed]) or the configured start; "
          "returns its observation.")
      .def(
          "reset_all",
          [](BatchEnv& e) {
            // Allocates one row per car in C order, size by obs_size. reset_cars writes every
            // car's observation into it.
            py::array_t<float> obs({static_cast<py::ssize_t>(e.size()),
                                    static_cast<py::ssize_t>(e.obs_size())});
            e.reset_cars(nullptr, obs.mutable_data());
            return obs;
          },
          "Starts every car's episode at the configured start; returns the observations.")
      .def(
          "reset_poses",
          [](BatchEnv& e, const py::sequence& poses) {
            // Every pose is read and checked before any car is reset, so one bad entry raises and
            // resets none. With four cars, [None, (0, 0, 0), None, None] puts car 1 at the origin
            // if check_pose accepts it, and the other three at the configured start.
            if (static_cast<std::size_t>(py::len(poses)) != e.size()) {
              throw py::value_error("poses must hold one pose (or None) per car: " +
                                    std::to_string(e.size()));
            }
            // read is fully built before ptrs takes addresses into it and is never resized
            // afterwards. The pointers therefore stay valid through reset_cars.
            std::vector<std::optional<StartPose>> read;
            for (const py::handle p : poses) read.push_back(read_pose(p));
            std::vector<const StartPose*> ptrs;
            for (std::size_t i = 0; i < read.size(); ++i) {
              if (read[i]) {
                const std::string problem = e.check_pose(*read[i]);
                if (!problem.empty()) {
                  throw py::value_error("car " + std::to_string(i) + ": " + problem);
                }
              }
              ptrs.push_back(read[i] ? &*read[i] : nullptr);
            }
            py::array_t<float> obs({static_cast<py::ssize_t>(e.size()),
                                    static_cast<py::ssize_t>(e.obs_size())});
            e.reset_cars(ptrs.data(), obs.mutable_data());
            return obs;
          },
          py::arg("poses"),
          "Starts every car's episode, car i at poses[i] (x, y, yaw[, speed[, progress]]) or "
          "the configured start when None, then observes every car (each sees the others at "
          "their start); returns the observations.")
      .def(
          "step",
          [](BatchEnv& e, std::size_t i, const py::handle& action) {
            // The index and action are checked before the observation is allocated or the car
            // moves. A malformed action therefore leaves the car's state unchanged.
            check_index(e, i);
            const auto [a0, a1] = read_action(action);
            py::array_t<float> obs = new_obs(e);
            const auto out = e.step(i, a0, a1, obs.mutable_data());
            // car_info is read after the step, so the info describes the state the car has just
            // reached.
            return py::make_tuple(std::move(obs), out.reward, out.terminated, out.truncated,
                                  car_info(e, i));
          },
          py::arg("car"), py::arg("action"),
          "Steps one car: (observation, reward, terminated, truncated, info).")
      .def(
          "step_all",
          [](BatchEnv& e, const py::handle& actions, bool autoreset,
             const py::handle& active) {
            // read_batch checks the shape (n, 2), the finiteness of every number and the mask.
            // batch owns the converted arrays, so ad and mask stay valid until the lambda returns.
            const std::size_t n = e.size();
            const BatchActions batch = read_batch(actions, active, n);
            const double* ad = batch.actions.data();
            const bool* mask = batch.active;
            const auto rows = static_cast<py::ssize_t>(n);
            py::array_t<float> obs({rows, static_cast<py::ssize_t>(e.obs_size())});
            py::array_t<double> rewards(rows);
            py::array_t<bool> terminated(rows);
            py::array_t<bool> truncated(rows);
            // Every output is zeroed before stepping. A car that step_all leaves alone therefore
            // reports reward 0, not terminated, not truncated and an all-zero observation, as the
            // docstring promises for inactive cars.
            std::fill(rewards.mutable_data(), rewards.mutable_data() + n, 0.0);
            std::fill(terminated.mutable_data(), terminated.mutable_data() + n, false);
            std::fill(truncated.mutable_data(), truncated.mutable_data() + n, false);
            std::fill(obs.mutable_data(), obs.mutable_data() + n * e.obs_size(), 0.0f);
            float* o = obs.mutable_data();
            double* r = rewards.mutable_data();
            bool* te = terminated.mutable_data();
            bool* tr = truncated.mutable_data();
            {
              // No Python object is touched while the cars step (on worker threads, too).
              const py::gil_scoped_release nogil;
              // Receives only raw pointers into buffers owned by this frame, each with one entry
              // or one observation row per car. A null mask means every car steps.
              e.step_all(ad, o, r, te, tr, autoreset, mask);
            }
            return py::make_tuple(std::move(obs), std::move(rewards), std::move(terminated),
                                  std::move(truncated));
          },
          py::arg("actions"), py::arg("autoreset") = true, py::arg("active") = py::none(),
          "Steps every car: actions of shape (size, 2) -> (observations, rewards, terminated, "
          "truncated). With autoreset, a car whose episode ended at its previous step is reset "
          "instead of stepped (reward 0). Cars with active False are left alone (zero outputs).")
      .def(
          "info_arrays",
          [](const BatchEnv& e) {
            // Builds four parallel arrays indexed by car while holding the GIL. last_lap_time is
            // 0.0 for a car with no completed lap; with lap_count 2 it is the second recorded
            // lap's time.
            const std::size_t n = e.size();
            py::array_t<std::int64_t> laps(static_cast<py::ssize_t>(n));
            py::array_t<double> last(static_cast<py::ssize_t>(n));
            py::array_t<double> progress(static_cast<py::ssize_t>(n));
            py::array_t<double> time(static_cast<py::ssize_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
              const LapTimer& l = e.laps(i);
              laps.mutable_data()[i] = static_cast<std::int64_t>(l.lap_count());
              last.mutable_data()[i] = l.lap_count() ? l.lap_times().back() : 0.0;
              // Progress is the arc-length coordinate s of the car's current projection onto the
              // track.
              progress.mutable_data()[i] = e.projection(i).s;
              time.mutable_data()[i] = e.episode_time(i);
            }
            py::dict d;
            d["lap_count"] = laps;
            d["last_lap_time"] = last;
            d["progress"] = progress;
            d["episode_time"] = time;
            return d;
          },
          "Per-car lap count, last lap time [s], progress [m] and episode time [s] as arrays.")
      .def("info", [](const BatchEnv& e, std::size_t i) {
             // Like every per-car accessor below, this checks the index before reading, so a bad
             // car index gives IndexError rather than an out-of-range read.
             check_index(e, i);
             return car_info(e, i);
           }, py::arg("car"), "Car's lap count, last lap time, progress and episode time.")
      .def("state", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             // The state is returned by value and converted through the registered casters, so
             // changes made in Python do not reach the environment.
             return e.state(i);
           }, py::arg("car"), "A copy of the car's state.")
      .def("projection", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.projection(i);
           }, py::arg("car"))
      .def("lap_times", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             // The lap times are converted into a new Python object on each call, so it is a
             // snapshot that later steps do not update.
             return e.laps(i).lap_times();
           }, py::arg("car"), "The car's recorded lap times this episode [s].")
      .def("sector_times", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             // sector_rows turns the lap timer's records into one row of sector times per recorded
             // lap.
             return tarsk::bindings::sector_rows(e.laps(i));
           }, py::arg("car"), "Sector times of each recorded lap this episode [s].")
      .def("episode_time", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.episode_time(i);
           }, py::arg("car"))
      .def("done", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.done(i);
           }, py::arg("car"), "The car's episode ended at its last step.")
      .def("in_contact", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.in_contact(i);
           }, py::arg("car"), "The car's last step ended in contact with another car.")
      .def("trajectory_hash", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             // The hash covers only the states of the current car's episodes, in order. Two runs
             // with equal hex strings therefore followed the same states.
             return e.hash_hex(i);
           }, py::arg("car"),
           "FNV-1a hash of every state the car started an episode in or stepped to, in order "
           "(16 hex digits).");
}

}  // namespace

// The four groups are registered in this order. RewardSpec and ActionMode come before RaceConfig,
// whose reward and action_mode fields hold them, and RaceConfig comes before BatchEnv, whose
// constructor takes one.
void bind_race_env(py::module_& m) {
  bind_reward_spec(m);
  bind_action_mode_and_terms(m);
  bind_race_config(m);
  bind_batch_env(m);
}
