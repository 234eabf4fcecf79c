// Tracks and what measures a car on one: the track error type, the limits,
// check_track, generate_track, angle_remainder, Projection, Track, LapTimer,
// RangeSensorSpec and RangeSensor. Arrays go in and out as NumPy arrays;
// every array handed out is new, so nothing returned shares memory with
// what an earlier call returned.

#include "casters.hpp"
#include "laps.hpp"
#include "race_arrays.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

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

#include <tarsk/libm.hpp>
#include <tarsk/race/lap_timer.hpp>
#include <tarsk/race/range_sensor.hpp>
#include <tarsk/race/track.hpp>
#include <tarsk/race/track_generator.hpp>
#include <tarsk/bindings/interruptible.hpp>
#include <tarsk/sim/rng.hpp>

namespace py = pybind11;

namespace {

using tarsk::bindings::column;
using tarsk::bindings::new_array;
using tarsk::race::LapTimer;
using tarsk::race::Projection;
using tarsk::race::RangeSensor;
using tarsk::race::RangeSensorSpec;
using tarsk::race::Track;
using tarsk::race::TrackPoint;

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

std::string format_number(double a) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << a;
  return os.str();
}

// _native.TrackError, made by bind_module_constants_and_functions. A bare
// handle: never destroyed, as the interpreter may be gone by the time
// statics are.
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

// One bind function per class, called in registration order (which the
// docstring dump and the stubs follow) by bind_race_track.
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

}  // namespace

void bind_race_track(py::module_& m) {
  bind_module_constants_and_functions(m);
  bind_projection(m);
  bind_track(m);
  bind_lap_timer(m);
  bind_range_sensor_spec(m);
  bind_range_sensor(m);
}
