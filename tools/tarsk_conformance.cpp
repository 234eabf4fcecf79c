// Runs the canonical conformance scenario and prints one line per tier and
// integrator: tier, integrator, step count and trajectory hash. Comparing
// the output of two builds (or against the published table) is the whole
// determinism check.

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tarsk/sim/manoeuvres.hpp>

namespace {

// Printed to stdout by --help and -h before exiting with 0.
constexpr const char* kUsage =
    "usage: tarsk-conformance [--tier L0|L1|L2] [--integrator rk4|semi_implicit_euler] "
    "[--duration SECONDS]\n"
    "Runs the conformance scenario (default: every implemented tier with both integrators)\n"
    "and prints one line per run: tier, integrator, step count, trajectory hash.\n";

// Defaults run every tier with both integrators; --tier or --integrator replaces a list with a
// single entry. An unset duration leaves the ConformanceSpec default in place.
struct Options {
  std::vector<tarsk::Tier> tiers{tarsk::Tier::L0_Kinematic, tarsk::Tier::L1_Bicycle,
                                 tarsk::Tier::L2_DoubleTrack};
  std::vector<tarsk::Integrator> integrators{tarsk::Integrator::kRK4,
                                             tarsk::Integrator::kSemiImplicitEuler};
  std::optional<double> duration;
};

// Accepts the exact name to_string gives for a tier or just its first two characters, matching the
// L0|L1|L2 form in the usage text.
std::optional<tarsk::Tier> parse_tier(std::string_view s) {
  using tarsk::Tier;
  for (Tier t : {Tier::L0_Kinematic, Tier::L1_Bicycle, Tier::L2_DoubleTrack}) {
    const std::string_view full = tarsk::to_string(t);
    if (s == full || s == full.substr(0, 2)) return t;
  }
  return std::nullopt;
}

// Only an exact match with to_string of an integrator is accepted; there is no short form.
std::optional<tarsk::Integrator> parse_integrator(std::string_view s) {
  using tarsk::Integrator;
  for (Integrator i : {Integrator::kRK4, Integrator::kSemiImplicitEuler}) {
    if (s == tarsk::to_string(i)) return i;
  }
  return std::nullopt;
}

// strtod must consume the whole string, so "1.5s" is rejected; NaN, infinities and negatives are
// rejected as well, while "0" is accepted.
std::optional<double> parse_duration(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size() || !std::isfinite(d) || d < 0.0) return std::nullopt;
  return d;
}

// Exit code 2 marks a usage error, apart from the 1 that main returns when a run fails.
[[noreturn]] void usage_error(const std::string& message) {
  std::fprintf(stderr, "tarsk-conformance: %s (try --help)\n", message.c_str());
  std::exit(2);
}

// Takes options as "--name=value" or "--name value". A repeated option overrides the earlier one,
// e.g. "--tier L0 --tier=L2" runs only L2.
Options parse(int argc, char** argv) {
  Options opt;
  for (int k = 1; k < argc; ++k) {
    std::string arg = argv[k];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    std::string value;
    const auto eq = arg.find('=');
    // Only arguments starting with "--" are split at '=', so "--tier=L1" becomes "--tier" and
    // "L1"; an unknown name split this way still fails further down.
    if (arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg.resize(eq);
    } else if (arg == "--tier" || arg == "--integrator" || arg == "--duration") {
      if (k + 1 >= argc) usage_error(arg + " needs a value");
      value = argv[++k];
    } else {
      usage_error("unknown argument '" + arg + "'");
    }

    if (arg == "--tier") {
      const auto t = parse_tier(value);
      if (!t) usage_error("unknown tier '" + value + "' (expected L0, L1 or L2)");
      opt.tiers = {*t};
    } else if (arg == "--integrator") {
      const auto i = parse_integrator(value);
      if (!i) usage_error("unknown integrator '" + value + "' (expected rk4 or semi_implicit_euler)");
      opt.integrators = {*i};
    } else if (arg == "--duration") {
      const auto d = parse_duration(value);
      if (!d) usage_error("bad duration '" + value + "' (expected a non-negative number of seconds)");
      opt.duration = *d;
    } else {
      usage_error("unknown argument '" + arg + "'");
    }
  }
  return opt;
}

}  // namespace

// Builds a fresh simulation for each tier and integrator pair and prints tier, integrator, step
// count and hash on one line, the format the published table compares against.
int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  int status = 0;
  for (tarsk::Tier tier : opt.tiers) {
    for (tarsk::Integrator integrator : opt.integrators) {
      tarsk::sim::ConformanceSpec spec;
      spec.tier = tier;
      spec.integrator = integrator;
      // Only an explicit --duration overrides the spec's own duration; run_for then uses the
      // spec's value either way.
      if (opt.duration) spec.duration = *opt.duration;
      try {
        tarsk::sim::Simulation sim = tarsk::sim::make_conformance_run(spec);
        sim.run_for(spec.duration);
        std::printf("%s %s %llu %s\n", tarsk::to_string(tier), tarsk::to_string(integrator),
                    static_cast<unsigned long long>(sim.step_count()),
                    sim.trajectory_hash().c_str());
      } catch (const std::exception& e) {
        // Keep going: one tier that cannot be built should not hide the others.
        std::fprintf(stderr, "tarsk-conformance: %s %s: %s\n", tarsk::to_string(tier),
                     tarsk::to_string(integrator), e.what());
        // A failed run marks the exit status but the loop goes on to the remaining pairs.
        status = 1;
      }
    }
  }
  // Output is buffered, so a write error such as a closed pipe may only show up at flush; checking
  // it keeps truncated output from looking like success.
  if (std::fflush(stdout) != 0) status = 1;
  return status;
}
