// The plain records (Vec3, VehicleParams, VehicleState, DriveInput,
// StepDiagnostics) and the enumerations.

#include "bindings.hpp"
#include "fields.hpp"

#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <optional>
#include <string>

#include <tarsk/diagnostics_fields.hpp>
#include <tarsk/integrator.hpp>
#include <tarsk/vectors.hpp>
#include <tarsk/params.hpp>
#include <tarsk/params_fields.hpp>
#include <tarsk/state.hpp>
#include <tarsk/state_fields.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk::bindings {

namespace {

// Builds the text from the three components in x, y, z order, so Vec3(1, 2) prints with its
// defaulted z of 0 as the third number.
std::string repr_vec3(const Vec3& v) {
  return (Repr() << "Vec3(" << v.x << ", " << v.y << ", " << v.z << ")").str();
}

// Only the planar part of the state is printed: position x and y, yaw, body velocity x and y, the
// yaw rate taken from rates.z, and steer. Pitch, roll, steer_rate, soc, pack_v, the wheel speeds,
// Fz and alpha_lag are left out, so two states that differ only in those print the same.
std::string repr_state(const VehicleState& s) {
  return (Repr() << "VehicleState(pos=(" << s.pos.x << ", " << s.pos.y << "), yaw=" << s.yaw
                 << ", vel_body=(" << s.vel_body.x << ", " << s.vel_body.y
                 << "), yaw_rate=" << s.rates.z << ", steer=" << s.steer << ")")
      .str();
}

// Both fields of the input are printed, in the same order the keyword constructor takes them.
std::string repr_input(const DriveInput& u) {
  return (Repr() << "DriveInput(steer_cmd=" << u.steer_cmd << ", accel_cmd=" << u.accel_cmd
                 << ")")
      .str();
}

// The wheelbase here is a method call, derived rather than stored. Only mass, wheelbase and izz
// are shown, so parameter sets that differ in any other field print alike.
std::string repr_params(const VehicleParams& p) {
  return (Repr() << "VehicleParams(mass=" << p.mass << ", wheelbase=" << p.wheelbase()
                 << ", izz=" << p.izz << ")")
      .str();
}

}  // namespace

// Registers the five enumerations on the module. Each py::enum_ sits in its own block, so its
// builder object ends before the next one starts, and every value's docstring becomes
// Python-visible help text.
void bind_enums(py::module_& m) {
  {
    // L3_Extended is registered so Python can name it. Nothing in this registration refuses it;
    // the docstring describes behaviour that is decided where the tier is used.
    py::enum_<Tier>(m, "Tier", "Fidelity level, selected at construction. Not the roadmap phases P0-P5.")
        .value("L0_Kinematic", Tier::L0_Kinematic,
               "4 states. Ackermann geometry only. Mass, CoG, tyres and drivetrain have no effect "
               "on the trajectory, by design.")
        .value("L1_Bicycle", Tier::L1_Bicycle,
               "6 states. Sideslip, yaw dynamics, linear tyres clipped at the friction limit. No "
               "saturation shape, so no spin.")
        .value("L2_DoubleTrack", Tier::L2_DoubleTrack,
               "13 states. Double-track: four contact patches with per-corner vertical loads, "
               "MF-lite tyres with a real peak and falling branch, combined slip, tyre relaxation, "
               "quasi-static load transfer, and the drivetrain: open/spool/LSD differential with "
               "2WD or 4WD, ESC torque-speed curve with current and regen limits, battery sag and "
               "state of charge, and a slew-limited second-order steering servo. Braking is motor "
               "braking through the driven axle only. Still absent, deliberately: wheel rotational "
               "dynamics (no lockup or wheelspin events), a low-voltage cutoff, Ackermann geometry "
               "(parallel steer), and suspension.")
        .value("L3_Extended", Tier::L3_Extended,
               "Not implemented. Requesting it raises rather than silently substituting a lower "
               "tier.");
  }
  {
    // Python names drop the k prefix of the C++ enumerators, so Integrator.RK4 is
    // Integrator::kRK4.
    py::enum_<Integrator>(m, "Integrator")
        .value("RK4", Integrator::kRK4, "Fourth order, four evaluations. Default.")
        .value("SemiImplicitEuler", Integrator::kSemiImplicitEuler,
               "Symplectic, one evaluation. Cheaper; first order.");
  }
  {
    py::enum_<tarsk::Provenance>(m, "Provenance", "How a parameter set was obtained (NFR-08).")
        .value("Provisional", tarsk::Provenance::kProvisional,
               "Literature- or plausibility-derived. Not measured.")
        .value("Identified", tarsk::Provenance::kIdentified,
               "Fitted from vehicle data, with residuals.")
        .value("Measured", tarsk::Provenance::kMeasured, "Directly measured.");
  }
  {
    // The schema strings in the value docstrings are documentation only; no conversion from those
    // strings is bound here.
    py::enum_<tarsk::DriveLayout>(
        m, "DriveLayout",
        "Which axles the motor drives. Modelled from L2; a 4WD centre is locked 50/50, because a "
        "typical 1/10-scale 4WD is a belt with no centre diff.")
        .value("RearWheelDrive", tarsk::DriveLayout::kRearWheelDrive,
               "schema \"2WD_rear\"; the common competition layout")
        .value("FrontWheelDrive", tarsk::DriveLayout::kFrontWheelDrive, "schema \"2WD_front\"")
        .value("AllWheelDrive", tarsk::DriveLayout::kAllWheelDrive,
               "schema \"4WD\", locked centre, 50/50");
  }
  {
    // Lsd only describes its behaviour; the lsd_preload it mentions is a parameter field, not part
    // of this enumeration.
    py::enum_<tarsk::Differential>(
        m, "Differential", "How the driven axle splits torque between its wheels. Modelled from L2.")
        .value("Open", tarsk::Differential::kOpen, "equal torque; the weaker wheel caps both")
        .value("Spool", tarsk::Differential::kSpool, "locked axle: one shared wheel speed")
        .value("Lsd", tarsk::Differential::kLsd, "preloaded limited-slip; set lsd_preload");
  }
}

