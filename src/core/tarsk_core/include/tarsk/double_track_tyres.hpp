#pragma once
// The two tyres the double-track tier builds from a parameter set: each
// axle's coefficients stated at that axle's static per-tyre load, with half
// the axle's cornering stiffness (a parameter set's axle stiffness is
// shared between its two tyres). One definition for the tier and for
// whatever explains its output.

#include <tarsk/conventions.hpp>
#include <tarsk/load_transfer.hpp>
#include <tarsk/params.hpp>
#include <tarsk/tyre.hpp>

namespace tarsk {

struct DoubleTrackTyres {
  MfLite front;  // each front tyre [record]
  MfLite rear;   // each rear tyre [record]
};

// statics: static_loads(p).
inline DoubleTrackTyres double_track_tyres(const VehicleParams& p, const WheelLoads& statics) {
  DoubleTrackTyres t;
  t.front = make_mf_lite(p.tyre_front, p.c_alpha_f * 0.5, statics.fz[kFrontLeft]);
  t.rear = make_mf_lite(p.tyre_rear, p.c_alpha_r * 0.5, statics.fz[kRearLeft]);
  return t;
}

}  // namespace tarsk
