#include <tarsk/sim/manifest.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <tarsk/sim/hash.hpp>
#include <tarsk/sim/libc_identity.hpp>
#include <tarsk/sim/maths_identity.hpp>
#include <tarsk/version.hpp>

#include "tarsk_build_info.hpp"

namespace tarsk::sim {

namespace {

// Length of the well-formed UTF-8 sequence at the start of s (RFC 3629:
// no overlong forms, no surrogates, nothing above U+10FFFF), or 0 when the
// first byte does not start one.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&s](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const auto continuation = [&](std::size_t i, unsigned char lo, unsigned char hi) {
    return i < s.size() && byte(i) >= lo && byte(i) <= hi;
  };
  const unsigned char b = byte(0);
  if (b < 0x80) return 1;
  if (b >= 0xC2 && b <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
  if (b >= 0xE0 && b <= 0xEF) {
    const unsigned char lo = (b == 0xE0) ? 0xA0 : 0x80;  // E0: no overlong forms
    const unsigned char hi = (b == 0xED) ? 0x9F : 0xBF;  // ED: no surrogates
    return continuation(1, lo, hi) && continuation(2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b >= 0xF0 && b <= 0xF4) {
    const unsigned char lo = (b == 0xF0) ? 0x90 : 0x80;  // F0: no overlong forms
    const unsigned char hi = (b == 0xF4) ? 0x8F : 0xBF;  // F4: nothing past U+10FFFF
    return continuation(1, lo, hi) && continuation(2, 0x80, 0xBF) &&
                   continuation(3, 0x80, 0xBF)
               ? 4
               : 0;
  }
  return 0;
}

// The five escapes every reader knows, plus \u00XX for the remaining
// control bytes, which JSON does not allow raw inside a string. Well-formed
// UTF-8 is copied unchanged. The text is always valid UTF-8: each byte that
// is not part of a well-formed sequence is written as \u00XX with its own
// value. As a well-formed U+0080..U+00FF is copied raw, never escaped, an
// escape \u0080..\u00ff in a manifest always stands for one such stray byte,
// so nothing of the original is lost.
std::string escape(const std::string& s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(s.size());
  const auto hex_escape = [&out](unsigned char b) {
    out += "\\u00";
    out += kHex[b >> 4];
    out += kHex[b & 0xF];
  };
  std::string_view rest(s);
  while (!rest.empty()) {
    const char c = rest.front();
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) {
      const std::size_t n = utf8_sequence_length(rest);
      if (n == 0) {
        hex_escape(b);
        rest.remove_prefix(1);
      } else {
        out.append(rest.substr(0, n));
        rest.remove_prefix(n);
      }
      continue;
    }
    rest.remove_prefix(1);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (b < 0x20) {
          hex_escape(b);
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
  const MathsIdentity maths = maths_identity();
  maths_mode = maths.mode;
  cpu_features = maths.cpu_features;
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
  // The default mode adds nothing, so its digests are those of builds that
  // had no other mode. For the same reason the processor features are
  // reported in the JSON text but not digested.
  if (!maths_mode.empty() && maths_mode != "libc") h.update(maths_mode);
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

  o += "  \"maths\": {\n";
  member("    ", "mode", quote(maths_mode), false);
  member("    ", "cpu_features", quote(cpu_features), true);
  o += "  },\n";

  o += "  \"determinism\": {\n";
  o += "    \"within_build\": \"bit-identical for the same binary on the same C library\",\n";
  // A portable build's elementary functions are the project's own, so its
  // bits hold on every IEEE 754 binary64 machine; the C library's do not.
  if (maths_mode == "portable") {
    o += "    \"across_platforms\": \"bit-identical on every IEEE 754 binary64 machine "
         "(portable maths: the same source gives the same bits with any compiler and "
         "optimisation level)\"\n";
  } else {
    o += "    \"across_platforms\": \"not guaranteed; conformance is to a stated tolerance\"\n";
  }
  o += "  },\n";

  member("  ", "trajectory_hash", quote(trajectory_hash), true);
  o += "}\n";
  return o;
}

namespace {

// Symbolic links followed to the first path that is not one (which may
// not exist: a dangling link names the file to create). A relative link
// resolves against the directory of the link. Empty on a loop, an error, or
// a path into /proc: the links there (/dev/stdout is one) stand for open
// descriptors, and a file reached through them is written where it is.
std::string follow_links(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    if (path.rfind("/proc/", 0) == 0) return {};
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? path : std::string();
    if (!S_ISLNK(st.st_mode)) return path;
    std::string target(static_cast<std::size_t>(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return {};
    target.resize(static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    if (target.front() != '/' && slash != std::string::npos) {
      target = path.substr(0, slash + 1) + target;
    }
    path = std::move(target);
  }
  return {};
}

// Writes the text to a fresh file beside `target` (the final path, links
// already followed), which is then renamed over it: a reader sees either the
// old manifest or the complete new one, never a truncated one, even if the
// process dies half way. `replaced` is the file being replaced, or null when
// none exists; the new file gets its mode and, where we may set them, its
// owner and group. Returns false, leaving nothing behind, when the temporary
// file cannot be made or given the old file's identity; errno tells why.
bool replace_atomically(const std::string& target, const struct stat* replaced,
                        std::string_view text) {
  std::string tmp;
  int fd = -1;
  for (unsigned attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    tmp = temporary_beside(target, attempt);
    // 0666 as fopen would use, so the umask decides a new file's permissions.
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = true;
  if (replaced != nullptr) {
    const bool same_owner = replaced->st_uid == ::geteuid() && replaced->st_gid == ::getegid();
    ok = (same_owner || ::fchown(fd, replaced->st_uid, replaced->st_gid) == 0) &&
         ::fchmod(fd, replaced->st_mode & 07777) == 0;
  }
  const bool identity_ok = ok;
  ok = ok && write_all(fd, text);
  ok = ok && ::fsync(fd) == 0;
  ok = (::close(fd) == 0) && ok;
  ok = ok && std::rename(tmp.c_str(), target.c_str()) == 0;
  if (!ok) {
    const int saved = identity_ok ? errno : EPERM;
    ::unlink(tmp.c_str());
    errno = saved;
  }
  return ok;
}

// Opens what is at `path` (links followed by the system) for writing,
// truncates it and writes the text: for what must keep its identity, a
// device, a pipe, a file with several names, a file in a directory we may
// not write. Not atomic, which nothing but a rename can be.
bool write_in_place(const std::string& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd < 0) return false;
  bool ok = write_all(fd, text);
  struct stat st {};
  // Only a regular file can be flushed to its storage; fsync on a pipe or a
  // terminal fails without meaning anything went wrong.
  if (ok && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ok = ::fsync(fd) == 0;
  return (::close(fd) == 0) && ok;
}

}  // namespace

// Atomic replacement where it keeps what the path names: when nothing
// exists there yet, or when it names a regular file with one link (after
// following symbolic links, so the link's target is written and the link
// stays a link). Anything else is written in place, as a shell redirection
// would: /dev/null stays a device, a FIFO's reader gets the text, every
// hard link sees the new content.
bool RunManifest::write(const std::string& path) const {
  // The operating system sees a path only up to its first NUL: with one
  // inside, it would write to a different file than the one named.
  if (path.empty() || path.find('\0') != std::string::npos) return false;
  const std::string text = to_json();

  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return false;
    // Nothing there, or a dangling link: create the file it names.
    const std::string target = follow_links(path);
    return !target.empty() && replace_atomically(target, nullptr, text);
  }
  if (S_ISDIR(st.st_mode)) return false;
  // A file we may not write is not replaced either, though its directory
  // would let a rename through.
  if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0) return false;
  if (S_ISREG(st.st_mode) && st.st_nlink == 1) {
    const std::string target = follow_links(path);
    struct stat final_st {};
    // The followed path must still be the file stat saw.
    if (!target.empty() && ::lstat(target.c_str(), &final_st) == 0 &&
        final_st.st_dev == st.st_dev && final_st.st_ino == st.st_ino) {
      if (replace_atomically(target, &st, text)) return true;
      // A directory we may not write, or an owner we may not give: keep
      // the file and write into it.
      if (errno != EACCES && errno != EPERM && errno != EROFS) return false;
    }
  }
  return write_in_place(path, text);
}

}  // namespace tarsk::sim
