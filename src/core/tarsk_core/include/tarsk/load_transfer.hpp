#pragma once
// Static and quasi-static wheel loads. No suspension: load transfer follows
// the specific force instantly, clamped so no wheel carries a negative load
// while axle and total loads are conserved.

#include <array>

#include <tarsk/conventions.hpp>
#include <tarsk/params.hpp>

namespace tarsk {

struct WheelLoads {
  std::array<double, 4> fz{};   // per wheel, WheelIndex order [N]
  double fz_front = 0.0;        // front axle load [N]
  double fz_rear = 0.0;         // rear axle load [N]
  double transfer_long = 0.0;   // static minus actual front load; + accelerating [N]
  double transfer_lat = 0.0;    // half sum of (right - left); + to the right [N]
  bool wheel_lifted = false;    // a load had to be clamped at zero
};

inline WheelLoads static_loads(const VehicleParams& p) {
  const double weight = p.mass * kGravity;
  const double inv_wheelbase = 1.0 / p.wheelbase();
  WheelLoads w;
  w.fz_front = (weight * p.lr) * inv_wheelbase;
  w.fz_rear = (weight * p.lf) * inv_wheelbase;
  w.fz[kFrontLeft] = w.fz_front * 0.5;
  w.fz[kFrontRight] = w.fz_front * 0.5;
  w.fz[kRearLeft] = w.fz_rear * 0.5;
  w.fz[kRearRight] = w.fz_rear * 0.5;
  return w;
}

// ax, ay: body-frame specific force, positive forward and left [m/s^2].
inline WheelLoads quasi_static_loads(const VehicleParams& p, double ax, double ay) {
  const double weight = p.mass * kGravity;
  const double inv_wheelbase = 1.0 / p.wheelbase();
  const double static_front = (weight * p.lr) * inv_wheelbase;
  const double static_rear = (weight * p.lf) * inv_wheelbase;
  const double dfz_long = ((p.mass * ax) * p.h_cog) * inv_wheelbase;
  double fz_front = static_front - dfz_long;
  double fz_rear = static_rear + dfz_long;

  WheelLoads w;
  if (fz_front < 0.0) {
    fz_front = 0.0;
    fz_rear = weight;
    w.wheel_lifted = true;
  } else if (fz_rear < 0.0) {
    fz_rear = 0.0;
    fz_front = weight;
    w.wheel_lifted = true;
  }

  // Lateral transfer uses the static mass shares, not the transferred loads.
  const double mass_front = (p.mass * p.lr) * inv_wheelbase;
  const double mass_rear = (p.mass * p.lf) * inv_wheelbase;
  const double dfz_lat_front = ((mass_front * ay) * p.h_cog) / p.track_front;
  const double dfz_lat_rear = ((mass_rear * ay) * p.h_cog) / p.track_rear;

  double fz_fl = fz_front * 0.5 - dfz_lat_front;
  double fz_fr = fz_front * 0.5 + dfz_lat_front;
  double fz_rl = fz_rear * 0.5 - dfz_lat_rear;
  double fz_rr = fz_rear * 0.5 + dfz_lat_rear;

  if (fz_fl < 0.0) {
    fz_fl = 0.0;
    fz_fr = fz_front;
    w.wheel_lifted = true;
  } else if (fz_fr < 0.0) {
    fz_fr = 0.0;
    fz_fl = fz_front;
    w.wheel_lifted = true;
  }
  if (fz_rl < 0.0) {
    fz_rl = 0.0;
    fz_rr = fz_rear;
    w.wheel_lifted = true;
  } else if (fz_rr < 0.0) {
    fz_rr = 0.0;
    fz_rl = fz_rear;
    w.wheel_lifted = true;
  }

  w.fz = {fz_fl, fz_fr, fz_rl, fz_rr};
  w.fz_front = fz_front;
  w.fz_rear = fz_rear;
  w.transfer_long = static_front - fz_front;
  w.transfer_lat = ((fz_fr - fz_fl) + (fz_rr - fz_rl)) * 0.5;
  return w;
}

}  // namespace tarsk
