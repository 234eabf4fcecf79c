#pragma once
// The plain record through which every parameter enters the core, and its
// physical sanity check. Defaults describe a provisional 1/10-scale car.

#include <cstdint>

#include <tarsk/tyre.hpp>

namespace tarsk {

enum class Provenance : std::int32_t {
  kProvisional = 0,  // literature- or plausibility-derived; not measured
  kIdentified = 1,   // fitted from vehicle data, with residuals
  kMeasured = 2,     // directly measured
};

// A 1/10-scale 4WD is a belt with no centre differential: the centre is
// locked and splits 50/50.
enum class DriveLayout : std::int32_t {
  kRearWheelDrive = 0,   // schema "2WD_rear"
  kFrontWheelDrive = 1,  // schema "2WD_front"
  kAllWheelDrive = 2,    // schema "4WD"
};

enum class Differential : std::int32_t {
  kOpen = 0,   // equal torque; the weaker wheel caps both
  kSpool = 1,  // locked axle: one shared wheel speed
  kLsd = 2,    // preloaded limited-slip; uses lsd_preload
};

struct VehicleParams {
  double mass = 3.5;                        // total mass [kg]
  double izz = 0.05;                        // yaw inertia [kg m^2]
  double ixx = 0.02;                        // roll inertia, L3 [kg m^2]
  double iyy = 0.06;                        // pitch inertia, L3 [kg m^2]
  double lf = 0.16;                         // CoG to front axle [m]
  double lr = 0.16;                         // CoG to rear axle [m]
  double track_front = 0.24;                // [m]
  double track_rear = 0.24;                 // [m]
  double h_cog = 0.06;                      // CoG height [m]
  double wheel_radius = 0.05;               // [m]
  double c_alpha_f = 420.0;                 // front AXLE cornering stiffness [N/rad]
  double c_alpha_r = 455.0;                 // rear AXLE cornering stiffness [N/rad]
  double mu_clip = 1.1;                     // friction clip of L1's linear tyre [-]
  TyreCoefficients tyre_front;              // front MF-lite coefficients
  TyreCoefficients tyre_rear;               // rear MF-lite coefficients
  double c_kappa = 120.0;                   // slip stiffness per tyre [N per unit slip]
  double accel_max = 8.0;                   // command bound [m/s^2]
  double decel_max = 12.0;                  // command bound, a magnitude [m/s^2]
  double v_max = 20.0;                      // positive acceleration cut above [m/s]
  DriveLayout layout = DriveLayout::kRearWheelDrive;
  Differential differential = Differential::kOpen;
  double lsd_preload = 0.0;                 // LSD locking preload [N m]
  double torque_stall = 2.0;                // wheel torque at stall, nominal V [N m]
  double omega_free = 480.0;                // wheel speed of zero torque, nominal V [rad/s]
  double torque_per_amp = 0.01;             // wheel torque per motor ampere [N m/A]
  double drive_efficiency = 0.85;           // wheel over terminal power, (0, 1] [-]
  double current_max = 120.0;               // ESC drive current limit [A]
  double regen_current_max = 40.0;          // regen current limit [A]
  double pack_nominal_v = 11.1;             // voltage the ESC curve is stated at [V]
  double pack_v_full = 12.6;                // open-circuit voltage at soc 1 [V]
  double pack_v_empty = 9.9;                // open-circuit voltage at soc 0 [V]
  double pack_capacity_ah = 5.2;            // [A h]
  double pack_internal_resistance = 0.02;   // [ohm]
  double steer_max = 0.4;                   // road wheel travel, magnitude [rad]
  double steer_rate_max = 10.0;             // servo slew limit [rad/s]
  double steer_bandwidth = 45.0;            // servo natural frequency [rad/s]
  double steer_damping = 0.7;               // servo damping ratio [-]
  double drag_coeff = 0.015;                // 0.5 rho Cd A [kg/m]
  double roll_resist = 0.015;               // rolling resistance coefficient [-]
  Provenance provenance = Provenance::kProvisional;
  double v_eps = 0.5;                       // slip-angle speed floor [m/s]

  double wheelbase() const { return lf + lr; }
};

// Null when p describes a possible object, otherwise a static message: the
// first failing check, in a fixed order. Never throws, never allocates.
const char* validate(const VehicleParams& p);

}  // namespace tarsk
