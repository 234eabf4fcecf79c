#pragma once
// MF-lite: a reduced Magic Formula for the pure-slip lateral force, load
// sensitivity of the peak friction, and a friction ellipse that spends one
// contact patch's budget. Pure inline arithmetic; nothing throws or checks.

#include <cmath>

#include <tarsk/libm.hpp>

namespace tarsk {

// One axle's MF-lite coefficient set, as a parameter set holds it. The
// stiffness factor B is deliberately absent: make_mf_lite derives it.
struct TyreCoefficients {
  double mu_y0 = 1.1;          // peak lateral friction at the nominal load [-]
  double mu_x0 = 1.2;          // peak longitudinal friction at the nominal load [-]
  double k_mu = 0.15;          // load sensitivity exponent [-]
  double relax_length = 0.08;  // relaxation length [m]
  double shape_c = 1.68;       // shape factor C, above 1 [-]
  double curvature_e = 0.42;   // curvature factor E, at most 1 [-]
};

// A built tyre: B derived, reference load fixed.
struct MfLite {
  double b = 0.0;       // stiffness factor B [-]
  double c = 1.68;      // shape factor C [-]
  double e = 0.42;      // curvature factor E [-]
  double mu_y0 = 1.1;   // peak lateral friction at fz_nom [-]
  double mu_x0 = 1.2;   // peak longitudinal friction at fz_nom [-]
  double k_mu = 0.15;   // load sensitivity exponent [-]
  double fz_nom = 1.0;  // static per-tyre load the coefficients are stated at [N]
};

// A force pair after the friction ellipse.
struct CombinedForce {
  double fx;       // longitudinal, positive forward [N]
  double fy;       // lateral, positive left [N]
  bool saturated;  // the demand exceeded the ellipse and was scaled back
};

// c_alpha is the cornering stiffness of ONE tyre at fz_nom [N/rad]. B is
// chosen so that the slope B*C*D at the origin equals c_alpha, which makes
// MF-lite reproduce the linear tyre of the lower tiers at small slip.
inline MfLite make_mf_lite(const TyreCoefficients& t, double c_alpha, double fz_nom) {
  MfLite m;
  m.b = c_alpha / ((t.shape_c * t.mu_y0) * fz_nom);
  m.c = t.shape_c;
  m.e = t.curvature_e;
  m.mu_y0 = t.mu_y0;
  m.mu_x0 = t.mu_x0;
  m.k_mu = t.k_mu;
  m.fz_nom = fz_nom;
  return m;
}

// The Magic Formula shape sin(C atan(Bx - E (Bx - atan Bx))), in [-1, 1].
// With 1 < C < 2 and E < 1 it peaks and then falls towards sin(C pi/2).
inline double mf_shape(double b, double c, double e, double slip) {
  const double bx = b * slip;
  const double atan_bx = libm::atan(bx);
  return libm::sin(c * libm::atan(bx - e * (bx - atan_bx)));
}

// The two peak forces of one tyre at one load.
struct TyrePeaks {
  double fx_max = 0.0;  // longitudinal peak, the ellipse's x semi-axis [N]
  double fy_max = 0.0;  // lateral peak, the ellipse's y semi-axis [N]
};

// fz_nom^k_mu: the load-independent factor of both peaks. It depends on the
// tyre alone, so a caller evaluating many loads forms it once.
inline double nominal_load_power(const MfLite& t) { return libm::pow(t.fz_nom, t.k_mu); }

// mu * fz * (fz / fz_nom)^-k_mu, evaluated as (mu * fz_nom^k_mu) * fz^(1 - k_mu)
// with nominal_power = nominal_load_power(t): mu * fz at the reference load
// (to rounding), less above it (load sensitivity), more below it. Both
// peaks share the one pow of the load. No load, no force; a NaN load is not
// "no load" and gives NaN.
inline TyrePeaks peak_forces(const MfLite& t, double nominal_power, double fz) {
  TyrePeaks out;
  if (fz <= 0.0) return out;
  const double load_power = libm::pow(fz, 1.0 - t.k_mu);
  out.fy_max = (t.mu_y0 * nominal_power) * load_power;
  out.fx_max = (t.mu_x0 * nominal_power) * load_power;
  return out;
}

inline double peak_lateral_force(const MfLite& t, double fz) {
  return peak_forces(t, nominal_load_power(t), fz).fy_max;
}

inline double peak_longitudinal_force(const MfLite& t, double fz) {
  return peak_forces(t, nominal_load_power(t), fz).fx_max;
}

// -fy_max * shape, shape = mf_shape(...) of the slip angle. ISO 8855: a
// positive slip angle gives a negative lateral force.
inline double pure_lateral_force(double fy_max, double shape) { return (-fy_max) * shape; }

inline double mf_lite_fy(const MfLite& t, double alpha, double fz) {
  return pure_lateral_force(peak_lateral_force(t, fz), mf_shape(t.b, t.c, t.e, alpha));
}

// c_kappa_nom * (fz / fz_nom)^(1 - k_mu): the slip stiffness of one tyre at
// load fz, following the load the way the peak force does; c_kappa_nom is
// its value at fz_nom [N per unit slip].
inline double slip_stiffness_at_load(const MfLite& t, double c_kappa_nom, double fz) {
  return libm::pow(fz / t.fz_nom, 1.0 - t.k_mu) * c_kappa_nom;
}

// Slope of -Fy against alpha at the origin: what a skidpad measures.
inline double cornering_stiffness_at_load(const MfLite& t, double fz) {
  return (t.b * t.c) * peak_lateral_force(t, fz);
}

// Radial scaling: keeps the ratio of the two demands, prioritises neither.
inline CombinedForce friction_ellipse(double fx, double fy, double fx_max, double fy_max) {
  CombinedForce out{0.0, 0.0, false};
  if (fx_max <= 0.0 || fy_max <= 0.0) {
    // No budget: nothing is delivered; a NaN demand counts as non-zero.
    out.saturated = (fx != 0.0 || fy != 0.0);
    return out;
  }
  const double nx = fx / fx_max;
  const double ny = fy / fy_max;
  const double demand = libm::hypot(nx, ny);
  if (demand <= 1.0) return {fx, fy, false};
  const double scale = 1.0 / demand;
  return {fx * scale, fy * scale, true};
}

}  // namespace tarsk
