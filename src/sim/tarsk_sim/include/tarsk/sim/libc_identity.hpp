#pragma once

#include <string>

namespace tarsk::sim {

// The C library a run executes against, read at run time: trajectories
// track libm, so a run against another C library was never entitled to
// agree bit for bit.
struct LibcIdentity {
  std::string id;       // e.g. "glibc"
  std::string version;  // as the library reports it; empty if it cannot
};

LibcIdentity libc_identity();

}  // namespace tarsk::sim
