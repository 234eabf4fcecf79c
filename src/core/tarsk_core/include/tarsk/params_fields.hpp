#pragma once
// The field lists of TyreCoefficients and VehicleParams (see field_list.hpp),
// in the order the params digest hashes them: declaration order, except
// that provenance comes last, after v_eps, as published digests were
// computed over that byte sequence. The documentation is the Python
// docstring of each field.

#include <cstddef>

#include <tarsk/field_list.hpp>
#include <tarsk/params.hpp>
#include <tarsk/tyre.hpp>

namespace tarsk {

template <>
struct FieldList<TyreCoefficients> {
  static constexpr std::size_t kCount = 6;
  template <class V>
  static constexpr void visit(V&& v) {
    using T = TyreCoefficients;
    v("mu_y0", &T::mu_y0, "peak lateral friction at the nominal load [-]");
    v("mu_x0", &T::mu_x0, "peak longitudinal friction at the nominal load [-]");
    v("k_mu", &T::k_mu, "load sensitivity exponent, positive [-]");
    v("relax_length", &T::relax_length, "relaxation length [m]");
    v("shape_c", &T::shape_c, "Magic Formula shape factor C, above 1 [-]");
    v("curvature_e", &T::curvature_e, "Magic Formula curvature factor E, at most 1 [-]");
  }
};

// No padding: six doubles.
static_assert(listed_field_count<TyreCoefficients>() == FieldList<TyreCoefficients>::kCount);
static_assert(sizeof(TyreCoefficients) == listed_field_bytes<TyreCoefficients>(),
              "a TyreCoefficients field is missing from its field list");

template <>
struct FieldList<VehicleParams> {
  static constexpr std::size_t kCount = 41;
  template <class V>
  static constexpr void visit(V&& v) {
    using P = VehicleParams;
    v("mass", &P::mass, "total mass [kg]");
    v("izz", &P::izz, "yaw inertia [kg m^2]");
    v("ixx", &P::ixx, "roll inertia, L3 [kg m^2]");
    v("iyy", &P::iyy, "pitch inertia, L3 [kg m^2]");
    v("lf", &P::lf, "CoG to front axle [m]");
    v("lr", &P::lr, "CoG to rear axle [m]");
    v("track_front", &P::track_front, "[m]");
    v("track_rear", &P::track_rear, "[m]");
    v("h_cog", &P::h_cog, "CoG height [m]. No effect below L2.");
    v("wheel_radius", &P::wheel_radius, "[m]");
    v("c_alpha_f", &P::c_alpha_f, "front AXLE cornering stiffness, positive [N/rad]");
    v("c_alpha_r", &P::c_alpha_r, "rear AXLE cornering stiffness, positive [N/rad]");
    v("mu_clip", &P::mu_clip, "peak friction used to clip L1's linear tyre [-]");
    v("tyre_front", &P::tyre_front, "front MF-lite coefficients. No effect below L2.");
    v("tyre_rear", &P::tyre_rear, "rear MF-lite coefficients. No effect below L2.");
    v("c_kappa", &P::c_kappa,
      "longitudinal slip stiffness per tyre, positive [N per unit slip]. No effect below L2.");
    v("accel_max", &P::accel_max,
      "command bound [m/s^2]. From L2 the ESC curve decides what is delivered.");
    v("decel_max", &P::decel_max,
      "command bound, positive magnitude [m/s^2]. From L2 the regen limit is usually the "
      "operative brake limit.");
    v("v_max", &P::v_max, "[m/s]");
    v("layout", &P::layout, "driven axles. No effect below L2.");
    v("differential", &P::differential, "axle torque split. No effect below L2.");
    v("lsd_preload", &P::lsd_preload,
      "LSD locking preload torque across the axle [N m]. Consumed only when differential is "
      "Lsd.");
    v("torque_stall", &P::torque_stall,
      "total wheel torque at zero wheel speed, full throttle, at pack_nominal_v, before the "
      "current limit [N m]. No effect below L2.");
    v("omega_free", &P::omega_free,
      "wheel speed at which drive torque reaches zero, at pack_nominal_v [rad/s]. No effect "
      "below L2.");
    v("torque_per_amp", &P::torque_per_amp,
      "wheel torque per ampere of motor current [N m/A]; what turns the current limits into "
      "torque caps. No effect below L2.");
    v("drive_efficiency", &P::drive_efficiency,
      "wheel power over battery-terminal power, in (0, 1] [-]. Loses power in both directions. "
      "No effect below L2.");
    v("current_max", &P::current_max, "ESC drive current limit [A]. No effect below L2.");
    v("regen_current_max", &P::regen_current_max,
      "regen current limit [A]; the only brake the model has. No effect below L2.");
    v("pack_nominal_v", &P::pack_nominal_v,
      "the voltage the ESC curve is stated at [V]. No effect below L2.");
    v("pack_v_full", &P::pack_v_full, "open-circuit voltage at soc 1 [V]. No effect below L2.");
    v("pack_v_empty", &P::pack_v_empty, "open-circuit voltage at soc 0 [V]. No effect below L2.");
    v("pack_capacity_ah", &P::pack_capacity_ah, "[A h]. No effect below L2.");
    v("pack_internal_resistance", &P::pack_internal_resistance,
      "[ohm]; produces sag under load. No effect below L2.");
    v("steer_max", &P::steer_max, "road wheel travel, symmetric magnitude [rad]");
    v("steer_rate_max", &P::steer_rate_max, "servo slew limit [rad/s]. No effect below L2.");
    v("steer_bandwidth", &P::steer_bandwidth,
      "servo second-order natural frequency [rad/s]. No effect below L2.");
    v("steer_damping", &P::steer_damping,
      "servo damping ratio [-]; below 1 the servo overshoots. No effect below L2.");
    v("drag_coeff", &P::drag_coeff, "0.5 rho Cd A [kg/m]");
    v("roll_resist", &P::roll_resist, "[-]");
    v("v_eps", &P::v_eps, "slip-angle speed floor [m/s]. Numerical, not physical.");
    v("provenance", &P::provenance, nullptr);
  }
};

// The one gap in VehicleParams: after the 4-byte provenance, before v_eps.
static_assert(listed_field_count<VehicleParams>() == FieldList<VehicleParams>::kCount);
static_assert(sizeof(VehicleParams) ==
                  listed_field_bytes<VehicleParams>() +
                      (offsetof(VehicleParams, v_eps) -
                       (offsetof(VehicleParams, provenance) + sizeof(Provenance))),
              "a VehicleParams field is missing from its field list");

}  // namespace tarsk
