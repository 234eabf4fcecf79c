// The _tarsk extension module: the core and the orchestration layer as
// CPython 3.12 sees them.
//
// Conventions kept throughout:
// - Records are held by value; a record-typed member reads as a live view
//   (reference_internal) that keeps its parent alive, and assigning to it
//   copies the value in. Arrays of four read as new lists.
// - No implicit conversions are registered, so a tuple is never accepted
//   where a record is expected.
// - Nothing here releases the interpreter lock: it is what serialises access
//   to objects that carry no locks of their own.
// - Registration order matters: later signatures name earlier types.

#include <pybind11/functional.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <locale>
#include <memory>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <tarsk/integrator.hpp>
#include <tarsk/math.hpp>
#include <tarsk/params.hpp>
#include <tarsk/state.hpp>
#include <tarsk/tyre.hpp>
#include <tarsk/vehicle_model.hpp>
#include <tarsk/version.hpp>
#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/manifest.hpp>
#include <tarsk/sim/manoeuvres.hpp>
#include <tarsk/sim/rng.hpp>
#include <tarsk/sim/simulation.hpp>

namespace py = pybind11;

namespace {

using tarsk::CombinedForce;
using tarsk::DriveInput;
using tarsk::Integrator;
using tarsk::MfLite;
using tarsk::StepDiagnostics;
using tarsk::Tier;
using tarsk::TyreCoefficients;
using tarsk::Vec3;
using tarsk::VehicleModel;
using tarsk::VehicleParams;
using tarsk::VehicleState;
using tarsk::sim::AgentManifest;
using tarsk::sim::AgentSpec;
using tarsk::sim::ConformanceSpec;
using tarsk::sim::Policy;
using tarsk::sim::Rng;
using tarsk::sim::RunManifest;
using tarsk::sim::Simulation;
using tarsk::sim::SimulationConfig;
using tarsk::sim::StepSteerSpec;
using tarsk::sim::TrajectoryHash;

using PolicySignature = DriveInput(const VehicleState&, double, Rng&);
using PolicyCallable = py::typing::Callable<PolicySignature>;

// ---------------------------------------------------------------------------
// Representations

// Default stream insertion: six significant digits, %g-like, so -0, nan and
// inf print as the C library prints them. The classic locale keeps the
// decimal point a full stop whatever the process locale is.
class Repr {
 public:
  Repr() { os_.imbue(std::locale::classic()); }
  template <class T>
  Repr& operator<<(const T& v) {
    os_ << v;
    return *this;
  }
  std::string str() const { return os_.str(); }

 private:
  std::ostringstream os_;
};

std::string repr_vec3(const Vec3& v) {
  return (Repr() << "Vec3(" << v.x << ", " << v.y << ", " << v.z << ")").str();
}

std::string repr_state(const VehicleState& s) {
  return (Repr() << "VehicleState(pos=(" << s.pos.x << ", " << s.pos.y << "), yaw=" << s.yaw
                 << ", vel_body=(" << s.vel_body.x << ", " << s.vel_body.y
                 << "), yaw_rate=" << s.rates.z << ", steer=" << s.steer << ")")
      .str();
}

std::string repr_input(const DriveInput& u) {
  return (Repr() << "DriveInput(steer_cmd=" << u.steer_cmd << ", accel_cmd=" << u.accel_cmd
                 << ")")
      .str();
}

std::string repr_params(const VehicleParams& p) {
  return (Repr() << "VehicleParams(mass=" << p.mass << ", wheelbase=" << p.wheelbase()
                 << ", izz=" << p.izz << ")")
      .str();
}

std::string repr_model(const VehicleModel& m) {
  return (Repr() << "VehicleModel(tier=" << tarsk::to_string(m.tier())
                 << ", integrator=" << tarsk::to_string(m.integrator()) << ")")
      .str();
}

// ---------------------------------------------------------------------------
// Views

// A record-typed member read as a live view. reference_internal: the object
// returned holds a reference to `self`, so the parent record lives at least
// as long as the view. Assigning a record copies its value into the parent.
template <class C, class M, class... Extra>
void def_view(py::class_<C>& cls, const char* name, M C::*member, const Extra&... extra) {
  cls.def_property(
      name,
      py::cpp_function([member](C& self) -> M& { return self.*member; }, py::is_method(cls),
                       py::return_value_policy::reference_internal),
      py::cpp_function([member](C& self, const M& value) { self.*member = value; },
                       py::is_method(cls), py::is_setter()),
      extra...);
}

// ---------------------------------------------------------------------------
// Input logs

// A replay log as Python hands it over: any sequence whose every element is
// a DriveInput. The whole sequence is converted before the call runs, so a
// bad element refuses the call (TypeError) before anything has changed.
struct InputLog {
  std::vector<DriveInput> entries;
};

}  // namespace

namespace pybind11::detail {

template <>
struct type_caster<InputLog> {
  PYBIND11_TYPE_CASTER(InputLog, io_name("collections.abc.Sequence", "list") + const_name("[") +
                                     make_caster<DriveInput>::name + const_name("]"));

  bool load(handle src, bool) {
    if (!isinstance<sequence>(src) || isinstance<str>(src) || isinstance<bytes>(src) ||
        isinstance<bytearray>(src)) {
      return false;
    }
    auto seq = reinterpret_borrow<sequence>(src);
    std::vector<DriveInput> entries;
    entries.reserve(seq.size());
    for (std::size_t i = 0; i < seq.size(); ++i) {
      const object item = seq[i];
      // Exact class or a Python subclass of it; None is not an input.
      if (!isinstance<DriveInput>(item)) return false;
      entries.push_back(item.cast<DriveInput>());
    }
    value.entries = std::move(entries);
    return true;
  }

