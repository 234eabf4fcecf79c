#pragma once
// The published conformance table, read from the one file that holds it,
// in the native tool's output format: one line per run,
//   <tier> <integrator> <steps> <hash>
// e.g. "L1_Bicycle rk4 5000 0d8f69a1e3b58038". TARSK_CONFORMANCE_TABLE is
// the path of the table for the maths mode of this build.

#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <tarsk/integrator.hpp>
#include <tarsk/vehicle_model.hpp>

namespace tarsk_test {

struct ConformanceLine {
  std::string tier;        // as tarsk::to_string(Tier) prints it
  std::string integrator;  // as tarsk::to_string(Integrator) prints it
  std::uint64_t steps = 0;
  std::string hash;        // 16 lowercase hex digits
};

// Every line of the table at path; throws std::runtime_error naming the
// file and line when the file is missing or a line is malformed.
inline std::vector<ConformanceLine> read_conformance_table(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open the conformance table " + path);
  std::vector<ConformanceLine> table;
  std::string text;
  for (int number = 1; std::getline(in, text); ++number) {
    std::istringstream fields(text);
    ConformanceLine line;
    std::string extra;
    if (!(fields >> line.tier >> line.integrator >> line.steps >> line.hash) ||
        (fields >> extra) || line.hash.size() != 16 ||
        line.hash.find_first_not_of("0123456789abcdef") != std::string::npos) {
      throw std::runtime_error(path + ":" + std::to_string(number) + ": not a table line: " +
                               text);
    }
    table.push_back(line);
  }
  return table;
}

inline const std::vector<ConformanceLine>& published_table() {
  static const std::vector<ConformanceLine> table = read_conformance_table(TARSK_CONFORMANCE_TABLE);
  return table;
}

// The published hash of one tier and integrator; throws if the table has
// no such line.
inline std::string published_hash(tarsk::Tier tier, tarsk::Integrator integrator) {
  for (const ConformanceLine& line : published_table()) {
    if (line.tier == tarsk::to_string(tier) && line.integrator == tarsk::to_string(integrator)) {
      return line.hash;
    }
  }
  throw std::runtime_error(std::string("no published hash for ") + tarsk::to_string(tier) + " " +
                           tarsk::to_string(integrator));
}

// Every implemented tier with every integrator: what the table must cover.
inline constexpr tarsk::Tier kPublishedTiers[] = {
    tarsk::Tier::L0_Kinematic, tarsk::Tier::L1_Bicycle, tarsk::Tier::L2_DoubleTrack};
inline constexpr tarsk::Integrator kPublishedIntegrators[] = {
    tarsk::Integrator::kRK4, tarsk::Integrator::kSemiImplicitEuler};

}  // namespace tarsk_test
