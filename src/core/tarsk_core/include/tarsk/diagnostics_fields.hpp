#pragma once
// The field list of StepDiagnostics (see field_list.hpp), in declaration
// order. The documentation is the Python docstring of each field; tier is
// an int32 here and a Tier in Python.

#include <cstddef>

#include <tarsk/field_list.hpp>
#include <tarsk/state.hpp>

namespace tarsk {

template <>
struct FieldList<StepDiagnostics> {
  static constexpr std::size_t kCount = 23;
  template <class V>
  static constexpr void visit(V&& v) {
    using D = StepDiagnostics;
    v("alpha", &D::alpha, "per-wheel slip angle [rad]");
    v("kappa", &D::kappa, "per-wheel slip ratio [-]");
    v("fx", &D::fx, "[N]");
    v("fy", &D::fy, "[N]");
    v("fz", &D::fz, "[N]");
    v("tyre_saturated", &D::tyre_saturated, nullptr);
    v("alpha_front", &D::alpha_front, "[rad]");
    v("alpha_rear", &D::alpha_rear, "[rad]");
    v("fy_front", &D::fy_front, "[N]");
    v("fy_rear", &D::fy_rear, "[N]");
    v("fz_front", &D::fz_front, "[N]");
    v("fz_rear", &D::fz_rear, "[N]");
    v("ax", &D::ax, "specific force [m/s^2]");
    v("ay", &D::ay, "specific force [m/s^2]");
    v("load_transfer_long", &D::load_transfer_long,
      "[N]. NaN below L2, which cannot transfer load.");
    v("load_transfer_lat", &D::load_transfer_lat, "[N]. NaN below L2.");
    v("drive_torque", &D::drive_torque,
      "total wheel torque the ESC delivered, after the curve, current and regen limits [N m]. "
      "Negative when braking. NaN below L2, which has no ESC.");
    v("pack_current", &D::pack_current,
      "battery terminal current [A], positive discharging, negative charging under regen. NaN "
      "below L2.");
    v("steer_saturated", &D::steer_saturated, nullptr);
    v("accel_saturated", &D::accel_saturated, nullptr);
    v("speed_saturated", &D::speed_saturated, nullptr);
    v("esc_saturated", &D::esc_saturated,
      "torque demand clipped by the ESC curve, current limit or regen limit. Always False below "
      "L2.");
    v("tier", &D::tier, "which tier produced these numbers, so a plot cannot be mislabelled");
  }
};

// The one gap: after the four tyre_saturated flags, before alpha_front.
static_assert(listed_field_count<StepDiagnostics>() == FieldList<StepDiagnostics>::kCount);
static_assert(sizeof(StepDiagnostics) ==
                  listed_field_bytes<StepDiagnostics>() +
                      (offsetof(StepDiagnostics, alpha_front) -
                       (offsetof(StepDiagnostics, tyre_saturated) + sizeof(std::array<bool, 4>))),
              "a StepDiagnostics field is missing from its field list");

}  // namespace tarsk