  static handle cast(const InputLog& log, return_value_policy, handle parent) {
    return make_caster<std::vector<DriveInput>>::cast(log.entries, return_value_policy::copy,
                                                      parent);
  }
};

}  // namespace pybind11::detail

namespace {

// ---------------------------------------------------------------------------
// The policy bridge

// Writes the policy's (possibly advanced) copy of the stream back to the
// agent. Runs on every exit, a raising policy included, so the draws made
// before a raise persist exactly as they do for a native policy.
class StreamWriteBack {
 public:
  StreamWriteBack(Rng& agent_stream, const Rng& policy_stream)
      : agent_(agent_stream), policy_(policy_stream) {}
  StreamWriteBack(const StreamWriteBack&) = delete;
  StreamWriteBack& operator=(const StreamWriteBack&) = delete;
  ~StreamWriteBack() { agent_ = policy_; }

 private:
  Rng& agent_;
  const Rng& policy_;
};

// A Python callable serving as an agent's policy. Copies and destruction
// touch the callable's reference count, so they take the interpreter lock.
class PythonPolicy {
 public:
  explicit PythonPolicy(py::function fn) : fn_(std::move(fn)) {}
  PythonPolicy(const PythonPolicy& other) {
    py::gil_scoped_acquire gil;
    fn_ = other.fn_;
  }
  PythonPolicy(PythonPolicy&& other) noexcept = default;
  PythonPolicy& operator=(const PythonPolicy&) = delete;
  PythonPolicy& operator=(PythonPolicy&&) = delete;
  ~PythonPolicy() {
    if (!fn_) return;
    py::gil_scoped_acquire gil;
    py::object release = std::move(fn_);
  }

  DriveInput operator()(const VehicleState& state, double time, Rng& rng) const {
    // Already held (no binding releases it); taken so a native caller on
    // another thread would be safe as well.
    py::gil_scoped_acquire gil;
    // The policy gets a stream object of its own, a copy of the agent's.
    // Handing out the agent's stream itself would let a policy that keeps
    // the object reach the agent record after the simulation is gone.
    py::object stream = py::cast(Rng(rng), py::return_value_policy::move);
    const StreamWriteBack write_back(rng, stream.cast<const Rng&>());
    const py::object snapshot = py::cast(state, py::return_value_policy::copy);
    const py::float_ t(time);
    PyObject* args[] = {snapshot.ptr(), t.ptr(), stream.ptr()};
    auto result = py::reinterpret_steal<py::object>(
        PyObject_Vectorcall(fn_.ptr(), args, 3, nullptr));
    if (!result) throw py::error_already_set();
    try {
      // Anything but a DriveInput (or a subclass) fails here with
      // pybind11's "Unable to cast Python instance" error.
      return result.cast<DriveInput>();
    } catch (const py::reference_cast_error&) {
      // What None gives. Leaving a bound call, this particular error means
      // "try the next overload" to pybind11 and would surface as a TypeError
      // about the arguments of advance; it is a conversion failure of the
      // policy's result, so it goes on as one, with the same empty message.
      throw py::cast_error("");
    }
  }

 private:
  py::object fn_;
};

// A native policy wrapped as a Python callable. Small enough that pybind11
// keeps it inside the function record, which is what lets an assignment to
// AgentSpec.policy recognise it and store the native policy directly.
struct NativePolicyCall {
  std::shared_ptr<const Policy> policy;

