// Double-track tier: four contact patches with their own loads, MF-lite
// tyres spent through a friction ellipse, relaxed slip angles, quasi-static
// load transfer, a differential on the driven axle(s), an ESC with current
// and regen limits, a sagging battery and a slew-limited steering servo.
//
// What the tier leaves out, on purpose: wheel rotational dynamics (slip
// ratios are inferred from the delivered force), suspension (loads follow
// the specific force instantly), Ackermann geometry and a low-voltage cutoff.

#include <array>
#include <cmath>

#include <tarsk/conventions.hpp>
#include <tarsk/integrator.hpp>
#include <tarsk/load_transfer.hpp>
#include <tarsk/math.hpp>
#include <tarsk/relaxation.hpp>
#include <tarsk/tyre.hpp>
#include <tarsk/vehicle_model.hpp>

#include "models_internal.hpp"

namespace tarsk::internal {

namespace {

// Velocity-like entries first (0 to 8), so semi-implicit Euler advances the
// steer angle and the pose as positions with the updated rates.
enum : std::size_t {
  kVx = 0,
  kVy = 1,
  kR = 2,
  kLag0 = 3,  // four lagged slip angles, WheelIndex order, entries 3 to 6
  kSteerRate = 7,
  kSoc = 8,
  kX = 9,
  kY = 10,
  kYaw = 11,
  kSteer = 12,
  kN = 13,
  kNVel = 9,
};

using State = StateVec<kN>;

// Fixed over one step.
struct StepConstants {
  double delta_cmd = 0.0;      // servo target: the clamped steer command [rad]
  double fx_demand = 0.0;      // total ESC force at the driven wheels, negative braking [N]
  double front_share = 0.0;    // fraction of fx_demand on the front axle [-]
  double rear_share = 0.0;     // fraction of fx_demand on the rear axle [-]
  double soc_rate = 0.0;       // state-of-charge rate [1/s]
  MfLite tyre_front;           // each front tyre, built at its static load [record]
  MfLite tyre_rear;            // each rear tyre [record]
  double c_kappa_front = 0.0;  // slip stiffness of one front tyre at its reference load [N per unit slip]
  double c_kappa_rear = 0.0;   // the same, one rear tyre [N per unit slip]
  double fz_nom_front = 0.0;   // reference (static) load of one front tyre [N]
  double fz_nom_rear = 0.0;    // reference load of one rear tyre [N]
  // Depend on the parameters alone, so they are formed once per step rather
  // than in every derivative: the same calls on the same arguments.
  WheelLoads statics;          // the loads at rest, first force pass of every derivative [N]
  double pow_nom_front = 0.0;  // pow(fz_nom, k_mu) of a front tyre [N^k_mu]
  double pow_nom_rear = 0.0;   // the same for a rear tyre [N^k_mu]
};

// Per-wheel values known before the drive force is split.
struct WheelPre {
  double fy_pure = 0.0;  // pure-slip lateral force at the lagged slip angle [N]
  double fx_max = 0.0;   // longitudinal semi-axis of the ellipse [N]
  double fy_max = 0.0;   // lateral semi-axis of the ellipse [N]
  double c_kappa = 0.0;  // slip stiffness at this load [N per unit slip]
  double vx_safe = 0.0;  // patch longitudinal velocity, floored away from 0 [m/s]
};

// One force evaluation.
struct Forces {
  std::array<double, 4> alpha{};      // kinematic slip angle [rad]
  std::array<double, 4> kappa{};      // slip ratio inferred from the delivered force [-]
  std::array<double, 4> fx{};         // delivered longitudinal force, wheel frame [N]
  std::array<double, 4> fy{};         // delivered lateral force, wheel frame [N]
  std::array<double, 4> fz{};         // vertical load [N]
  std::array<double, 4> vx_wheel{};   // patch longitudinal velocity, body frame, unfloored [m/s]
  std::array<bool, 4> saturated{};    // the ellipse cut the demand back
  double ax = 0.0;                    // body longitudinal specific force [m/s^2]
  double ay = 0.0;                    // body lateral specific force [m/s^2]
  double mz = 0.0;                    // yaw moment about the CoG [N m]
  double transfer_long = 0.0;         // longitudinal transfer of the loads used [N]
  double transfer_lat = 0.0;          // lateral transfer of the loads used [N]
};

// What a force evaluation needs that depends on the state but not on the
// wheel loads. The two force passes of one derivative run on the same
// state, so they share these: the same calls on the same arguments, made
// once. Only the load-dependent tyre terms are evaluated per pass.
struct Kinematics {
  double cos_delta = 0.0;            // of the achieved steer angle [-]
  double sin_delta = 0.0;            // [-]
  std::array<double, 4> alpha{};     // kinematic slip angle [rad]
  std::array<double, 4> vx_wheel{};  // patch longitudinal velocity, body frame [m/s]
  std::array<double, 4> vx_safe{};   // the same, floored away from zero [m/s]
  std::array<double, 4> shape{};     // lateral curve shape at the lagged slip angle [-]
  double f_resist = 0.0;             // drag plus rolling resistance [N]
};

// The load-dependent tyre quantities of one wheel. Both peaks and the pure
// lateral force take pow(fz_nom, k_mu) and pow(fz, 1 - k_mu); each is
// evaluated once and every value is then formed exactly as
// peak_lateral_force, peak_longitudinal_force and mf_lite_fy form it, so
// the bits are theirs at a fraction of the pow calls.
void tyre_at_load(const MfLite& t, double pow_nom, double shape, double fz, double fz_nom,
                  double c_kappa_nom, WheelPre* pre) {
  double fy_max = 0.0;
  double fx_max = 0.0;
  if (!(fz <= 0.0)) {
    const double pow_load = std::pow(fz, 1.0 - t.k_mu);
    fy_max = (t.mu_y0 * pow_nom) * pow_load;
    fx_max = (t.mu_x0 * pow_nom) * pow_load;
  }
  pre->fy_pure = (-fy_max) * shape;
  pre->fx_max = fx_max;
  pre->fy_max = fy_max;
  // Slip stiffness follows the load the way the peak force does.
  pre->c_kappa = std::pow(fz / fz_nom, 1.0 - t.k_mu) * c_kappa_nom;
}

class DoubleTrackL2 final : public VehicleModel {
 public:
  DoubleTrackL2(const VehicleParams& p, Integrator integ) : params_(p), integrator_(integ) {}

