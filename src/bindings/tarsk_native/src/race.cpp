// Tracks, lap timing, the range sensor and the batched race environment.
// Arrays go in and out as NumPy arrays; every array handed out is new, so
// nothing returned shares memory with what an earlier call returned.

#include "casters.hpp"
#include "laps.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <tarsk/libm.hpp>
#include <tarsk/params.hpp>
#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/race/track_generator.hpp>
#include <tarsk/bindings/interruptible.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/state.hpp>

namespace py = pybind11;

namespace {

using tarsk::race::BatchEnv;
using tarsk::race::LapTimer;
using tarsk::race::Projection;
using tarsk::race::RaceConfig;
using tarsk::race::RangeSensor;
using tarsk::race::RangeSensorSpec;
using tarsk::race::RewardSpec;
using tarsk::race::StartPose;
using tarsk::race::Track;
using tarsk::race::TrackPoint;

using DoubleArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

std::vector<double> column(const py::handle& values, const char* name) {
  DoubleArray a = DoubleArray::ensure(values);
  if (!a) throw py::type_error(std::string(name) + " must be a sequence of numbers");
  if (a.ndim() != 1) throw py::value_error(std::string(name) + " must be one-dimensional");
  return std::vector<double>(a.data(), a.data() + a.size());
}

std::vector<TrackPoint> points_from(const py::handle& x, const py::handle& y,
                                    const py::handle& w_right, const py::handle& w_left) {
  const std::vector<double> xs = column(x, "x");
  const std::vector<double> ys = column(y, "y");
  const std::vector<double> wr = column(w_right, "w_right");
  const std::vector<double> wl = column(w_left, "w_left");
  if (ys.size() != xs.size() || wr.size() != xs.size() || wl.size() != xs.size()) {
    throw py::value_error("x, y, w_right and w_left must have the same length");
  }
  std::vector<TrackPoint> pts(xs.size());
  for (std::size_t i = 0; i < xs.size(); ++i) pts[i] = TrackPoint{xs[i], ys[i], wr[i], wl[i]};
  return pts;
}

template <class T>
py::array_t<T> new_array(const std::vector<T>& v) {
  py::array_t<T> out(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// One member of every centre-line point, as a new array.
template <double TrackPoint::*member>
py::array_t<double> point_column(const Track& t) {
  py::array_t<double> out(static_cast<py::ssize_t>(t.points().size()));
  double* o = out.mutable_data();
  for (const TrackPoint& p : t.points()) *o++ = p.*member;
  return out;
}

// One boundary's points as a new array of shape (size, 2).
py::array_t<double> boundary_points(const std::vector<double>& xs, const std::vector<double>& ys) {
  py::array_t<double> out({static_cast<py::ssize_t>(xs.size()), py::ssize_t{2}});
  auto w = out.mutable_unchecked<2>();
  for (std::size_t i = 0; i < xs.size(); ++i) {
    w(i, 0) = xs[i];
    w(i, 1) = ys[i];
  }
  return out;
}

// An array's shape as Python writes a tuple: "(2,)", "(3, 2)".
std::string shape_text(const py::array& a) {
  std::ostringstream shape;
  shape << "(";
  for (py::ssize_t k = 0; k < a.ndim(); ++k) shape << (k ? ", " : "") << a.shape(k);
  shape << (a.ndim() == 1 ? ",)" : ")");
  return shape.str();
}

std::string format_number(double a) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << a;
  return os.str();
}

std::string format_pair(double a, double b) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "[" << a << ", " << b << "]";
  return os.str();
}

// The two numbers of one action, refused with a clear message unless it is
// two finite numbers.
std::pair<double, double> read_action(const py::handle& action) {
  if (py::isinstance<py::array>(action)) {
    const auto arr = py::reinterpret_borrow<py::array>(action);
    const py::dtype dtype = arr.dtype();
    const bool is_float = dtype.kind() == 'f' && dtype.byteorder() != '>';
    if (is_float && arr.ndim() == 1 && arr.shape(0) == 2 && (arr.flags() & py::array::c_style)) {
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
  DoubleArray a = DoubleArray::ensure(action);
  if (!a) {
    PyErr_Clear();
    throw py::type_error("action must be an array of two numbers (steer, accel), got " +
                         std::string(py::str(py::type::of(action))));
  }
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

// The info keys, made once: a step builds its dict from them.
struct InfoKeys {
  py::str lap_count{"lap_count"};
  py::str last_lap_time{"last_lap_time"};
  py::str progress{"progress"};
  py::str episode_time{"episode_time"};
};

const InfoKeys& info_keys() {
  // Never destroyed: the interpreter may be gone by the time statics are.
  static const InfoKeys* keys = new InfoKeys();
  return *keys;
}

py::dict car_info(const BatchEnv& env, std::size_t i) {
  const LapTimer& lap = env.laps(i);
  const InfoKeys& k = info_keys();
  py::dict info;
  info[k.lap_count] = py::int_(lap.lap_count());
  info[k.last_lap_time] = py::float_(lap.lap_count() ? lap.lap_times().back() : 0.0);
  info[k.progress] = py::float_(env.projection(i).s);
  info[k.episode_time] = py::float_(env.episode_time(i));
  return info;
}

void check_index(const BatchEnv& env, std::size_t i) {
  if (i >= env.size()) {
    throw py::index_error("car index " + std::to_string(i) + " out of range for " +
                          std::to_string(env.size()) + " cars");
  }
}

py::array_t<float> new_obs(const BatchEnv& env) {
  return py::array_t<float>(static_cast<py::ssize_t>(env.obs_size()));
}

// _native.TrackError, made by bind_race. A bare handle: never destroyed, as
// the interpreter may be gone by the time statics are.
py::handle track_error_type;

// Raises TrackError (a ValueError) with the problem's point and message as
// the attributes index and problem.
[[noreturn]] void raise_track_error(const tarsk::race::TrackError& e) {
  py::object err = py::reinterpret_borrow<py::object>(track_error_type)(e.what());
  err.attr("index") = e.problem().index;
  err.attr("problem") = e.problem().message;
  PyErr_SetObject(track_error_type.ptr(), err.ptr());
  throw py::error_already_set();
}


// One bind function per class (in registration order, which the docstring
// dump and the stubs follow).
// The track error type, the limits, check_track, generate_track and angle_remainder.
void bind_module_constants_and_functions(py::module_& m) {
  track_error_type = PyErr_NewExceptionWithDoc(
      "tarsk._native.TrackError",
      "A refused centre line: index is the point concerned (-1 for the whole line), problem "
      "what is wrong with it.",
      PyExc_ValueError, nullptr);
  if (!track_error_type) throw py::error_already_set();
  m.add_object("TrackError", track_error_type);
  m.attr("MAX_TRACK_POINTS") = tarsk::race::kMaxTrackPoints;
  m.attr("MAX_BEAMS") = tarsk::race::kMaxBeams;

  m.def(
      "check_track",
      [](const py::handle& x, const py::handle& y, const py::handle& w_right,
         const py::handle& w_left) -> std::optional<std::tuple<std::int64_t, std::string>> {
        const tarsk::bindings::Interruptible interruptible;
        const auto problem = tarsk::race::check_track(points_from(x, y, w_right, w_left));
        if (!problem) return std::nullopt;
        return std::make_tuple(problem->index, problem->message);
      },
      py::arg("x"), py::arg("y"), py::arg("w_right"), py::arg("w_left"),
      "The first problem of a centre line as (point index, message), the index -1 when it "
      "concerns the whole line; None when the points make a track.");

  m.def(
      "generate_track",
      [](std::uint64_t seed, double length_min, double length_max, double width_min,
         double width_max, double spacing, double min_radius, std::size_t max_attempts,
         bool circuit) -> std::optional<py::tuple> {
        tarsk::race::GeneratorOptions o;
        o.shape = circuit ? tarsk::race::TrackShape::kCircuit : tarsk::race::TrackShape::kStar;
        o.length_min = length_min;
        o.length_max = length_max;
        o.width_min = width_min;
        o.width_max = width_max;
        o.spacing = spacing;
        o.min_radius = min_radius;
        o.max_attempts = max_attempts;
        if (const char* problem = tarsk::race::validate(o)) throw py::value_error(problem);
        const tarsk::bindings::Interruptible interruptible;
        const auto points = tarsk::race::generate_track(seed, o);
        if (!points) return std::nullopt;
        std::vector<double> cols[4];
        for (const TrackPoint& p : *points) {
          cols[0].push_back(p.x);
          cols[1].push_back(p.y);
          cols[2].push_back(p.w_right);
          cols[3].push_back(p.w_left);
        }
        return py::make_tuple(new_array(cols[0]), new_array(cols[1]), new_array(cols[2]),
                              new_array(cols[3]));
      },
      py::arg("seed"), py::arg("length_min"), py::arg("length_max"), py::arg("width_min"),
      py::arg("width_max"), py::arg("spacing"), py::arg("min_radius"), py::arg("max_attempts"),
      py::arg("circuit") = false,
      "The centre line (x, y, w_right, w_left) of the first random track drawn from seed that "
      "passes, or None after max_attempts drafts (see Track.generate); circuit: the circuit "
      "shape (straights, hairpins, chicanes) instead of the star.");

  m.def("angle_remainder", &tarsk::race::angle_remainder, py::arg("angle"),
        "The remainder of the angle by a whole turn, in [-pi, pi).");
}

// Projection.
void bind_projection(py::module_& m) {
  py::class_<Projection>(m, "Projection",
                         "Where a position lies relative to a track's centre line.")
      .def_readonly("s", &Projection::s, "Progress along the centre line [m], in [0, length).")
      .def_readonly("lateral", &Projection::lateral,
                    "Signed distance to the centre line, left positive [m].")
      .def_readonly("heading", &Projection::heading, "Track heading at s [rad].")
      .def_readonly("heading_error", &Projection::heading_error,
                    "Yaw minus track heading, in [-pi, pi) [rad].")
      .def_readonly("curvature", &Projection::curvature,
                    "Centre-line curvature at s, left turns positive [1/m].")
      .def_readonly("half_width_left", &Projection::half_width_left, "[m]")
      .def_readonly("half_width_right", &Projection::half_width_right, "[m]")
      .def_readonly("segment", &Projection::segment,
                    "Segment holding s; pass it as the hint of the next projection.")
      .def_readonly("inside", &Projection::inside, "Within the track's boundaries.")
      .def("__repr__", [](const Projection& p) {
        std::ostringstream os;
        os.imbue(std::locale::classic());
        os << "Projection(s=" << p.s << ", lateral=" << p.lateral
           << ", heading_error=" << p.heading_error << ", curvature=" << p.curvature
           << ", segment=" << p.segment << ", inside=" << (p.inside ? "True" : "False") << ")";
        return os.str();
      });
}

// Track.
void bind_track(py::module_& m) {
  py::class_<Track, std::shared_ptr<Track>>(
      m, "Track",
      "A closed track: centre-line points with half widths to the right and left, joined "
      "into a loop. Progress s runs from point 0; lateral offsets are positive to the left.")
      .def(py::init([](const py::handle& x, const py::handle& y, const py::handle& w_right,
                       const py::handle& w_left) {
             std::vector<TrackPoint> points = points_from(x, y, w_right, w_left);
             const tarsk::bindings::Interruptible interruptible;
             try {
               return std::make_shared<Track>(std::move(points));
             } catch (const tarsk::race::TrackError& e) {
               raise_track_error(e);
             }
           }),
           py::arg("x"), py::arg("y"), py::arg("w_right"), py::arg("w_left"))
      .def_property_readonly("size", &Track::size, "Number of centre-line points.")
      .def_property_readonly("length", &Track::length, "Length of the centre line [m].")
      .def_property_readonly("x", point_column<&TrackPoint::x>, "Centre-line x [m].")
      .def_property_readonly("y", point_column<&TrackPoint::y>, "Centre-line y [m].")
      .def_property_readonly("w_right", point_column<&TrackPoint::w_right>,
                             "Half width to the right of each point [m].")
      .def_property_readonly("w_left", point_column<&TrackPoint::w_left>,
                             "Half width to the left of each point [m].")
      .def_property_readonly(
          "s", [](const Track& t) {
            std::vector<double> v(t.point_s().begin(), t.point_s().end() - 1);
            return new_array(v);
          }, "Progress of each point [m].")
      .def_property_readonly(
          "curvature", [](const Track& t) { return new_array(t.point_curvature()); },
          "Discrete curvature at each point [1/m].")
      .def_property_readonly("max_abs_curvature", &Track::max_abs_curvature, "[1/m]")
      .def_property_readonly("max_half_width", &Track::max_half_width, "[m]")
      .def_property_readonly(
          "left_boundary",
          [](const Track& t) { return boundary_points(t.left_x(), t.left_y()); },
          "Left boundary points, shape (size, 2) [m].")
      .def_property_readonly(
          "right_boundary",
          [](const Track& t) { return boundary_points(t.right_x(), t.right_y()); },
          "Right boundary points, shape (size, 2) [m].")
      .def_property_readonly(
          "boundary_folds",
          [](const Track& t) {
            std::vector<std::tuple<std::string, std::int64_t, std::int64_t>> out;
            for (const auto& f : t.boundary_folds()) {
              out.emplace_back(f.left ? "left" : "right", f.first, f.last);
            }
            return out;
          },
          "Where a boundary folds over itself: (side, first point, last point) per side that "
          "folds, left first; empty for most tracks.")
      .def("project", &Track::project, py::arg("x"), py::arg("y"), py::arg("yaw") = 0.0,
           py::arg("hint") = -1,
           "Nearest point of the centre line to (x, y). hint: the segment of a previous "
           "projection (searched locally from there), or -1 to search the whole line.")
      .def("curvature_at", [](const Track& t, double s) { return t.curvature_at(s, -1); },
           py::arg("s"), "Curvature at progress s (taken modulo the length) [1/m].")
      .def("pose_at", [](const Track& t, double s) {
             const auto p = t.pose_at(s);
             return std::make_tuple(p.x, p.y, p.heading);
           }, py::arg("s"), "Centre-line point and track heading at progress s: (x, y, heading).")
      .def("cast_ray", [](const Track& t, double x, double y, double angle, double max_range) {
             return t.cast_ray(x, y, tarsk::libm::cos(angle), tarsk::libm::sin(angle), max_range);
           }, py::arg("x"), py::arg("y"), py::arg("angle"), py::arg("max_range"),
           "Distance from (x, y) in direction angle to the nearest boundary, or max_range.");
}

// LapTimer.
void bind_lap_timer(py::module_& m) {
  py::class_<LapTimer>(
      m, "LapTimer",
      "Lap and sector times from progress along a closed centre line. A lap counts when the "
      "progress, unwrapped, passes the start line going forward one full length after the "
      "lap began; crossing times are interpolated between updates; a lap with any update "
      "outside the track is not recorded.")
      .def(py::init([](double length, std::size_t sectors) { return LapTimer(length, sectors); }),
           py::arg("length"), py::arg("sectors") = 3)
      .def("reset", [](LapTimer& l, double s, double t, bool on_track) {
             if (!l.reset(s, t, on_track)) {
               throw py::value_error("LapTimer.reset: s must lie in (-length, length) = (" +
                                     format_number(-l.length()) + ", " +
                                     format_number(l.length()) + ") and t must be finite, got s=" +
                                     format_number(s) + " t=" + format_number(t));
             }
           }, py::arg("s"), py::arg("t"), py::arg("on_track") = true,
           "Starts over at progress s and time t (a negative s stands behind the start line).")
      .def("update", [](LapTimer& l, double s, double t, bool on_track) {
             if (!LapTimer::valid_progress(s, l.length()) || !std::isfinite(t)) {
               throw py::value_error("LapTimer.update: s must lie in [0, length) = [0, " +
                                     format_number(l.length()) + ") and t must be finite, got s=" +
                                     format_number(s) + " t=" + format_number(t));
             }
             return l.update(s, t, on_track);
           }, py::arg("s"), py::arg("t"), py::arg("on_track") = true,
           "The car is at progress s at time t; returns the progress since the last update [m].")
      .def_property_readonly("voided_laps", &LapTimer::voided_laps,
                             "Laps completed with an update outside the track (not recorded).")
      .def_property_readonly("length", &LapTimer::length)
      .def_property_readonly("sectors", &LapTimer::sectors)
      .def_property_readonly("lap_count", &LapTimer::lap_count)
      .def_property_readonly("unwrapped_progress", &LapTimer::unwrapped_progress)
      .def_property_readonly("timing", &LapTimer::timing)
      .def_property_readonly("lap_valid", &LapTimer::lap_valid)
      .def_property_readonly(
          "lap_times", [](const LapTimer& l) { return l.lap_times(); }, "Recorded laps [s].")
      .def_property_readonly(
          "lap_end_times", [](const LapTimer& l) { return l.lap_end_times(); },
          "When each recorded lap ended [s].")
      .def_property_readonly(
          "sector_times",
          [](const LapTimer& l) { return tarsk::bindings::sector_rows(l); },
          "Sector times of each recorded lap [s].");
}

// RangeSensorSpec.
void bind_range_sensor_spec(py::module_& m) {
  py::class_<RangeSensorSpec>(m, "RangeSensorSpec",
                              "Beams spread evenly over a field of view centred on the heading.")
      .def(py::init<>())
      .def_readwrite("beams", &RangeSensorSpec::beams, "Number of beams; 0: no sensor.")
      .def_readwrite("fov", &RangeSensorSpec::fov, "Field of view [rad].")
      .def_readwrite("max", &RangeSensorSpec::max, "Longest range a beam reads [m].")
      .def_readwrite("noise", &RangeSensorSpec::noise,
                     "Standard deviation of the Gaussian noise [m].")
      .def_readwrite("mount_x", &RangeSensorSpec::mount_x,
                     "Sensor position ahead of the centre of gravity [m].");
}

// RangeSensor.
void bind_range_sensor(py::module_& m) {
  py::class_<RangeSensor>(m, "RangeSensor", "A planar range sensor against track boundaries.")
      .def(py::init([](const RangeSensorSpec& spec) { return RangeSensor(spec); }),
           py::arg("spec"))
      .def_property_readonly("spec", &RangeSensor::spec)
      .def_property_readonly(
          "beam_angles",
          [](const RangeSensor& r) {
            std::vector<double> v(r.spec().beams);
            for (std::size_t k = 0; k < v.size(); ++k) v[k] = r.beam_angle(k);
            return new_array(v);
          },
          "Beam directions relative to the heading [rad].")
      .def(
          "scan",
          [](const RangeSensor& r, const Track& track, double x, double y, double yaw,
             tarsk::sim::Rng& rng) {
            py::array_t<double> out(static_cast<py::ssize_t>(r.spec().beams));
            r.scan(track, x, y, tarsk::libm::cos(yaw), tarsk::libm::sin(yaw), rng, out.mutable_data());
            return out;
          },
          py::arg("track"), py::arg("x"), py::arg("y"), py::arg("yaw"), py::arg("rng"),
          "Ranges of every beam from the pose (x, y, yaw) [m]; noise is drawn from rng.");
}

// RewardSpec.
void bind_reward_spec(py::module_& m) {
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
  py::enum_<tarsk::race::ActionMode>(m, "ActionMode", "What the second action entry is.")
      .value("accel", tarsk::race::ActionMode::kAccel, "a longitudinal acceleration command [m/s^2]")
      .value("speed", tarsk::race::ActionMode::kSpeed,
             "a target speed [m/s], held by the native speed controller");
  {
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
  py::class_<BatchEnv>(
      m, "BatchEnv",
      "N cars on one track stepped together: the native core of the race environments.")
      .def(py::init([](std::shared_ptr<const Track> track, const RaceConfig& config,
                       std::size_t cars) {
             return std::make_unique<BatchEnv>(std::move(track), config, cars);
           }),
           py::arg("track"), py::arg("config"), py::arg("cars"))
      .def_property_readonly("size", &BatchEnv::size)
      .def_property_readonly("obs_size", &BatchEnv::obs_size)
      .def_property_readonly("obs_low", [](const BatchEnv& e) { return new_array(e.obs_low()); })
      .def_property_readonly("obs_high", [](const BatchEnv& e) { return new_array(e.obs_high()); })
      .def_property_readonly("action_low", [](const BatchEnv& e) {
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
            check_index(e, i);
            e.seed(i, master);
          },
          py::arg("car"), py::arg("master"), "Seeds the car's sensor and start streams.")
      .def(
          "check_pose",
          [](const BatchEnv& e, const py::handle& pose) {
            const auto p = read_pose(pose);
            return p ? e.check_pose(*p) : std::string();
          },
          py::arg("pose"), "Empty when the pose is a usable start, otherwise what is wrong.")
      .def(
          "reset",
          [](BatchEnv& e, std::size_t i, const py::handle& pose) {
            check_index(e, i);
            const auto p = read_pose(pose);
            if (p) {
              const std::string problem = e.check_pose(*p);
              if (!problem.empty()) throw py::value_error(problem);
            }
            py::array_t<float> obs = new_obs(e);
            e.reset(i, p ? &*p : nullptr, obs.mutable_data());
            return obs;
          },
          py::arg("car"), py::arg("pose") = py::none(),
          "Starts car's episode at pose (x, y, yaw[, speed]) or the configured start; "
          "returns its observation.")
      .def(
          "reset_all",
          [](BatchEnv& e) {
            py::array_t<float> obs({static_cast<py::ssize_t>(e.size()),
                                    static_cast<py::ssize_t>(e.obs_size())});
            e.reset_cars(nullptr, obs.mutable_data());
            return obs;
          },
          "Starts every car's episode at the configured start; returns the observations.")
      .def(
          "reset_poses",
          [](BatchEnv& e, const py::sequence& poses) {
            if (static_cast<std::size_t>(py::len(poses)) != e.size()) {
              throw py::value_error("poses must hold one pose (or None) per car: " +
                                    std::to_string(e.size()));
            }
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
            check_index(e, i);
            const auto [a0, a1] = read_action(action);
            py::array_t<float> obs = new_obs(e);
            const auto out = e.step(i, a0, a1, obs.mutable_data());
            return py::make_tuple(std::move(obs), out.reward, out.terminated, out.truncated,
                                  car_info(e, i));
          },
          py::arg("car"), py::arg("action"),
          "Steps one car: (observation, reward, terminated, truncated, info).")
      .def(
          "step_all",
          [](BatchEnv& e, const py::handle& actions, bool autoreset,
             const py::handle& active) {
            const std::size_t n = e.size();
            DoubleArray a = DoubleArray::ensure(actions);
            if (!a) {
              PyErr_Clear();
              throw py::type_error("actions must be an array of shape (" + std::to_string(n) +
                                   ", 2)");
            }
            if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(0)) != n || a.shape(1) != 2) {
              throw py::value_error("actions must have shape (" + std::to_string(n) +
                                    ", 2), got shape " + shape_text(a));
            }
            const double* ad = a.data();
            for (std::size_t i = 0; i < 2 * n; ++i) {
              if (!std::isfinite(ad[i])) {
                throw py::value_error("actions[" + std::to_string(i / 2) + "] must be finite, got " +
                                      format_pair(ad[2 * (i / 2)], ad[2 * (i / 2) + 1]));
              }
            }
            std::vector<char> mask_storage;
            const bool* mask = nullptr;
            py::array_t<bool, py::array::c_style | py::array::forcecast> active_arr;
            if (!active.is_none()) {
              active_arr = py::array_t<bool, py::array::c_style | py::array::forcecast>::ensure(active);
              if (!active_arr || active_arr.ndim() != 1 ||
                  static_cast<std::size_t>(active_arr.shape(0)) != n) {
                PyErr_Clear();
                throw py::value_error("active must be a boolean array of shape (" +
                                      std::to_string(n) + ",)");
              }
              mask = active_arr.data();
            }
            const auto rows = static_cast<py::ssize_t>(n);
            py::array_t<float> obs({rows, static_cast<py::ssize_t>(e.obs_size())});
            py::array_t<double> rewards(rows);
            py::array_t<bool> terminated(rows);
            py::array_t<bool> truncated(rows);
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
            const std::size_t n = e.size();
            py::array_t<std::int64_t> laps(static_cast<py::ssize_t>(n));
            py::array_t<double> last(static_cast<py::ssize_t>(n));
            py::array_t<double> progress(static_cast<py::ssize_t>(n));
            py::array_t<double> time(static_cast<py::ssize_t>(n));
            for (std::size_t i = 0; i < n; ++i) {
              const LapTimer& l = e.laps(i);
              laps.mutable_data()[i] = static_cast<std::int64_t>(l.lap_count());
              last.mutable_data()[i] = l.lap_count() ? l.lap_times().back() : 0.0;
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
             check_index(e, i);
             return car_info(e, i);
           }, py::arg("car"), "Car's lap count, last lap time, progress and episode time.")
      .def("state", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.state(i);
           }, py::arg("car"), "A copy of the car's state.")
      .def("projection", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.projection(i);
           }, py::arg("car"))
      .def("lap_times", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
             return e.laps(i).lap_times();
           }, py::arg("car"), "The car's recorded lap times this episode [s].")
      .def("sector_times", [](const BatchEnv& e, std::size_t i) {
             check_index(e, i);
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
             return e.hash_hex(i);
           }, py::arg("car"),
           "FNV-1a hash of every state the car started an episode in or stepped to, in order "
           "(16 hex digits).");
}

}  // namespace

void bind_race(py::module_& m) {
  bind_module_constants_and_functions(m);
  bind_projection(m);
  bind_track(m);
  bind_lap_timer(m);
  bind_range_sensor_spec(m);
  bind_range_sensor(m);
  bind_reward_spec(m);
  bind_action_mode_and_terms(m);
  bind_race_config(m);
  bind_batch_env(m);
}
