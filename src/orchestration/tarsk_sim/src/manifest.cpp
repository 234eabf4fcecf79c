#include <tarsk/sim/manifest.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <unistd.h>

#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/libc_identity.hpp>
#include <tarsk/version.hpp>

#include "tarsk_build_info.hpp"

namespace tarsk::sim {

namespace {

// The five escapes every reader knows, plus \u00XX for the remaining
// control bytes, which JSON does not allow raw inside a string. All other
// bytes, multi-byte UTF-8 included, are copied unchanged.
std::string escape(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          out += "\\u00";
          out += kHex[b >> 4];
          out += kHex[b & 0xF];
        } else {
          out += c;
        }
    }
  }
  return out;
}

std::string quote(const std::string& s) { return '"' + escape(s) + '"'; }

// The text of "%.17g" in the classic C locale. std::to_chars with a
// precision is defined as exactly that conversion, and unlike snprintf it
// never consults LC_NUMERIC, so a host program that switched to a locale
// with a decimal comma still gets a JSON number. A non-finite value has no
// JSON number, so it is written as null.
std::string number(double x) {
  if (!std::isfinite(x)) return "null";
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 17);
  return std::string(buf, r.ptr);
}

std::string number(std::uint64_t n) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(n));
  return buf;
}

const char* boolean(bool b) { return b ? "true" : "false"; }

// Writes all of text to fd, resuming after partial writes and signals.
bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A name beside the target, so the final rename never crosses a file
// system. Short and fixed in length, so it fits wherever the target does.
std::string temporary_beside(const std::string& path, unsigned attempt) {
  static std::atomic<unsigned long> counter{0};
  const auto slash = path.rfind('/');
  const std::string dir = (slash == std::string::npos) ? std::string() : path.substr(0, slash + 1);
  char name[80];
  std::snprintf(name, sizeof name, ".tarsk-manifest-%ld-%lu-%u.tmp", static_cast<long>(::getpid()),
                counter.fetch_add(1, std::memory_order_relaxed), attempt);
  return dir + name;
}

}  // namespace

void RunManifest::capture_build_info() {
  tarsk_core_version = kVersion;
  compiler_id = TARSK_BUILD_COMPILER_ID;
  compiler_version = TARSK_BUILD_COMPILER_VERSION;
  cxx_flags = TARSK_BUILD_CXX_FLAGS;
  build_type = TARSK_BUILD_TYPE;
  system_name = TARSK_BUILD_SYSTEM_NAME;
  system_processor = TARSK_BUILD_SYSTEM_PROCESSOR;
  git_sha = TARSK_BUILD_GIT_SHA;
  const LibcIdentity libc = libc_identity();
  libc_id = libc.id;
  libc_version = libc.version;
}

std::string RunManifest::configuration_digest() const {
  TrajectoryHash h;
  h.update(tarsk_core_version);
  h.update(schema_version);
  h.update(dt);
  h.update(integrator);
  h.update_u64(master_seed);
  for (const AgentManifest& a : agents) {
    h.update(a.name);
    h.update(a.tier);
    h.update(a.params_digest);
    h.update_u64(a.seed);
  }
  h.update(compiler_id);
  h.update(compiler_version);
  h.update(cxx_flags);
  h.update(build_type);
  h.update(system_name);
  h.update(system_processor);
  h.update(git_sha);
  h.update(libc_id);
  h.update(libc_version);
  return h.hex();
}

std::string RunManifest::to_json() const {
  std::string o;
  auto member = [&o](const char* indent, const char* key, const std::string& value, bool last) {
    o += indent;
    o += '"';
    o += key;
    o += "\": ";
    o += value;
    o += last ? "\n" : ",\n";
  };

  o += "{\n";
  member("  ", "tarsk_core_version", quote(tarsk_core_version), false);
  member("  ", "schema_version", quote(schema_version), false);
  member("  ", "configuration_digest", quote(configuration_digest()), false);

  o += "  \"run\": {\n";
  member("    ", "dt", number(dt), false);
  member("    ", "steps", number(steps), false);
  member("    ", "duration", number(static_cast<double>(steps) * dt), false);
  member("    ", "integrator", quote(integrator), false);
  member("    ", "master_seed", number(master_seed), false);
  member("    ", "ground_truth_enabled", boolean(ground_truth_enabled), true);
  o += "  },\n";

  o += "  \"agents\": [\n";
  for (std::size_t i = 0; i < agents.size(); ++i) {
    const AgentManifest& a = agents[i];
    o += "    {\n";
    member("      ", "name", quote(a.name), false);
    member("      ", "tier", quote(a.tier), false);
    member("      ", "params_digest", quote(a.params_digest), false);
    member("      ", "seed", number(a.seed), false);
    // A hand-built record may carry fewer hashes than agents.
    const std::string hash = i < agent_trajectory_hashes.size() ? agent_trajectory_hashes[i] : "";
    member("      ", "trajectory_hash", quote(hash), true);
    o += (i + 1 < agents.size()) ? "    },\n" : "    }\n";
  }
  o += "  ],\n";

  o += "  \"build\": {\n";
  member("    ", "compiler_id", quote(compiler_id), false);
  member("    ", "compiler_version", quote(compiler_version), false);
  member("    ", "cxx_flags", quote(cxx_flags), false);
  member("    ", "build_type", quote(build_type), false);
  member("    ", "system_name", quote(system_name), false);
  member("    ", "system_processor", quote(system_processor), false);
  member("    ", "git_sha", quote(git_sha), false);
  member("    ", "libc_id", quote(libc_id), false);
  member("    ", "libc_version", quote(libc_version), true);
  o += "  },\n";

  o += "  \"determinism\": {\n";
  o += "    \"within_build\": \"bit-identical for the same binary on the same C library\",\n";
  o += "    \"across_platforms\": \"not guaranteed; conformance is to a stated tolerance\"\n";
  o += "  },\n";

  member("  ", "trajectory_hash", quote(trajectory_hash), true);
  o += "}\n";
  return o;
}

// The text goes to a fresh file beside the target, which is then renamed
// over it: a reader sees either the old manifest or the complete new one,
// never a truncated one, even if the process dies half way.
bool RunManifest::write(const std::string& path) const {
  const std::string text = to_json();

  std::string tmp;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = temporary_beside(path, attempt);
    // 0666 as fopen would use, so the umask decides the final permissions.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = write_all(fd, text);
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(tmp.c_str());
  return ok;
}

}  // namespace tarsk::sim