  void step(VehicleState& s, const DriveInput& u, double dt,
            StepDiagnostics* out) const override {
    const VehicleParams& P = params_;

    // Commands.
    const double delta_cmd = clamp(u.steer_cmd, -P.steer_max, P.steer_max);
    const bool steer_sat = (delta_cmd != u.steer_cmd);
    double accel = clamp(u.accel_cmd, -P.decel_max, P.accel_max);
    const bool accel_sat = (accel != u.accel_cmd);
    bool speed_sat = false;
    if (s.vel_body.x >= P.v_max && accel > 0.0) {
      accel = 0.0;
      speed_sat = true;
    }

    StepConstants c;
    c.delta_cmd = delta_cmd;

    // Drivetrain. A 1/10-scale 4WD is a belt: the centre is locked 50/50.
    double omega_mean = 0.0;
    switch (P.layout) {
      case DriveLayout::kRearWheelDrive:
        c.rear_share = 1.0;
        omega_mean = (s.omega_w[kRearLeft] + s.omega_w[kRearRight]) * 0.5;
        break;
      case DriveLayout::kFrontWheelDrive:
        c.front_share = 1.0;
        omega_mean = (s.omega_w[kFrontLeft] + s.omega_w[kFrontRight]) * 0.5;
        break;
      case DriveLayout::kAllWheelDrive:
        c.front_share = 0.5;
        c.rear_share = 0.5;
        omega_mean = ((s.omega_w[kFrontLeft] + s.omega_w[kFrontRight]) * 0.5 +
                      (s.omega_w[kRearLeft] + s.omega_w[kRearRight]) * 0.5) *
                     0.5;
        break;
    }

    const double t_cmd = (P.mass * accel) * P.wheel_radius;

    const double soc_entry = clamp(s.soc, 0.0, 1.0);
    const double ocv = (P.pack_v_full - P.pack_v_empty) * soc_entry + P.pack_v_empty;

    // The torque-speed curve is stated at the nominal voltage and scales
    // with the actual one; the current limits cap it in both directions.
    auto esc_budget = [&](double v_pack) {
      const double scale = v_pack / P.pack_nominal_v;
      double curve = (scale * P.torque_stall) * (1.0 - omega_mean / (scale * P.omega_free));
      if (curve < 0.0) curve = 0.0;  // past free speed the motor gives nothing
      const double current_cap = P.torque_per_amp * P.current_max;
      const double drive_cap = (current_cap < curve) ? current_cap : curve;
      const double regen_cap = P.regen_current_max * P.torque_per_amp;
      return clamp(t_cmd, -regen_cap, drive_cap);
    };
    // Terminal power; the drivetrain loses power in both directions.
    auto electrical_power = [&](double torque) {
      const double p_mech = torque * omega_mean;
      if (p_mech >= 0.0) return p_mech / P.drive_efficiency;
      return p_mech * P.drive_efficiency;
    };

    // Sag by one fixed-point step: the terminal voltage V at which the pack
    // delivers power P through R is the larger root of V^2 - ocv V + P R = 0.
    // Past the pack's maximum power it stays at half the open-circuit value.
    const double p1 = electrical_power(esc_budget(ocv));
    double v_pack = ocv;
    const double rp = p1 * P.pack_internal_resistance;
    if (rp != 0.0) {
      const double disc = ocv * ocv - 4.0 * rp;
      v_pack = (disc >= 0.0) ? (ocv + std::sqrt(disc)) * 0.5 : ocv * 0.5;
    }
    const double t_budget = esc_budget(v_pack);
    const double p2 = electrical_power(t_budget);
    const double pack_current = p2 / v_pack;
    const bool esc_sat = (t_budget != t_cmd);

    c.fx_demand = t_budget / P.wheel_radius;
    c.soc_rate = (-pack_current) / (P.pack_capacity_ah * 3600.0);

    // Each tyre is stated at its own static load; the axle stiffnesses of
    // the parameter set are shared between two tyres.
    c.statics = static_loads(P);
    c.fz_nom_front = c.statics.fz[kFrontLeft];
    c.fz_nom_rear = c.statics.fz[kRearLeft];
    c.tyre_front = make_mf_lite(P.tyre_front, P.c_alpha_f * 0.5, c.fz_nom_front);
    c.tyre_rear = make_mf_lite(P.tyre_rear, P.c_alpha_r * 0.5, c.fz_nom_rear);
    c.pow_nom_front = std::pow(c.tyre_front.fz_nom, c.tyre_front.k_mu);
    c.pow_nom_rear = std::pow(c.tyre_rear.fz_nom, c.tyre_rear.k_mu);
    c.c_kappa_front = P.c_kappa;
    c.c_kappa_rear = P.c_kappa;

    State y;
    y[kVx] = s.vel_body.x;
    y[kVy] = s.vel_body.y;
    y[kR] = s.rates.z;
    for (unsigned i = 0; i < kWheelCount; ++i) y[kLag0 + i] = s.alpha_lag[i];
    y[kSteerRate] = s.steer_rate;
    y[kSoc] = soc_entry;
    y[kX] = s.pos.x;
    y[kY] = s.pos.y;
    y[kYaw] = s.yaw;
    y[kSteer] = s.steer;

    auto rhs = [&](const State& q) {
      Forces scratch;
      return derivative(q, c, &scratch);
    };
    integrate(integrator_, y, dt, kNVel, rhs);

    // Mechanical steering stop.
    if (y[kSteer] > P.steer_max) {
      y[kSteer] = P.steer_max;
      y[kSteerRate] = 0.0;
    } else if (y[kSteer] < -P.steer_max) {
      y[kSteer] = -P.steer_max;
      y[kSteerRate] = 0.0;
    }
    y[kSoc] = clamp(y[kSoc], 0.0, 1.0);

    s.vel_body = Vec3{y[kVx], y[kVy], 0.0};
    s.rates = Vec3{0.0, 0.0, y[kR]};
    s.pos.x = y[kX];
    s.pos.y = y[kY];
    for (unsigned i = 0; i < kWheelCount; ++i) s.alpha_lag[i] = y[kLag0 + i];
    s.yaw = wrap_to_pi(y[kYaw]);
    s.steer = y[kSteer];
    s.steer_rate = y[kSteerRate];
    s.soc = y[kSoc];
    s.pack_v = v_pack;

    // The final evaluation is part of the trajectory, not only of the
    // diagnostics: the wheel speeds it implies feed the next step's ESC.
    Forces f;
    const State d = derivative(y, c, &f);
    for (unsigned i = 0; i < kWheelCount; ++i) {
      s.omega_w[i] = ((f.kappa[i] + 1.0) * f.vx_wheel[i]) / P.wheel_radius;
      s.Fz[i] = f.fz[i];
    }

    if (out != nullptr) {
      reset_diagnostics(*out, Tier::L2_DoubleTrack);
      for (unsigned i = 0; i < kWheelCount; ++i) {
        out->alpha[i] = f.alpha[i];
        out->kappa[i] = f.kappa[i];
        out->fx[i] = f.fx[i];
        out->fy[i] = f.fy[i];
        out->fz[i] = f.fz[i];
        out->tyre_saturated[i] = f.saturated[i];
      }
      out->alpha_front = (f.alpha[kFrontLeft] + f.alpha[kFrontRight]) * 0.5;
      out->alpha_rear = (f.alpha[kRearLeft] + f.alpha[kRearRight]) * 0.5;
      out->fy_front = f.fy[kFrontLeft] + f.fy[kFrontRight];
      out->fy_rear = f.fy[kRearLeft] + f.fy[kRearRight];
      out->fz_front = f.fz[kFrontLeft] + f.fz[kFrontRight];
      out->fz_rear = f.fz[kRearLeft] + f.fz[kRearRight];
      out->ax = d[kVx] - y[kVy] * y[kR];
      out->ay = d[kVy] + y[kVx] * y[kR];
      out->load_transfer_long = f.transfer_long;
      out->load_transfer_lat = f.transfer_lat;
      out->drive_torque = t_budget;
      out->pack_current = pack_current;
      out->steer_saturated = steer_sat;
      out->accel_saturated = accel_sat;
      out->speed_saturated = speed_sat;
      out->esc_saturated = esc_sat;
    }
  }

