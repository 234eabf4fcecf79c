// validate: the first failing check decides the message, so the order of
// the checks is part of the contract. Cases are a table of one mutation of
// the default set each and the message it must produce.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <type_traits>

#include <tarsk/params.hpp>

namespace tarsk {
namespace {

// Used to show that validate reports a NaN field with the same message as an out-of-range value
// (MassNaN, VEpsNaN, FullNaN).
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The double nearest pi/2. The steer_max cases check that this value fails and that std::nextafter
// toward zero from it passes.
constexpr double kHalfPi = 1.5707963267948966;

// One table row. name becomes the gtest test name through the generator passed to
// INSTANTIATE_TEST_SUITE_P, so it must be unique and contain only letters, digits and underscores.
struct ValidateCase {
  const char* name;
  std::function<void(VehicleParams&)> mutate;
  const char* expected;  // nullptr: the set must pass
};

// Comparing two const char* with EXPECT_EQ would compare pointers, and a std::string cannot be
// built from nullptr. Turning both sides into text compares the messages and prints "<null>" for a
// passing set.
std::string show(const char* msg) { return msg ? msg : "<null>"; }

class Validate : public testing::TestWithParam<ValidateCase> {};

// Each case starts from a default-constructed VehicleParams, so only the fields its lambda changes
// differ from the defaults.
TEST_P(Validate, ReportsTheFirstFailingCheck) {
  VehicleParams p;
  GetParam().mutate(p);
  EXPECT_EQ(show(validate(p)), show(GetParam().expected));
}

// The expected texts must match validate's messages character for character. Cases with several
// mutations expect the message of whichever check comes first, which pins down the check order.
const ValidateCase kValidateCases[] = {
    {"Defaults", [](VehicleParams&) {}, nullptr},
    // One case per check, in check order.
    {"Mass", [](VehicleParams& p) { p.mass = 0.0; }, "mass must be positive [kg]"},
    {"Izz", [](VehicleParams& p) { p.izz = -1.0; }, "izz must be positive [kg m^2]"},
    {"Ixx", [](VehicleParams& p) { p.ixx = 0.0; }, "ixx must be positive [kg m^2]"},
    {"Iyy", [](VehicleParams& p) { p.iyy = 0.0; }, "iyy must be positive [kg m^2]"},
    {"Lf", [](VehicleParams& p) { p.lf = 0.0; }, "lf must be positive [m]"},
    {"Lr", [](VehicleParams& p) { p.lr = 0.0; }, "lr must be positive [m]"},
    {"TrackFront", [](VehicleParams& p) { p.track_front = 0.0; }, "track_front must be positive [m]"},
    {"TrackRear", [](VehicleParams& p) { p.track_rear = 0.0; }, "track_rear must be positive [m]"},
    {"HCog", [](VehicleParams& p) { p.h_cog = 0.0; }, "h_cog must be positive [m]"},
    {"WheelRadius", [](VehicleParams& p) { p.wheel_radius = 0.0; }, "wheel_radius must be positive [m]"},
    {"HCogOne", [](VehicleParams& p) { p.h_cog = 1.0; }, "h_cog implausibly high; SI units are metres"},
    {"HCogJustBelowOne", [](VehicleParams& p) { p.h_cog = 0.99; }, nullptr},
    {"CAlphaF", [](VehicleParams& p) { p.c_alpha_f = 0.0; }, "c_alpha_f must be positive [N/rad]"},
    {"CAlphaR", [](VehicleParams& p) { p.c_alpha_r = 0.0; }, "c_alpha_r must be positive [N/rad]"},
    {"MuClip", [](VehicleParams& p) { p.mu_clip = 0.0; }, "mu_clip must be positive [-]"},
    {"CKappa", [](VehicleParams& p) { p.c_kappa = 0.0; }, "c_kappa must be positive [N per unit slip]"},
    {"TyreMuY0", [](VehicleParams& p) { p.tyre_front.mu_y0 = 0.0; }, "tyre mu_y0 must be positive [-]"},
    {"TyreMuX0", [](VehicleParams& p) { p.tyre_front.mu_x0 = 0.0; }, "tyre mu_x0 must be positive [-]"},
    {"TyreKMu", [](VehicleParams& p) { p.tyre_front.k_mu = -0.1; }, "tyre k_mu must not be negative [-]"},
    {"TyreRelax", [](VehicleParams& p) { p.tyre_front.relax_length = 0.0; }, "tyre relax_length must be positive [m]"},
    {"TyreShapeC", [](VehicleParams& p) { p.tyre_front.shape_c = 1.0; }, "tyre shape_c must exceed 1 [-]"},
    {"TyreCurvatureE", [](VehicleParams& p) { p.tyre_front.curvature_e = 1.01; }, "tyre curvature_e must not exceed 1 [-]"},
    {"AccelMax", [](VehicleParams& p) { p.accel_max = 0.0; }, "accel_max must be positive [m/s^2]"},
    {"DecelMax", [](VehicleParams& p) { p.decel_max = -12.0; }, "decel_max must be positive; it is a magnitude [m/s^2]"},
    {"VMax", [](VehicleParams& p) { p.v_max = 0.0; }, "v_max must be positive [m/s]"},
    {"LsdPreload", [](VehicleParams& p) { p.lsd_preload = -1.0; }, "lsd_preload must not be negative [N m]"},
    {"TorqueStall", [](VehicleParams& p) { p.torque_stall = 0.0; }, "torque_stall must be positive [N m]"},
    {"OmegaFree", [](VehicleParams& p) { p.omega_free = 0.0; }, "omega_free must be positive [rad/s]"},
    {"TorquePerAmp", [](VehicleParams& p) { p.torque_per_amp = 0.0; }, "torque_per_amp must be positive [N m/A]"},
    {"EfficiencyZero", [](VehicleParams& p) { p.drive_efficiency = 0.0; }, "drive_efficiency must be in (0, 1] [-]"},
    {"EfficiencyAboveOne", [](VehicleParams& p) { p.drive_efficiency = 1.01; }, "drive_efficiency must be in (0, 1] [-]"},
    {"EfficiencyOne", [](VehicleParams& p) { p.drive_efficiency = 1.0; }, nullptr},
    {"CurrentMax", [](VehicleParams& p) { p.current_max = 0.0; }, "current_max must be positive [A]"},
    {"RegenCurrent", [](VehicleParams& p) { p.regen_current_max = -1.0; }, "regen_current_max must not be negative [A]"},
    {"PackNominal", [](VehicleParams& p) { p.pack_nominal_v = 0.0; }, "pack_nominal_v must be positive [V]"},
    {"PackCapacity", [](VehicleParams& p) { p.pack_capacity_ah = 0.0; }, "pack_capacity_ah must be positive [A h]"},
    {"PackResistance", [](VehicleParams& p) { p.pack_internal_resistance = -0.01; }, "pack_internal_resistance must not be negative [ohm]"},
    {"PackEmpty", [](VehicleParams& p) { p.pack_v_empty = 0.0; }, "pack_v_empty must be positive [V]"},
    {"NominalBelowEmpty", [](VehicleParams& p) { p.pack_v_empty = 11.2; }, "pack voltages must be ordered: v_empty <= v_nominal <= v_full [V]"},
    {"NominalAboveFull", [](VehicleParams& p) { p.pack_v_full = 11.0; }, "pack voltages must be ordered: v_empty <= v_nominal <= v_full [V]"},
    {"FullNaN", [](VehicleParams& p) { p.pack_v_full = kNaN; }, "pack voltages must be ordered: v_empty <= v_nominal <= v_full [V]"},
    {"NominalEqualsEmpty", [](VehicleParams& p) { p.pack_v_empty = p.pack_nominal_v; }, nullptr},
    {"NominalEqualsFull", [](VehicleParams& p) { p.pack_v_full = p.pack_nominal_v; }, nullptr},
    {"SteerMax", [](VehicleParams& p) { p.steer_max = 0.0; }, "steer_max must be positive; it is a symmetric magnitude [rad]"},
    {"SteerMaxHalfPi", [](VehicleParams& p) { p.steer_max = kHalfPi; }, "steer_max must be below pi/2 [rad]; degrees are not SI"},
    {"SteerMaxJustBelowHalfPi", [](VehicleParams& p) { p.steer_max = std::nextafter(kHalfPi, 0.0); }, nullptr},
    {"SteerMaxDegrees", [](VehicleParams& p) { p.steer_max = 23.0; }, "steer_max must be below pi/2 [rad]; degrees are not SI"},
    {"SteerRate", [](VehicleParams& p) { p.steer_rate_max = 0.0; }, "steer_rate_max must be positive [rad/s]"},
    {"SteerBandwidth", [](VehicleParams& p) { p.steer_bandwidth = 0.0; }, "steer_bandwidth must be positive [rad/s]"},
    {"SteerDamping", [](VehicleParams& p) { p.steer_damping = 0.0; }, "steer_damping must be positive [-]"},
    {"DragCoeff", [](VehicleParams& p) { p.drag_coeff = -0.1; }, "drag_coeff must not be negative [kg/m]"},
    {"RollResist", [](VehicleParams& p) { p.roll_resist = -0.1; }, "roll_resist must not be negative [-]"},
    {"VEps", [](VehicleParams& p) { p.v_eps = 0.0; }, "v_eps must be positive [m/s]"},
    // Ordering and NaN.
    {"WheelRadiusBeforeHCogHigh", [](VehicleParams& p) { p.h_cog = 2.0; p.wheel_radius = 0.0; }, "wheel_radius must be positive [m]"},
    {"MassNaN", [](VehicleParams& p) { p.mass = kNaN; }, "mass must be positive [kg]"},
    {"VEpsNaN", [](VehicleParams& p) { p.v_eps = kNaN; }, "v_eps must be positive [m/s]"},
    {"EverythingWrongReportsMass", [](VehicleParams& p) { p.mass = -1.0; p.v_eps = 0.0; p.tyre_front.mu_y0 = 0.0; }, "mass must be positive [kg]"},
    {"RearTyreSameText", [](VehicleParams& p) { p.tyre_rear.shape_c = 0.5; }, "tyre shape_c must exceed 1 [-]"},
    {"BothTyresFrontFirst", [](VehicleParams& p) { p.tyre_front.relax_length = 0.0; p.tyre_rear.mu_y0 = 0.0; }, "tyre relax_length must be positive [m]"},
    {"TyreBeforeAccelMax", [](VehicleParams& p) { p.tyre_rear.k_mu = -1.0; p.accel_max = 0.0; }, "tyre k_mu must not be negative [-]"},
    {"CKappaBeforeTyre", [](VehicleParams& p) { p.c_kappa = 0.0; p.tyre_front.mu_y0 = 0.0; }, "c_kappa must be positive [N per unit slip]"},
    // Boundaries that pass.
    {"ZeroAllowedFields", [](VehicleParams& p) {
        // Every field here accepts zero, all at once, so none of those checks depends on another
        // being nonzero.
        p.tyre_front.k_mu = 0.0; p.lsd_preload = 0.0; p.regen_current_max = 0.0;
        p.pack_internal_resistance = 0.0; p.drag_coeff = 0.0; p.roll_resist = 0.0;
        // Together with TyreCurvatureE (1.01 fails), this case makes 1.0 the largest accepted
        // curvature_e.
        p.tyre_rear.curvature_e = 1.0; }, nullptr},
    {"EnumsNotRangeChecked", [](VehicleParams& p) {
        // Values outside each enumeration still pass, so validate places no bounds on these
        // fields.
        p.layout = static_cast<DriveLayout>(9); p.differential = static_cast<Differential>(-3);
        p.provenance = static_cast<Provenance>(42); }, nullptr},
};

// The lambda names each instantiation after its row, so a failure reads as
// Checks/Validate.ReportsTheFirstFailingCheck/<name>.
INSTANTIATE_TEST_SUITE_P(Checks, Validate, testing::ValuesIn(kValidateCases),
                         [](const testing::TestParamInfo<ValidateCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(VehicleParamsRecord, DefaultsFormTheProvisionalCar) {
  // A byte-wise comparison of the tyre records, as at the memcmp below, relies on the record being
  // trivially copyable.
  static_assert(std::is_trivially_copyable_v<VehicleParams>);
  const VehicleParams p;
  // Exact double comparisons: a change to any default that moves one of these values by even one
  // ulp fails here.
  EXPECT_EQ(p.wheelbase(), 0.32);
  EXPECT_EQ(p.layout, DriveLayout::kRearWheelDrive);
  EXPECT_EQ(p.differential, Differential::kOpen);
  EXPECT_EQ(p.provenance, Provenance::kProvisional);
  // Both axles default to the same tyre.
  EXPECT_EQ(std::memcmp(&p.tyre_front, &p.tyre_rear, sizeof p.tyre_front), 0);
  EXPECT_EQ(p.tyre_front.mu_y0, 1.1);
  EXPECT_EQ(p.tyre_front.shape_c, 1.68);
  // The default state's pack voltage is the nominal voltage.
  EXPECT_EQ(p.pack_nominal_v, 11.1);
}

}  // namespace
}  // namespace tarsk
