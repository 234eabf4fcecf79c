#pragma once
// The differential of one driven axle: how a total longitudinal force
// demand is split between its two wheels (open, spool, limited slip), each
// share then spent through that wheel's friction ellipse. Pure inline
// arithmetic; nothing throws or allocates.

#include <cmath>

#include <tarsk/params.hpp>
#include <tarsk/tyre.hpp>

namespace tarsk {

// One wheel of an axle as the differential sees it.
struct AxleWheel {
  double fy_pure = 0.0;  // lateral demand: the pure-slip lateral force [N]
  double fx_max = 0.0;   // longitudinal semi-axis of its friction ellipse [N]
  double fy_max = 0.0;   // lateral semi-axis of its friction ellipse [N]
  double c_kappa = 0.0;  // slip stiffness at its load [N per unit slip]
  double vx_safe = 0.0;  // patch longitudinal velocity, floored away from zero [m/s]
};

// A longitudinal force demand for each wheel of an axle [N].
struct AxleDemand {
  double left = 0.0;
  double right = 0.0;
};

// What an axle's two wheels deliver.
struct AxleForces {
  CombinedForce left{0.0, 0.0, false};
  CombinedForce right{0.0, 0.0, false};
};

// The wheel spent through its ellipse with longitudinal demand fx; it
// always carries its full lateral demand into the ellipse.
inline CombinedForce spend(const AxleWheel& w, double fx) {
  return friction_ellipse(fx, w.fy_pure, w.fx_max, w.fy_max);
}

// A locked axle: both patches at one rim speed u [m/s], each under its
// linear slip stiffness, f_i = a_i u - c_i with a_i = c_i / vx_i, together
// delivering f_axle [N]: u = ((c_l + c_r) + f_axle) / (a_l + a_r). Two
// unloaded wheels, or both patches rolling backwards (a_l + a_r <= 0),
// transmit nothing.
inline AxleDemand locked_axle_demand(const AxleWheel& l, const AxleWheel& r, double f_axle) {
  const double al = l.c_kappa / l.vx_safe;
  const double ar = r.c_kappa / r.vx_safe;
  const double denom = al + ar;
  if (denom <= 0.0) return {};
  const double rim_speed = ((l.c_kappa + r.c_kappa) + f_axle) / denom;
  return {al * rim_speed - l.c_kappa, ar * rim_speed - r.c_kappa};
}

// f_axle [N] split by differential d, then spent through each ellipse:
// - open: equal torque, f_axle / 2 each; whichever wheel the ellipse cut
//   harder caps the other at its delivered force;
// - spool: the locked-axle demands;
// - LSD: the locked-axle demands while the torque holding the wheels
//   together, wheel_radius |f_l - f_r|, stays within lsd_preload [N m];
//   past it each wheel gets f_axle / 2, the slower patch plus and the
//   faster minus lsd_preload / (2 wheel_radius), equal halves at equal
//   patch speeds.
// An unknown differential delivers nothing.
inline AxleForces split_axle(Differential d, double f_axle, const AxleWheel& l,
                             const AxleWheel& r, double lsd_preload, double wheel_radius) {
  AxleForces out;
  switch (d) {
    case Differential::kOpen: {
      const double half = f_axle * 0.5;
      out.left = spend(l, half);
      out.right = spend(r, half);
      const double mag_l = std::fabs(out.left.fx);
      const double mag_r = std::fabs(out.right.fx);
      if (mag_r > mag_l) {
        out.right = spend(r, out.left.fx);
      } else if (mag_l > mag_r) {
        out.left = spend(l, out.right.fx);
      }
      break;
    }
    case Differential::kSpool: {
      const AxleDemand locked = locked_axle_demand(l, r, f_axle);
      out.left = spend(l, locked.left);
      out.right = spend(r, locked.right);
      break;
    }
    case Differential::kLsd: {
      AxleDemand demand = locked_axle_demand(l, r, f_axle);
      if (!(wheel_radius * std::fabs(demand.left - demand.right) <= lsd_preload)) {
        const double half = f_axle * 0.5;
        const double bias = (lsd_preload * 0.5) / wheel_radius;
        if (l.vx_safe < r.vx_safe) {
          demand = {half + bias, half - bias};
        } else if (l.vx_safe > r.vx_safe) {
          demand = {half - bias, half + bias};
        } else {
          demand = {half, half};
        }
      }
      out.left = spend(l, demand.left);
      out.right = spend(r, demand.right);
      break;
    }
  }
  return out;
}

}  // namespace tarsk