  Tier tier() const override { return Tier::L2_DoubleTrack; }
  const VehicleParams& params() const override { return params_; }
  Integrator integrator() const override { return integrator_; }
  std::size_t state_dimension() const override { return kN; }

 private:
  // Contact point relative to the CoG, body frame.
  void wheel_offset(unsigned i, double* x, double* y) const {
    const bool front = (i < 2);
    const bool left = (i == kFrontLeft || i == kRearLeft);
    *x = front ? params_.lf : -params_.lr;
    const double track = front ? params_.track_front : params_.track_rear;
    *y = left ? track * 0.5 : track * (-0.5);
  }

  // The locked-axle demands: both patches at one rim speed, together
  // delivering f_axle under the linear slip stiffness.
  static void spool_forces(unsigned l, unsigned r, double f_axle,
                           const std::array<WheelPre, 4>& pre, double* fl, double* fr) {
    const double al = pre[l].c_kappa / pre[l].vx_safe;
    const double ar = pre[r].c_kappa / pre[r].vx_safe;
    const double denom = al + ar;
    if (denom <= 0.0) {
      // Two unloaded wheels, or both patches rolling backwards: a locked
      // axle then transmits nothing.
      *fl = 0.0;
      *fr = 0.0;
      return;
    }
    const double omega_r = ((pre[l].c_kappa + pre[r].c_kappa) + f_axle) / denom;  // rim speed [m/s]
    *fl = al * omega_r - pre[l].c_kappa;
    *fr = ar * omega_r - pre[r].c_kappa;
  }

