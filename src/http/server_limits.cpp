/*
 * Turns the raw server settings into the limits that connections run under: a timeout or size that
 * is zero or negative falls back to a default, so those bounds are positive.
 */
#include "http/server_limits.hpp"

namespace dbpg::http {

namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kDefaultMaxBody = std::uint64_t{64} << 20;

std::chrono::milliseconds Or(std::chrono::milliseconds v, std::chrono::milliseconds fallback) {
  return v > std::chrono::milliseconds::zero() ? v : fallback;
}

}  // namespace

Limits::Limits(const ServerSettings& s)
    : header(static_cast<std::size_t>(s.max_header_mebibytes > 0 ? s.max_header_mebibytes : 1) << 20),
      body(s.max_body_bytes > 0 ? s.max_body_bytes : kDefaultMaxBody),
      head(Or(s.read_header_timeout, 60s)),
      idle(Or(s.idle_timeout, 120s)),
      write(Or(s.write_timeout, 120s)),
      quiet(Or(s.memory_release_after, 1s)) {
  // Without a default: left empty, a request as a whole has no deadline.
  if (s.read_timeout_seconds > 0) request = std::chrono::seconds(s.read_timeout_seconds);
}

}  // namespace dbpg::http