void bind_vec3(py::module_& m) {
  py::class_<Vec3> cls(m, "Vec3", "Three doubles. ISO 8855: x forward, y left, z up.");
  // The second constructor defaults z to 0.0, so Vec3(1.0, 2.0) is the planar vector (1, 2, 0)
  // while Vec3() is left to the struct's own defaults.
  cls.def(py::init<>())
      .def(py::init<double, double, double>(), py::arg("x"), py::arg("y"), py::arg("z") = 0.0);
  // Registers the struct's listed fields as read-write attributes through the shared field helper,
  // so x, y and z are assignable from Python.
  def_fields(cls, Access::kReadWrite);
  // __len__ returns 3 whatever the contents, matching the three items __iter__ yields, so len(v)
  // == len(tuple(v)) always holds.
  cls.def("norm", &Vec3::norm)
      .def("__len__", [](const Vec3&) { return 3; })
      // A tuple made when iteration starts: unpacking reads one consistent
      // snapshot even if the vector is a view that changes meanwhile.
      .def("__iter__",
           [](const Vec3& v) {
             // The py::typing wrapper only changes the annotation shown in signatures to
             // Iterator[float]; the object returned is a plain iterator over the new tuple.
             return py::typing::Iterator<double>(py::iter(py::make_tuple(v.x, v.y, v.z)));
           })
      .def("__repr__", &repr_vec3);
}

void bind_vehicle_params(py::module_& m) {
  py::class_<VehicleParams> cls(
      m, "VehicleParams",
      "The plain struct through which every parameter enters the core.\n\nSI units, ISO 8855 "
      "signs. Fields a given tier cannot represent have no effect on it, which is the specified "
      "behaviour and not an omission: at L0 and L1, changing h_cog changes nothing.\n\nUse "
      "tarsk.load_car() to build one from a car directory.");
  // Only a no-argument constructor is bound, so a parameter set is built empty and then filled
  // field by field, or loaded.
  cls.def(py::init<>());
  def_fields(cls, Access::kReadWrite);
  // wheelbase is a read-only property because it comes from a method, not a stored field;
  // assigning it from Python raises AttributeError.
  cls.def_property_readonly("wheelbase", &VehicleParams::wheelbase, "[m]")
      .def(
          "validate",
          [](const VehicleParams& p) -> std::optional<std::string> {
            // tarsk::validate returns a C string on failure and a null pointer on success. The
            // text is copied into a std::string before returning, so Python receives its own str
            // and None stands for valid.
            if (const char* reason = tarsk::validate(p)) return std::string(reason);
            return std::nullopt;
          },
          "None if the parameters describe a possible object, otherwise the reason. This is a "
          "physical sanity check, not schema validation: competition legality is "
          "tarsk_schema's job.")
      .def("__repr__", &repr_params);
}