  void split_axle(unsigned l, unsigned r, double f_axle, const std::array<WheelPre, 4>& pre,
                  std::array<CombinedForce, 4>* delivered) const {
    // A driven wheel always carries its full lateral demand into the ellipse.
    auto ellipse = [&pre](unsigned i, double fx) {
      return friction_ellipse(fx, pre[i].fy_pure, pre[i].fx_max, pre[i].fy_max);
    };
    switch (params_.differential) {
      case Differential::kOpen: {
        // Equal torque: whichever wheel the ellipse cut harder caps the other.
        const double half = f_axle * 0.5;
        CombinedForce dl = ellipse(l, half);
        CombinedForce dr = ellipse(r, half);
        const double mag_l = std::fabs(dl.fx);
        const double mag_r = std::fabs(dr.fx);
        if (mag_r > mag_l) {
          dr = ellipse(r, dl.fx);
        } else if (mag_l > mag_r) {
          dl = ellipse(l, dr.fx);
        }
        (*delivered)[l] = dl;
        (*delivered)[r] = dr;
        break;
      }
      case Differential::kSpool: {
        double fl = 0.0;
        double fr = 0.0;
        spool_forces(l, r, f_axle, pre, &fl, &fr);
        (*delivered)[l] = ellipse(l, fl);
        (*delivered)[r] = ellipse(r, fr);
        break;
      }
      case Differential::kLsd: {
        double fl = 0.0;
        double fr = 0.0;
        spool_forces(l, r, f_axle, pre, &fl, &fr);
        // Locked while the torque needed to hold both wheels at one speed
        // stays within the preload; past it the slower patch gets the bias.
        if (!(params_.wheel_radius * std::fabs(fl - fr) <= params_.lsd_preload)) {
          const double half = f_axle * 0.5;
          const double bias = (params_.lsd_preload * 0.5) / params_.wheel_radius;
          if (pre[l].vx_safe < pre[r].vx_safe) {
            fl = half + bias;
            fr = half - bias;
          } else if (pre[l].vx_safe > pre[r].vx_safe) {
            fl = half - bias;
            fr = half + bias;
          } else {
            fl = half;
            fr = half;
          }
        }
        (*delivered)[l] = ellipse(l, fl);
        (*delivered)[r] = ellipse(r, fr);
        break;
      }
    }
  }

