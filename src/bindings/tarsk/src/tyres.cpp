// The tyre: its coefficients, the built MF-lite tyre, the combined force and
// the tyre functions.

#include "bindings.hpp"
#include "fields.hpp"

#include <tarsk/params.hpp>
#include <tarsk/params_fields.hpp>
#include <tarsk/tyre.hpp>

namespace tarsk::bindings {

// A default constructor plus the listed fields, read-write, through the shared field helper; the
// coefficients carry no B, which make_mf_lite derives.
void bind_tyre_coefficients(py::module_& m) {
  py::class_<TyreCoefficients> cls(m, "TyreCoefficients");
  cls.def(py::init<>());
  def_fields(cls, Access::kReadWrite);
}

void bind_tyre(py::module_& m) {
  {
    py::class_<MfLite> cls(
        m, "MfLite",
        "A built MF-lite tyre: the coefficients with the stiffness factor B derived and the "
        "reference load fixed.\n\nBuild one with tarsk.make_mf_lite(); B is never taken from a "
        "file.");
    // Every factor is writable, so assigning b directly bypasses the derivation make_mf_lite
    // performs; the docstring's route is the one that keeps b consistent with the stiffness.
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
    // No constructor is bound and every field is read-only, so a CombinedForce comes to Python
    // only as a result, from friction_ellipse.
    cls.def_readonly("fx", &CombinedForce::fx, "longitudinal, positive forward [N]")
        .def_readonly("fy", &CombinedForce::fy, "lateral, positive left, ISO 8855 [N]")
        .def_readonly("saturated", &CombinedForce::saturated,
                      "the demand exceeded the ellipse and was scaled back");
  }

  // Takes one tyre's values. For an axle cornering stiffness of 200 N/rad in VehicleParams, pass
  // c_alpha = 100, with fz_nom that one tyre's static load.
  m.def("make_mf_lite", &tarsk::make_mf_lite, py::arg("coefficients"), py::arg("c_alpha"),
        py::arg("fz_nom"),
        "Build a tyre. c_alpha is the cornering stiffness of ONE tyre at fz_nom [N/rad]; a "
        "VehicleParams axle value is twice this. fz_nom is the static vertical load on that one "
        "tyre [N].\n\nThe stiffness factor B is derived here and is never read from a parameter "
        "set, so MF-lite reproduces the linear tyre exactly at small slip.");
  // A direct binding; all arguments can be given by keyword, with the tyre first.
  m.def("mf_lite_fy", &tarsk::mf_lite_fy, py::arg("tyre"), py::arg("alpha"), py::arg("fz"),
        "Pure-slip lateral force [N] at slip angle alpha [rad] and vertical load fz [N]. ISO "
        "8855: a positive slip angle gives a negative lateral force.");
  m.def("peak_lateral_force", &tarsk::peak_lateral_force, py::arg("tyre"), py::arg("fz"),
        "Peak lateral force magnitude [N] at a vertical load [N]. Falls short of mu_y0 * fz "
        "above the nominal load, which is load sensitivity.");
  m.def("peak_longitudinal_force", &tarsk::peak_longitudinal_force, py::arg("tyre"),
        py::arg("fz"), "Peak longitudinal force magnitude [N] at a vertical load [N].");
  // Evaluated at the given load, so it differs from the stiffness passed to make_mf_lite unless fz
  // equals that tyre's fz_nom.
  m.def("cornering_stiffness_at_load", &tarsk::cornering_stiffness_at_load, py::arg("tyre"),
        py::arg("fz"),
        "Cornering stiffness [N/rad] at a vertical load [N], positive: the slope of -Fy against "
        "alpha at the origin. The quantity a skidpad measures.");
  // A free function: it takes the two peak forces as plain numbers rather than a tyre, so any
  // source of limits can be used.
  m.def("friction_ellipse", &tarsk::friction_ellipse, py::arg("fx"), py::arg("fy"),
        py::arg("fx_max"), py::arg("fy_max"),
        "Spend one contact patch's budget on two demands. Returns the pair scaled back onto the "
        "ellipse when the demand exceeds it, and unchanged when it does not.");
}

}  // namespace tarsk::bindings