  DriveInput operator()(const VehicleState& state, double time, Rng& rng) const {
    return (*policy)(state, time, rng);
  }
};

// unwrap_native_policy reads the functor where pybind11 stores small ones.
static_assert(sizeof(NativePolicyCall) <= sizeof(py::detail::function_record::data));

PolicyCallable wrap_policy(Policy policy) {
  py::cpp_function fn(NativePolicyCall{std::make_shared<const Policy>(std::move(policy))},
                      py::name("policy"), py::arg("state"), py::arg("time"), py::arg("rng"));
  return PolicyCallable(std::move(fn));
}

// The dispatcher pybind11 generated for NativePolicyCall; one per process,
// as the module refuses sub-interpreters.
py::handle (*native_policy_impl)(py::detail::function_call&) = nullptr;

const py::detail::function_record* function_record_of(const py::handle& fn) {
  const py::handle cfunc = py::detail::get_function(fn);
  if (!cfunc || !PyCFunction_Check(cfunc.ptr())) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(cfunc.ptr());
  if (self == nullptr) return nullptr;
  return py::detail::function_record_ptr_from_PyObject(self);
}

// The native policy inside a callable made by wrap_policy, or nothing.
std::optional<Policy> unwrap_native_policy(const py::handle& fn) {
  const py::detail::function_record* rec = function_record_of(fn);
  if (rec == nullptr || rec->impl != native_policy_impl || rec->next != nullptr) {
    return std::nullopt;
  }
  const auto* call = std::launder(reinterpret_cast<const NativePolicyCall*>(&rec->data));
  return *call->policy;
}

Policy policy_from_python(py::function fn) {
  if (std::optional<Policy> native = unwrap_native_policy(fn)) return std::move(*native);
  return PythonPolicy(std::move(fn));
}

// ---------------------------------------------------------------------------
// Module sections

void bind_enums(py::module_& m) {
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

  py::enum_<Integrator>(m, "Integrator")
      .value("RK4", Integrator::kRK4, "Fourth order, four evaluations. Default.")
      .value("SemiImplicitEuler", Integrator::kSemiImplicitEuler,
             "Symplectic, one evaluation. Cheaper; first order.");

  py::enum_<tarsk::Provenance>(m, "Provenance", "How a parameter set was obtained (NFR-08).")
      .value("Provisional", tarsk::Provenance::kProvisional,
             "Literature- or plausibility-derived. Not measured.")
      .value("Identified", tarsk::Provenance::kIdentified,
             "Fitted from vehicle data, with residuals.")
      .value("Measured", tarsk::Provenance::kMeasured, "Directly measured.");

  py::enum_<tarsk::DriveLayout>(
      m, "DriveLayout",
      "Which axles the motor drives. Modelled from L2; a 4WD centre is locked 50/50, because a "
      "typical 1/10-scale 4WD is a belt with no centre diff.")
      .value("RearWheelDrive", tarsk::DriveLayout::kRearWheelDrive,
             "schema \"2WD_rear\"; the common competition layout")
      .value("FrontWheelDrive", tarsk::DriveLayout::kFrontWheelDrive, "schema \"2WD_front\"")
      .value("AllWheelDrive", tarsk::DriveLayout::kAllWheelDrive,
             "schema \"4WD\", locked centre, 50/50");

  py::enum_<tarsk::Differential>(
      m, "Differential", "How the driven axle splits torque between its wheels. Modelled from L2.")
      .value("Open", tarsk::Differential::kOpen, "equal torque; the weaker wheel caps both")
      .value("Spool", tarsk::Differential::kSpool, "locked axle: one shared wheel speed")
      .value("Lsd", tarsk::Differential::kLsd, "preloaded limited-slip; set lsd_preload");
}

void bind_vec3(py::module_& m) {
  py::class_<Vec3> cls(m, "Vec3", "Three doubles. ISO 8855: x forward, y left, z up.");
  cls.def(py::init<>())
      .def(py::init<double, double, double>(), py::arg("x"), py::arg("y"), py::arg("z") = 0.0)
      .def_readwrite("x", &Vec3::x)
      .def_readwrite("y", &Vec3::y)
      .def_readwrite("z", &Vec3::z)
      .def("norm", &Vec3::norm)
      .def("__len__", [](const Vec3&) { return 3; })
      // A tuple made when iteration starts: unpacking reads one consistent
      // snapshot even if the vector is a view that changes meanwhile.
      .def("__iter__",
           [](const Vec3& v) {
             return py::typing::Iterator<double>(py::iter(py::make_tuple(v.x, v.y, v.z)));
           })
      .def("__repr__", &repr_vec3);
}

void bind_tyre_coefficients(py::module_& m) {
  py::class_<TyreCoefficients> cls(m, "TyreCoefficients");
  cls.def(py::init<>())
      .def_readwrite("mu_y0", &TyreCoefficients::mu_y0,
                     "peak lateral friction at the nominal load [-]")
      .def_readwrite("mu_x0", &TyreCoefficients::mu_x0,
                     "peak longitudinal friction at the nominal load [-]")
      .def_readwrite("k_mu", &TyreCoefficients::k_mu, "load sensitivity exponent, positive [-]")
      .def_readwrite("relax_length", &TyreCoefficients::relax_length, "relaxation length [m]")
      .def_readwrite("shape_c", &TyreCoefficients::shape_c,
                     "Magic Formula shape factor C, above 1 [-]")
      .def_readwrite("curvature_e", &TyreCoefficients::curvature_e,
                     "Magic Formula curvature factor E, at most 1 [-]");
}

void bind_tyre(py::module_& m) {
  {
    py::class_<MfLite> cls(
        m, "MfLite",
        "A built MF-lite tyre: the coefficients with the stiffness factor B derived and the "
        "reference load fixed.\n\nBuild one with tarsk.make_mf_lite(); B is never taken from a "
        "file.");
    cls.def(py::init<>())
        .def_readwrite("b", &MfLite::b, "stiffness factor, derived from cornering stiffness [-]")
        .def_readwrite("c", &MfLite::c, "shape factor [-]")
        .def_readwrite("e", &MfLite::e, "curvature factor [-]")
        .def_readwrite("mu_y0", &MfLite::mu_y0, "peak lateral friction at fz_nom [-]")
        .def_readwrite("mu_x0", &MfLite::mu_x0, "peak longitudinal friction at fz_nom [-]")
        .def_readwrite("k_mu", &MfLite::k_mu, "load sensitivity exponent [-]")
        .def_readwrite("fz_nom", &MfLite::fz_nom,
                       "the static per-tyre load the coefficients are stated at [N]");
  }
  {
    py::class_<CombinedForce> cls(m, "CombinedForce",
                                  "A tyre force pair after the friction budget has been spent.");
    cls.def_readonly("fx", &CombinedForce::fx, "longitudinal, positive forward [N]")
        .def_readonly("fy", &CombinedForce::fy, "lateral, positive left, ISO 8855 [N]")
        .def_readonly("saturated", &CombinedForce::saturated,
                      "the demand exceeded the ellipse and was scaled back");
  }

  m.def("make_mf_lite", &tarsk::make_mf_lite, py::arg("coefficients"), py::arg("c_alpha"),
        py::arg("fz_nom"),
        "Build a tyre. c_alpha is the cornering stiffness of ONE tyre at fz_nom [N/rad]; a "
        "VehicleParams axle value is twice this. fz_nom is the static vertical load on that one "
        "tyre [N].\n\nThe stiffness factor B is derived here and is never read from a parameter "
        "set, so MF-lite reproduces the linear tyre exactly at small slip.");
  m.def("mf_lite_fy", &tarsk::mf_lite_fy, py::arg("tyre"), py::arg("alpha"), py::arg("fz"),
        "Pure-slip lateral force [N] at slip angle alpha [rad] and vertical load fz [N]. ISO "
        "8855: a positive slip angle gives a negative lateral force.");
  m.def("peak_lateral_force", &tarsk::peak_lateral_force, py::arg("tyre"), py::arg("fz"),
        "Peak lateral force magnitude [N] at a vertical load [N]. Falls short of mu_y0 * fz "
        "above the nominal load, which is load sensitivity.");
  m.def("peak_longitudinal_force", &tarsk::peak_longitudinal_force, py::arg("tyre"),
        py::arg("fz"), "Peak longitudinal force magnitude [N] at a vertical load [N].");
  m.def("cornering_stiffness_at_load", &tarsk::cornering_stiffness_at_load, py::arg("tyre"),
        py::arg("fz"),
        "Cornering stiffness [N/rad] at a vertical load [N], positive: the slope of -Fy against "
        "alpha at the origin. The quantity a skidpad measures.");
  m.def("friction_ellipse", &tarsk::friction_ellipse, py::arg("fx"), py::arg("fy"),
        py::arg("fx_max"), py::arg("fy_max"),
        "Spend one contact patch's budget on two demands. Returns the pair scaled back onto the "
        "ellipse when the demand exceeds it, and unchanged when it does not.");
}

void bind_vehicle_params(py::module_& m) {
  py::class_<VehicleParams> cls(
      m, "VehicleParams",
      "The plain struct through which every parameter enters the core.\n\nSI units, ISO 8855 "
      "signs. Fields a given tier cannot represent have no effect on it, which is the specified "
      "behaviour and not an omission: at L0 and L1, changing h_cog changes nothing.\n\nUse "
      "tarsk.load_car() to build one from a car directory.");
  cls.def(py::init<>())
      .def_readwrite("mass", &VehicleParams::mass, "total mass [kg]")
      .def_readwrite("izz", &VehicleParams::izz, "yaw inertia [kg m^2]")
      .def_readwrite("ixx", &VehicleParams::ixx, "roll inertia, L3 [kg m^2]")
      .def_readwrite("iyy", &VehicleParams::iyy, "pitch inertia, L3 [kg m^2]")
      .def_readwrite("lf", &VehicleParams::lf, "CoG to front axle [m]")
      .def_readwrite("lr", &VehicleParams::lr, "CoG to rear axle [m]")
      .def_readwrite("track_front", &VehicleParams::track_front, "[m]")
      .def_readwrite("track_rear", &VehicleParams::track_rear, "[m]")
      .def_readwrite("h_cog", &VehicleParams::h_cog, "CoG height [m]. No effect below L2.")
      .def_readwrite("wheel_radius", &VehicleParams::wheel_radius, "[m]")
      .def_readwrite("c_alpha_f", &VehicleParams::c_alpha_f,
                     "front AXLE cornering stiffness, positive [N/rad]")
      .def_readwrite("c_alpha_r", &VehicleParams::c_alpha_r,
                     "rear AXLE cornering stiffness, positive [N/rad]")
      .def_readwrite("mu_clip", &VehicleParams::mu_clip,
                     "peak friction used to clip L1's linear tyre [-]");
  def_view(cls, "tyre_front", &VehicleParams::tyre_front,
           "front MF-lite coefficients. No effect below L2.");
  def_view(cls, "tyre_rear", &VehicleParams::tyre_rear,
           "rear MF-lite coefficients. No effect below L2.");
  cls.def_readwrite("c_kappa", &VehicleParams::c_kappa,
                    "longitudinal slip stiffness per tyre, positive [N per unit slip]. No effect "
                    "below L2.")
      .def_readwrite("accel_max", &VehicleParams::accel_max,
                     "command bound [m/s^2]. From L2 the ESC curve decides what is delivered.")
      .def_readwrite("decel_max", &VehicleParams::decel_max,
                     "command bound, positive magnitude [m/s^2]. From L2 the regen limit is "
                     "usually the operative brake limit.")
      .def_readwrite("v_max", &VehicleParams::v_max, "[m/s]")
      .def_readwrite("layout", &VehicleParams::layout, "driven axles. No effect below L2.")
      .def_readwrite("differential", &VehicleParams::differential,
                     "axle torque split. No effect below L2.")
      .def_readwrite("lsd_preload", &VehicleParams::lsd_preload,
                     "LSD locking preload torque across the axle [N m]. Consumed only when "
                     "differential is Lsd.")
      .def_readwrite("torque_stall", &VehicleParams::torque_stall,
                     "total wheel torque at zero wheel speed, full throttle, at pack_nominal_v, "
                     "before the current limit [N m]. No effect below L2.")
      .def_readwrite("omega_free", &VehicleParams::omega_free,
                     "wheel speed at which drive torque reaches zero, at pack_nominal_v [rad/s]. "
                     "No effect below L2.")
      .def_readwrite("torque_per_amp", &VehicleParams::torque_per_amp,
                     "wheel torque per ampere of motor current [N m/A]; what turns the current "
                     "limits into torque caps. No effect below L2.")
      .def_readwrite("drive_efficiency", &VehicleParams::drive_efficiency,
                     "wheel power over battery-terminal power, in (0, 1] [-]. Loses power in "
                     "both directions. No effect below L2.")
      .def_readwrite("current_max", &VehicleParams::current_max,
                     "ESC drive current limit [A]. No effect below L2.")
      .def_readwrite("regen_current_max", &VehicleParams::regen_current_max,
                     "regen current limit [A]; the only brake the model has. No effect below L2.")
      .def_readwrite("pack_nominal_v", &VehicleParams::pack_nominal_v,
                     "the voltage the ESC curve is stated at [V]. No effect below L2.")
      .def_readwrite("pack_v_full", &VehicleParams::pack_v_full,
                     "open-circuit voltage at soc 1 [V]. No effect below L2.")
      .def_readwrite("pack_v_empty", &VehicleParams::pack_v_empty,
                     "open-circuit voltage at soc 0 [V]. No effect below L2.")
      .def_readwrite("pack_capacity_ah", &VehicleParams::pack_capacity_ah,
                     "[A h]. No effect below L2.")
      .def_readwrite("pack_internal_resistance", &VehicleParams::pack_internal_resistance,
                     "[ohm]; produces sag under load. No effect below L2.")
      .def_readwrite("steer_max", &VehicleParams::steer_max,
                     "road wheel travel, symmetric magnitude [rad]")
      .def_readwrite("steer_rate_max", &VehicleParams::steer_rate_max,
                     "servo slew limit [rad/s]. No effect below L2.")
      .def_readwrite("steer_bandwidth", &VehicleParams::steer_bandwidth,
                     "servo second-order natural frequency [rad/s]. No effect below L2.")
      .def_readwrite("steer_damping", &VehicleParams::steer_damping,
                     "servo damping ratio [-]; below 1 the servo overshoots. No effect below L2.")
      .def_readwrite("drag_coeff", &VehicleParams::drag_coeff, "0.5 rho Cd A [kg/m]")
      .def_readwrite("roll_resist", &VehicleParams::roll_resist, "[-]")
      .def_readwrite("v_eps", &VehicleParams::v_eps,
                     "slip-angle speed floor [m/s]. Numerical, not physical.")
      .def_readwrite("provenance", &VehicleParams::provenance)
      .def_property_readonly("wheelbase", &VehicleParams::wheelbase, "[m]")
      .def(
          "validate",
          [](const VehicleParams& p) -> std::optional<std::string> {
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
  def_view(cls, "pos", &VehicleState::pos, "world position of the CoG [m]");
  cls.def_readwrite("yaw", &VehicleState::yaw, "heading, positive counter-clockwise [rad]")
      .def_readwrite("pitch", &VehicleState::pitch, "L3 only [rad]")
      .def_readwrite("roll", &VehicleState::roll, "L3 only [rad]");
  def_view(cls, "vel_body", &VehicleState::vel_body,
           "body-frame velocity: x forward, y left [m/s]");
  def_view(cls, "rates", &VehicleState::rates, "body roll, pitch and yaw rate [rad/s]");
  cls.def_readwrite("steer", &VehicleState::steer, "ACHIEVED road wheel angle [rad]")
      .def_readwrite("steer_rate", &VehicleState::steer_rate, "L2 on [rad/s]")
      .def_readwrite("soc", &VehicleState::soc, "fraction in [0, 1]")
      .def_readwrite("pack_v", &VehicleState::pack_v, "[V]")
      // Arrays read as new lists: a copy, not a view.
      .def_readwrite("omega_w", &VehicleState::omega_w, "wheel speeds, L2 on")
      .def_readwrite("Fz", &VehicleState::Fz, "vertical tyre loads, L2 on [N]")
      .def_readwrite("alpha_lag", &VehicleState::alpha_lag,
                     "lagged slip angle per wheel, L2 on [rad]")
      .def_property_readonly(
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
  cls.def(py::init<>())
      .def(py::init([](double steer_cmd, double accel_cmd) {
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
  cls.def(py::init<>())
      .def_readonly("alpha", &StepDiagnostics::alpha, "per-wheel slip angle [rad]")
      .def_readonly("kappa", &StepDiagnostics::kappa, "per-wheel slip ratio [-]")
      .def_readonly("fx", &StepDiagnostics::fx, "[N]")
      .def_readonly("fy", &StepDiagnostics::fy, "[N]")
      .def_readonly("fz", &StepDiagnostics::fz, "[N]")
      .def_readonly("tyre_saturated", &StepDiagnostics::tyre_saturated)
      .def_readonly("alpha_front", &StepDiagnostics::alpha_front, "[rad]")
      .def_readonly("alpha_rear", &StepDiagnostics::alpha_rear, "[rad]")
      .def_readonly("fy_front", &StepDiagnostics::fy_front, "[N]")
      .def_readonly("fy_rear", &StepDiagnostics::fy_rear, "[N]")
      .def_readonly("fz_front", &StepDiagnostics::fz_front, "[N]")
      .def_readonly("fz_rear", &StepDiagnostics::fz_rear, "[N]")
      .def_readonly("ax", &StepDiagnostics::ax, "specific force [m/s^2]")
      .def_readonly("ay", &StepDiagnostics::ay, "specific force [m/s^2]")
      .def_readonly("load_transfer_long", &StepDiagnostics::load_transfer_long,
                    "[N]. NaN below L2, which cannot transfer load.")
      .def_readonly("load_transfer_lat", &StepDiagnostics::load_transfer_lat,
                    "[N]. NaN below L2.")
      .def_readonly("drive_torque", &StepDiagnostics::drive_torque,
                    "total wheel torque the ESC delivered, after the curve, current and regen "
                    "limits [N m]. Negative when braking. NaN below L2, which has no ESC.")
      .def_readonly("pack_current", &StepDiagnostics::pack_current,
                    "battery terminal current [A], positive discharging, negative charging under "
                    "regen. NaN below L2.")
      .def_readonly("steer_saturated", &StepDiagnostics::steer_saturated)
      .def_readonly("accel_saturated", &StepDiagnostics::accel_saturated)
      .def_readonly("speed_saturated", &StepDiagnostics::speed_saturated)
      .def_readonly("esc_saturated", &StepDiagnostics::esc_saturated,
                    "torque demand clipped by the ESC curve, current limit or regen limit. "
                    "Always False below L2.")
      .def_property_readonly(
          "tier", [](const StepDiagnostics& d) { return static_cast<Tier>(d.tier); },
          "which tier produced these numbers, so a plot cannot be mislabelled");
}

void bind_vehicle_model(py::module_& m) {
  py::class_<VehicleModel> cls(m, "VehicleModel",
                               "One interface for every tier. step is const and allocates "
                               "nothing.");
  cls.def_static(
         "create",
         [](Tier tier, const VehicleParams& params, Integrator integrator) {
           return VehicleModel::create(tier, params, integrator);
         },
         py::arg("tier"), py::arg("params"),
         py::arg_v("integrator", Integrator::kRK4, "Integrator.RK4"),
         "Raises ValueError if the tier is not implemented or the parameters are physically "
         "impossible. An unimplemented tier is never silently substituted.")
      .def(
          "step",
          [](const VehicleModel& self, VehicleState& state, const DriveInput& input, double dt,
             StepDiagnostics* diagnostics) { self.step(state, input, dt, diagnostics); },
          py::arg("state"), py::arg("input"), py::arg("dt"), py::arg("diagnostics") = py::none(),
          "Advance state in place by dt. Passing diagnostics=None is the cheap path and does not "
          "change the trajectory.")
      .def_property_readonly("tier", &VehicleModel::tier)
      .def_property_readonly("integrator", &VehicleModel::integrator)
      // Not a view: every read returns an independent copy. The model holds
      // its parameters as a const member and promised never to change, so
      // writes through a view would break that promise (and write to a const
      // object). A copy answers every read the same and has nothing to keep
      // alive.
      .def_property_readonly("params",
                             [](const VehicleModel& self) { return VehicleParams(self.params()); })
      .def_property_readonly("state_dimension", &VehicleModel::state_dimension)
      .def("__repr__", &repr_model);
}

void bind_rng(py::module_& m) {
  py::class_<Rng> cls(m, "Rng",
                      "SplitMix64. Written out rather than taken from <random> because the "
                      "standard library's distributions are not specified to agree across "
                      "implementations, which would break the determinism claim.");
  cls.def(py::init<std::uint64_t>(), py::arg("seed") = 0)
      .def("next_u64", &Rng::next_u64)
      .def("uniform", py::overload_cast<>(&Rng::uniform), "[0, 1)")
      .def("uniform", py::overload_cast<double, double>(&Rng::uniform), py::arg("lo"),
           py::arg("hi"))
      .def("normal", py::overload_cast<>(&Rng::normal))
      .def("normal", py::overload_cast<double, double>(&Rng::normal), py::arg("mean"),
           py::arg("stddev"));

  m.def("derive_seed", &tarsk::sim::derive_seed, py::arg("master_seed"), py::arg("stream_index"),
        "One agent's stream seed. Mixed rather than added, so adjacent agents do not get "
        "correlated streams.");
}

void bind_manifest(py::module_& m) {
  {
    py::class_<AgentManifest> cls(m, "AgentManifest");
    cls.def_readonly("name", &AgentManifest::name)
        .def_readonly("tier", &AgentManifest::tier)
        .def_readonly("params_digest", &AgentManifest::params_digest)
        .def_readonly("seed", &AgentManifest::seed);
  }
  py::class_<RunManifest> cls(m, "RunManifest",
                              "SIM-06. What was simulated and what it was simulated with. Its "
                              "hash is what two parties compare when they disagree about a "
                              "result.");
  cls.def_readonly("tarsk_core_version", &RunManifest::tarsk_core_version)
      .def_readonly("schema_version", &RunManifest::schema_version)
      .def_readonly("dt", &RunManifest::dt)
      .def_readonly("steps", &RunManifest::steps)
      .def_readonly("integrator", &RunManifest::integrator)
      .def_readonly("master_seed", &RunManifest::master_seed)
      // A new list on every read; its elements are views of the manifest's
      // agent records, and each one keeps the manifest alive.
      .def_property_readonly("agents",
                             [](py::object self) {
                               auto& manifest = self.cast<RunManifest&>();
                               py::typing::List<AgentManifest> agents;
                               for (auto& agent : manifest.agents) {
                                 agents.append(py::cast(
                                     agent, py::return_value_policy::reference_internal, self));
                               }
                               return agents;
                             })
      .def_readonly("compiler_id", &RunManifest::compiler_id)
      .def_readonly("compiler_version", &RunManifest::compiler_version)
      .def_readonly("cxx_flags", &RunManifest::cxx_flags)
      .def_readonly("build_type", &RunManifest::build_type)
      .def_readonly("system_name", &RunManifest::system_name)
      .def_readonly("system_processor", &RunManifest::system_processor)
      .def_readonly("git_sha", &RunManifest::git_sha)
      .def_readonly("libc_id", &RunManifest::libc_id,
                    "The C library the run executed against, read at run time. The trajectory "
                    "hash tracks libm, so a run that differs here was never entitled to agree.")
      .def_readonly("libc_version", &RunManifest::libc_version,
                    "Version as the library reports it, e.g. '2.39'. Empty on platforms that "
                    "offer no runtime version.")
      .def_readonly("trajectory_hash", &RunManifest::trajectory_hash)
      .def_readonly("agent_trajectory_hashes", &RunManifest::agent_trajectory_hashes)
      .def("configuration_digest", &RunManifest::configuration_digest,
           "Digest of the setup, excluding the result. Two runs whose digests agree should "
           "produce the same trajectory hash.")
      .def("to_json", &RunManifest::to_json)
      .def("write", &RunManifest::write, py::arg("path"),
           "False if the file could not be written; does not raise, so a run that finished "
           "still reports its result.");
}

void bind_simulation(py::module_& m) {
  {
    py::class_<SimulationConfig> cls(m, "SimulationConfig");
    cls.def(py::init<>())
        .def_readwrite("dt", &SimulationConfig::dt, "fixed step [s], default 1 kHz")
        .def_readwrite("integrator", &SimulationConfig::integrator)
        .def_readwrite("master_seed", &SimulationConfig::master_seed)
        .def_readwrite("hash_stride", &SimulationConfig::hash_stride)
        .def_readwrite("schema_version", &SimulationConfig::schema_version);
  }
  {
    py::class_<AgentSpec> cls(m, "AgentSpec");
    cls.def(py::init<>())
        .def_readwrite("name", &AgentSpec::name)
        .def_readwrite("tier", &AgentSpec::tier);
    def_view(cls, "params", &AgentSpec::params);
    def_view(cls, "initial_state", &AgentSpec::initial_state);
    cls.def_property(
        "policy",
        py::cpp_function(
            [](const AgentSpec& spec) -> std::optional<PolicyCallable> {
              if (!spec.policy) return std::nullopt;
              return wrap_policy(spec.policy);
            },
            py::is_method(cls)),
        py::cpp_function(
            [](AgentSpec& spec, std::optional<PolicyCallable> fn) {
              if (!fn) {
                spec.policy = nullptr;
                return;
              }
              spec.policy = policy_from_python(std::move(*fn));
            },
            py::is_method(cls), py::is_setter()),
        "callable(state, time, rng) -> DriveInput. Must be a pure function of those three if "
        "the run is to replay.");
  }

  py::class_<Simulation> cls(m, "Simulation",
                             "N agents, one fixed step, in lockstep. Every policy sees the world "
                             "as it was at the start of the step, so a result cannot depend on "
                             "the order agents were added in.");
  cls.def(py::init<SimulationConfig>(),
          py::arg_v("config", SimulationConfig(), "SimulationConfig()"))
      .def(
          "add_agent", [](Simulation& self, const AgentSpec& spec) { return self.add_agent(spec); },
          py::arg("spec"), "Returns the agent's index. No upper bound on the count.")
      .def("advance", &Simulation::advance, "One step for every agent.")
      .def("run", &Simulation::run, py::arg("steps"))
      .def("run_for", &Simulation::run_for, py::arg("duration"),
           "Rounds to whole steps: a partial step would be a second step size.")
      .def("reset", &Simulation::reset,
           "Back to the initial states, clock, hashes and random streams. Does not rebuild the "
           "models, so a reset run is the same run.")
      .def(
          "replay", [](Simulation& self, const InputLog& log) { self.replay(log.entries); },
          py::arg("log"),
          "Re-run from a recorded input sequence, ignoring the policies. What a leaderboard "
          "appeal does when the policies are gone.")
      .def_property_readonly("agent_count", &Simulation::agent_count)
      .def_property_readonly("time", &Simulation::time,
                             "steps * dt, never an accumulated sum [s]")
      .def_property_readonly("step_count", &Simulation::step_count)
      .def_property_readonly("dt", &Simulation::dt)
      // The four accessors below return views of one agent's record. Agents
      // live in allocations of their own, so a view survives add_agent, and
      // reference_internal makes each view keep the simulation alive.
      .def(
          "state",
          [](Simulation& self, std::size_t index) -> VehicleState& { return self.state(index); },
          py::arg("index"), py::return_value_policy::reference_internal)
      .def(
          "diagnostics",
          [](const Simulation& self, std::size_t index) -> const StepDiagnostics& {
            return self.diagnostics(index);
          },
          py::arg("index"), py::return_value_policy::reference_internal)
      .def(
          "model",
          [](const Simulation& self, std::size_t index) -> const VehicleModel& {
            return self.model(index);
          },
          py::arg("index"), py::return_value_policy::reference_internal)
      .def(
          "rng", [](Simulation& self, std::size_t index) -> Rng& { return self.rng(index); },
          py::arg("index"), py::return_value_policy::reference_internal)
      .def("trajectory_hash", &Simulation::trajectory_hash)
      .def("agent_trajectory_hash", &Simulation::agent_trajectory_hash, py::arg("index"))
      .def("manifest", &Simulation::manifest)
      .def("set_input_logging", &Simulation::set_input_logging, py::arg("enabled"))
      .def_property_readonly("input_logging", &Simulation::input_logging)
      .def(
          "input_log",
          [](const Simulation& self) { return std::vector<DriveInput>(self.input_log()); },
          "Flat, step-major: entry (step * agent_count + agent).");
}

void bind_manoeuvres(py::module_& m) {
  {
    py::class_<StepSteerSpec> cls(m, "StepSteerSpec");
    cls.def(py::init<>())
        .def_readwrite("target_speed", &StepSteerSpec::target_speed, "[m/s]")
        .def_readwrite("steer", &StepSteerSpec::steer, "[rad]")
        .def_readwrite("t_step", &StepSteerSpec::t_step, "[s]")
        .def_readwrite("speed_gain", &StepSteerSpec::speed_gain);
  }
  m.def(
      "step_steer",
      [](const StepSteerSpec& spec) { return wrap_policy(tarsk::sim::step_steer(spec)); },
      py::arg_v("spec", StepSteerSpec(), "StepSteerSpec()"),
      "The P0 exit-gate manoeuvre: straight run-up, then one steer step held to the end.");
  m.def("hold_speed", &tarsk::sim::hold_speed, py::arg("state"), py::arg("target"),
        py::arg("gain") = 4.0, "Proportional speed hold on the body longitudinal component.");
  {
    py::class_<ConformanceSpec> cls(m, "ConformanceSpec");
    cls.def(py::init<>())
        .def_readwrite("tier", &ConformanceSpec::tier)
        .def_readwrite("integrator", &ConformanceSpec::integrator)
        .def_readwrite("dt", &ConformanceSpec::dt)
        .def_readwrite("duration", &ConformanceSpec::duration)
        .def_readwrite("initial_speed", &ConformanceSpec::initial_speed)
        .def_readwrite("seed", &ConformanceSpec::seed);
  }
  m.def(
      "make_conformance_run",
      [](const ConformanceSpec& spec) { return tarsk::sim::make_conformance_run(spec); },
      py::arg_v("spec", ConformanceSpec(), "ConformanceSpec()"),
      "The canonical scenario behind the published reference hashes. Uses the VehicleParams "
      "defaults, which are PROVISIONAL and describe no measured car: it is a determinism check, "
      "not a physics claim.");
}

void bind_hash(py::module_& m) {
  py::class_<TrajectoryHash> cls(
      m, "TrajectoryHash",
      "FNV-1a 64 over the bit patterns of the state doubles. Chosen for being trivial to "
      "reimplement correctly elsewhere, since every binding must agree with it digit for digit. "
      "Not cryptographic and not used as such: it detects divergence, it does not resist "
      "forgery.");
  cls.def(py::init<>())
      .def(
          "update", [](TrajectoryHash& self, double value) { self.update(value); },
          py::arg("value"))
      .def(
          "update_state",
          [](TrajectoryHash& self, const VehicleState& state) { self.update(state); },
          py::arg("state"))
      .def(
          "update_text",
          [](TrajectoryHash& self, const std::string& text) { self.update(text); },
          py::arg("text"))
      .def("value", &TrajectoryHash::value)
      .def("hex", &TrajectoryHash::hex);

  m.def(
      "hash_text", [](const std::string& text) { return tarsk::sim::hash_text(text); },
      py::arg("text"));
}

// Tried before pybind11's own translations, and interpreter-wide, so it also
// sees these exceptions when they cross another pybind11 module. Anything
// else is rethrown to the next translator.
void translate_exception(std::exception_ptr p) {
  try {
    if (p) std::rethrow_exception(p);
  } catch (const std::invalid_argument& e) {
    py::set_error(PyExc_ValueError, e.what());
  } catch (const std::out_of_range& e) {
    py::set_error(PyExc_IndexError, e.what());
  }
}

}  // namespace

PYBIND11_MODULE(_tarsk, m) {
  m.doc() =
      "Bindings for tarsk_core and tarsk_sim.\n\nImport the `tarsk` package rather than this "
      "module directly; this is the extension it is built on.";
  m.attr("__version__") = tarsk::kVersion;
  m.attr("core_version") = tarsk::kVersion;

  bind_vec3(m);
  bind_enums(m);
  bind_tyre_coefficients(m);
  bind_tyre(m);
  bind_vehicle_params(m);
  bind_vehicle_state(m);
  bind_drive_input(m);
  bind_step_diagnostics(m);
  bind_vehicle_model(m);

  {
    // Learn the dispatcher of a wrapped native policy once, so assignments
    // to AgentSpec.policy can tell those callables from Python ones.
    const PolicyCallable probe = wrap_policy(Policy{});
    native_policy_impl = function_record_of(probe)->impl;
  }
  bind_rng(m);
  bind_manifest(m);
  bind_simulation(m);
  bind_manoeuvres(m);
  bind_hash(m);

  py::register_exception_translator(&translate_exception);
}