  // The load-independent half of a force evaluation.
  void kinematics(const State& q, const StepConstants& c, Kinematics* k) const {
    const VehicleParams& P = params_;
    const double vx = q[kVx];
    const double vy = q[kVy];
    const double r = q[kR];
    const double delta = q[kSteer];  // achieved angle, after the servo
    k->cos_delta = std::cos(delta);
    k->sin_delta = std::sin(delta);

    for (unsigned i = 0; i < kWheelCount; ++i) {
      double x = 0.0;
      double y = 0.0;
      wheel_offset(i, &x, &y);
      const bool front = (i < 2);

      const double vxw = vx - r * y;
      const double vyw = vy + r * x;
      // Numerical floor with the sign kept; zero counts as forward, and a
      // NaN floors to -v_eps.
      double vx_safe = 0.0;
      if (vxw >= 0.0) {
        vx_safe = (vxw > P.v_eps) ? vxw : P.v_eps;
      } else {
        vx_safe = (vxw < -P.v_eps) ? vxw : -P.v_eps;
      }

      double alpha = std::atan2(vyw, vx_safe);
      if (front) alpha = alpha - delta;

      // The tyre sees the lagged slip angle; the kinematic one only drives
      // the lag.
      const MfLite& t = front ? c.tyre_front : c.tyre_rear;
      k->shape[i] = mf_shape(t.b, t.c, t.e, q[kLag0 + i]);
      k->alpha[i] = alpha;
      k->vx_wheel[i] = vxw;
      k->vx_safe[i] = vx_safe;
    }

    // tanh fades rolling resistance smoothly to zero at standstill.
    const double f_drag = (P.drag_coeff * vx) * std::fabs(vx);
    const double f_roll = ((P.roll_resist * P.mass) * kGravity) * std::tanh(vx / P.v_eps);
    k->f_resist = f_drag + f_roll;
  }

