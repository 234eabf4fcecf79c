#pragma once
// The params digest a run manifest records for each agent: FNV-1a 64 (see
// hash.hpp) over every field of the parameter set, in the order of its
// field list (params_fields.hpp), as 16 lowercase hex digits.

#include <string>

#include <tarsk/params.hpp>

namespace tarsk::sim {

std::string params_digest(const VehicleParams& p);

}  // namespace tarsk::sim
