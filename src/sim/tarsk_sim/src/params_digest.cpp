/*
 * Hashes a VehicleParams's fields with TrajectoryHash and returns the digest as hex text.
 */
#include <tarsk/sim/params_digest.hpp>

#include <tarsk/params_fields.hpp>
#include <tarsk/sim/hash.hpp>

namespace tarsk::sim {

std::string params_digest(const VehicleParams& p) {
  TrajectoryHash h;
  h.update_fields(p);
  return h.hex();
}

}  // namespace tarsk::sim