  void evaluate_forces(const Kinematics& k, const StepConstants& c, const WheelLoads& loads,
                       Forces* f) const {
    const VehicleParams& P = params_;

    std::array<WheelPre, 4> pre{};
    for (unsigned i = 0; i < kWheelCount; ++i) {
      const double fz = loads.fz[i];
      if (i < 2) {
        tyre_at_load(c.tyre_front, c.pow_nom_front, k.shape[i], fz, c.fz_nom_front,
                     c.c_kappa_front, &pre[i]);
      } else {
        tyre_at_load(c.tyre_rear, c.pow_nom_rear, k.shape[i], fz, c.fz_nom_rear, c.c_kappa_rear,
                     &pre[i]);
      }
      pre[i].vx_safe = k.vx_safe[i];

      f->alpha[i] = k.alpha[i];
      f->fz[i] = fz;
      f->vx_wheel[i] = k.vx_wheel[i];
    }

    std::array<CombinedForce, 4> delivered{};
    // An undriven axle still spends its ellipse on the lateral demand.
    if (c.front_share == 0.0) {
      for (unsigned i = kFrontLeft; i <= kFrontRight; ++i) {
        delivered[i] = friction_ellipse(0.0, pre[i].fy_pure, pre[i].fx_max, pre[i].fy_max);
      }
    } else {
      split_axle(kFrontLeft, kFrontRight, c.front_share * c.fx_demand, pre, &delivered);
    }
    if (c.rear_share == 0.0) {
      for (unsigned i = kRearLeft; i <= kRearRight; ++i) {
        delivered[i] = friction_ellipse(0.0, pre[i].fy_pure, pre[i].fx_max, pre[i].fy_max);
      }
    } else {
      split_axle(kRearLeft, kRearRight, c.rear_share * c.fx_demand, pre, &delivered);
    }

    std::array<double, 4> fx_b{};
    std::array<double, 4> fy_b{};
    std::array<double, 4> mz_w{};
    for (unsigned i = 0; i < kWheelCount; ++i) {
      double x = 0.0;
      double y = 0.0;
      wheel_offset(i, &x, &y);
      // Rear wheels go through the same rotation with (1, 0), which fixes
      // the sign of zero results.
      const bool front = (i < 2);
      const double cos_i = front ? k.cos_delta : 1.0;
      const double sin_i = front ? k.sin_delta : 0.0;

      f->fx[i] = delivered[i].fx;
      f->fy[i] = delivered[i].fy;
      f->saturated[i] = delivered[i].saturated;
      const double fx = delivered[i].fx;
      const double fy = delivered[i].fy;

      fx_b[i] = fx * cos_i - fy * sin_i;
      fy_b[i] = fx * sin_i + fy * cos_i;
      mz_w[i] = x * fy_b[i] - y * fx_b[i];
      f->kappa[i] = (pre[i].c_kappa > 0.0) ? fx / pre[i].c_kappa : 0.0;
    }

    const double fx_body = (fx_b[0] + fx_b[1]) + (fx_b[2] + fx_b[3]);
    const double fy_body = (fy_b[0] + fy_b[1]) + (fy_b[2] + fy_b[3]);
    const double mz = (mz_w[0] + mz_w[1]) + (mz_w[2] + mz_w[3]);

    f->ax = (fx_body - k.f_resist) / P.mass;
    f->ay = fy_body / P.mass;
    f->mz = mz;
    f->transfer_long = loads.transfer_long;
    f->transfer_lat = loads.transfer_lat;
  }

  // Two force passes: the static loads give the specific force, which sets
  // the quasi-static loads the second (returned) pass uses.
  State derivative(const State& q, const StepConstants& c, Forces* f) const {
    const VehicleParams& P = params_;
    Kinematics kin;
    kinematics(q, c, &kin);
    Forces first;
    evaluate_forces(kin, c, c.statics, &first);
    const WheelLoads loads = quasi_static_loads(P, first.ax, first.ay);
    evaluate_forces(kin, c, loads, f);

    const double vx = q[kVx];
    const double vy = q[kVy];
    const double r = q[kR];

    State d{};
    d[kVx] = f->ax + vy * r;
    d[kVy] = f->ay - r * vx;
    d[kR] = f->mz / P.izz;
    for (unsigned i = 0; i < kWheelCount; ++i) {
      const double sigma = (i < 2) ? P.tyre_front.relax_length : P.tyre_rear.relax_length;
      d[kLag0 + i] = relaxation_rate(f->alpha[i], q[kLag0 + i], f->vx_wheel[i], sigma);
    }
    // Second-order servo; the slew limit acts on the angle's rate, the rate
    // state itself is free.
    const double wn = P.steer_bandwidth;
    d[kSteer] = clamp(q[kSteerRate], -P.steer_rate_max, P.steer_rate_max);
    d[kSteerRate] = (wn * wn) * (c.delta_cmd - q[kSteer]) -
                    ((2.0 * P.steer_damping) * wn) * q[kSteerRate];
    d[kSoc] = c.soc_rate;
    const double cos_yaw = std::cos(q[kYaw]);
    const double sin_yaw = std::sin(q[kYaw]);
    d[kX] = vx * cos_yaw - vy * sin_yaw;
    d[kY] = vx * sin_yaw + vy * cos_yaw;
    d[kYaw] = r;
    return d;
  }

  const VehicleParams params_;
  const Integrator integrator_;
};

}  // namespace

std::unique_ptr<VehicleModel> make_l2(const VehicleParams& p, Integrator i) {
  return std::make_unique<DoubleTrackL2>(p, i);
}

}  // namespace tarsk::internal
