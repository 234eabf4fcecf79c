#include <tarsk/sim/libc_identity.hpp>

#if defined(__GLIBC__)
#include <gnu/libc-version.h>
#endif

namespace tarsk::sim {

LibcIdentity libc_identity() {
  LibcIdentity id;
#if defined(__GLIBC__)
  // The run-time query, not the headers' compile-time version: the library
  // the process actually loaded is the one whose libm shaped the trajectory.
  id.id = "glibc";
  id.version = gnu_get_libc_version();
#else
  // No portable run-time version query elsewhere; an empty version says so
  // rather than guessing from the headers.
  id.id = "unknown";
#endif
  return id;
}

}  // namespace tarsk::sim
