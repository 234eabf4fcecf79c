// Infinite parameter values: every set validate accepts steps every tier and
// integrator from a moving state to a finite state. Each listed double is
// set in turn to +inf and to -inf, the defaults elsewhere.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include <tarsk/params.hpp>
#include <tarsk/params_fields.hpp>
#include <tarsk/state_fields.hpp>
#include <tarsk/vehicle_model.hpp>

namespace {

using tarsk::FieldList;
using tarsk::Integrator;
using tarsk::Tier;
using tarsk::TyreCoefficients;
using tarsk::VehicleParams;
using tarsk::VehicleState;

struct Variant {
  std::string field;
  VehicleParams params;
};

// One variant per listed double and sign, tyre fields included.
std::vector<Variant> infinite_variants() {
  std::vector<Variant> out;
  const double inf = std::numeric_limits<double>::infinity();
  FieldList<VehicleParams>::visit([&](const char* name, auto member, const char*) {
    using V = tarsk::member_value_t<decltype(member)>;
    if constexpr (std::is_same_v<V, double>) {
      for (double value : {inf, -inf}) {
        VehicleParams p;
        p.*member = value;
        out.push_back({std::string(name) + (value > 0 ? "=+inf" : "=-inf"), p});
      }
    } else if constexpr (std::is_same_v<V, TyreCoefficients>) {
      FieldList<TyreCoefficients>::visit([&](const char* tyre_name, auto tyre_member, const char*) {
        for (double value : {inf, -inf}) {
          VehicleParams p;
          (p.*member).*tyre_member = value;
          out.push_back({std::string(name) + "." + tyre_name + (value > 0 ? "=+inf" : "=-inf"), p});
        }
      });
    }
  });
  return out;
}

bool finite_state(const VehicleState& s) {
  bool ok = true;
  FieldList<VehicleState>::visit([&](const char*, auto member, const char*) {
    const auto& value = s.*member;
    using V = std::remove_cvref_t<decltype(value)>;
    if constexpr (std::is_same_v<V, double>) {
      ok = ok && std::isfinite(value);
    } else if constexpr (std::is_same_v<V, tarsk::Vec3>) {
      ok = ok && std::isfinite(value.x) && std::isfinite(value.y) && std::isfinite(value.z);
    } else {
      for (double x : value) ok = ok && std::isfinite(x);
    }
  });
  return ok;
}

TEST(InfiniteParams, EveryAcceptedSetStepsToAFiniteState) {
  const auto variants = infinite_variants();
  ASSERT_GT(variants.size(), 90u);  // 45 doubles of the car, 6 of each tyre, two signs
  int accepted = 0;
  for (const Variant& v : variants) {
    if (tarsk::validate(v.params) != nullptr) continue;
    ++accepted;
    for (Tier tier : {Tier::L0_Kinematic, Tier::L1_Bicycle, Tier::L2_DoubleTrack}) {
      for (Integrator integrator : {Integrator::kRK4, Integrator::kSemiImplicitEuler}) {
        const auto model = tarsk::VehicleModel::create(tier, v.params, integrator);
        VehicleState s;
        s.vel_body.x = 5.0;
        for (int k = 0; k < 300; ++k) {
          const double accel = k < 150 ? 3.0 : -3.0;
          model->step(s, tarsk::DriveInput{0.2, accel}, 0.001, nullptr);
        }
        EXPECT_TRUE(finite_state(s)) << v.field << " at tier " << static_cast<int>(tier)
                                     << ", integrator " << static_cast<int>(integrator);
      }
    }
  }
  // "No limit" stays expressible where the step copes with it.
  EXPECT_GT(accepted, 0);
}

// A refused infinity names its field: the message starts with the field's
// name (a tyre field's with "tyre").
TEST(InfiniteParams, ARefusalNamesTheField) {
  int refused = 0;
  for (const Variant& v : infinite_variants()) {
    const char* msg = tarsk::validate(v.params);
    if (msg == nullptr) continue;
    ++refused;
    const std::string field = v.field.substr(0, v.field.find('='));
    const auto dot = field.find('.');
    const std::string expected = dot == std::string::npos ? field : "tyre " + field.substr(dot + 1);
    const std::string text = msg;
    EXPECT_TRUE(text.find(expected) != std::string::npos || text.find("pack voltages") == 0 ||
                text.find("drive_efficiency") == 0)
        << v.field << ": " << text;
  }
  EXPECT_GT(refused, 0);
}

}  // namespace
