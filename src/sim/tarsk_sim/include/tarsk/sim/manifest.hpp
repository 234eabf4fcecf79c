#pragma once
// What was simulated and what it was simulated with. Its hash is what two
// parties compare when they disagree about a result.

#include <cstdint>
#include <string>
#include <vector>

namespace tarsk::sim {

struct AgentManifest {
  std::string name;
  std::string tier;           // to_string(Tier)
  std::string params_digest;  // 16 lowercase hex digits
  std::uint64_t seed = 0;     // the agent's stream seed
};

struct RunManifest {
  std::string tarsk_core_version;
  std::string schema_version;
  double dt = 0.001;                 // [s]
  std::uint64_t steps = 0;
  std::string integrator;            // to_string(Integrator)
  std::uint64_t master_seed = 0;
  std::vector<AgentManifest> agents;
  std::string compiler_id;
  std::string compiler_version;
  std::string cxx_flags;
  std::string build_type;
  std::string system_name;
  std::string system_processor;
  std::string git_sha;
  std::string libc_id;
  std::string libc_version;
  // What decides the elementary functions' bits (see maths_identity.hpp):
  // "libc" or "portable", and in libc mode the processor features the C
  // library's maths dispatch reads. Only a mode other than libc takes part
  // in the configuration digest, so every digest of the default mode stands.
  std::string maths_mode;
  std::string cpu_features;
  std::vector<std::string> agent_trajectory_hashes;
  std::string trajectory_hash;
  bool ground_truth_enabled = true;

  // Fills the core version, the build constants, the C library identity and
  // the maths identity.
  void capture_build_info();
  // Digest of the setup, excluding the result and the length of the run.
  // maths_mode takes part unless it is empty or "libc"; cpu_features never.
  std::string configuration_digest() const;
  // Fixed layout; always valid JSON in valid UTF-8. Text fields are copied
  // as they are where they are well-formed UTF-8; each byte that is not
  // part of a well-formed sequence is written as the escape \u00XX of its
  // value (which a well-formed character is never written as).
  std::string to_json() const;
  // False when the file could not be written, and for a path that is empty
  // or holds a NUL; never throws for I/O. Where nothing exists yet, or the
  // path names (through any symbolic links) a regular file with one link,
  // the file is replaced atomically, keeping its mode, so no half-written
  // manifest is left. Anything else (a device, a FIFO, a file with several
  // links or in a directory we may not write) is written in place, as a
  // shell redirection would.
  bool write(const std::string& path) const;
};

}  // namespace tarsk::sim