void bind_vehicle_state(py::module_& m) {
  py::class_<VehicleState> cls(
      m, "VehicleState",
      "One state for every tier, so a controller moves between tiers unchanged. Trivially "
      "copyable.");
  cls.def(py::init<>());
  // The list's fields, registered with omega_w after pack_v (the list, in
  // hash order, has it after rates). Arrays read as new lists: a copy.
  static constexpr std::array<std::string_view, 13> kOrder = {
      "pos",   "yaw",        "pitch", "roll",   "vel_body", "rates",    "steer",
      "steer_rate", "soc",   "pack_v", "omega_w", "Fz",     "alpha_lag"};
  // Fields are registered in kOrder's sequence rather than the field list's own order, so
  // attribute listings and generated stubs follow kOrder.
  def_fields_in_order(cls, Access::kReadWrite, kOrder);
  // yaw_rate, vx and vy are read-only properties, while speed and sideslip are methods, so Python
  // reads s.vx but calls s.speed().
  cls.def_property_readonly(
          "yaw_rate", [](const VehicleState& s) { return s.yaw_rate(); }, "[rad/s]")
      .def_property_readonly("vx", &VehicleState::vx, "[m/s]")
      .def_property_readonly("vy", &VehicleState::vy, "[m/s]")
      .def("speed", &VehicleState::speed, "[m/s]")
      .def("sideslip", &VehicleState::sideslip,
           "body slip angle, positive when the velocity is to the left [rad]")
      .def(
          "copy", [](const VehicleState& s) { return s; },
          "A snapshot. The type is trivially copyable, so this is a memcpy.")
      .def("__copy__", [](const VehicleState& s) { return s; })
      .def("__repr__", &repr_state);
}

void bind_drive_input(py::module_& m) {
  py::class_<DriveInput> cls(m, "DriveInput",
                             "Commanded, pre-actuator. What was asked for, not what the car "
                             "achieved.");
  // Two constructors: DriveInput() keeps the struct defaults, while the keyword form defaults both
  // commands to 0.0, so DriveInput(0.3) steers 0.3 rad with no acceleration.
  cls.def(py::init<>())
      .def(py::init([](double steer_cmd, double accel_cmd) {
             // Aggregate initialisation fills members in declaration order, so this relies on
             // steer_cmd being declared before accel_cmd; reordering the struct would silently
             // swap the two commands.
             return DriveInput{steer_cmd, accel_cmd};
           }),
           py::arg("steer_cmd") = 0.0, py::arg("accel_cmd") = 0.0)
      .def_readwrite("steer_cmd", &DriveInput::steer_cmd, "road wheel angle, positive left [rad]")
      .def_readwrite("accel_cmd", &DriveInput::accel_cmd,
                     "longitudinal acceleration demand [m/s^2]")
      .def("__repr__", &repr_input);
}

void bind_step_diagnostics(py::module_& m) {
  py::class_<StepDiagnostics> cls(
      m, "StepDiagnostics",
      "Optional per-step diagnostics (CORE-12): why the car did what it did.\n\nQuantities a "
      "tier cannot represent are NaN, never zero. A plot of L0 slip angles is empty, which is "
      "the correct answer to the question.");
  // Every field below is read-only, so diagnostics can be read from Python but never written back
  // into a record.
  cls.def(py::init<>());
  // tier is an int32 in the record and a Tier in Python.
  def_fields(cls, Access::kReadOnly, "tier");
  // tier is skipped by def_fields and rebound here to return a Tier instead of the raw int32.
  // listed_doc gives the property the docstring the field list holds for tier, so its help text
  // matches the other fields.
  cls.def_property_readonly(
      "tier", [](const StepDiagnostics& d) { return static_cast<Tier>(d.tier); },
      listed_doc<StepDiagnostics>("tier"));
}

}  // namespace tarsk::bindings
