#include "di/session_options.hpp"

#include <algorithm>
#include <chrono>
#include <cstdint>

namespace dbpg::di {

namespace {

// The largest statement_timeout the server takes (in milliseconds); a larger
// one would fail every statement.
constexpr std::int64_t kLongestTimeoutSeconds = 2147483647 / 1000;

}  // namespace

postgres::driver::link::SessionOptions SessionOptionsOf(const config::Config& cfg) {
  postgres::driver::link::SessionOptions options;
  const std::int64_t seconds = std::clamp<std::int64_t>(cfg.database.statement_timeout, 0, kLongestTimeoutSeconds);
  options.statement_timeout = std::chrono::seconds(seconds);
  options.read_only = cfg.database.read_only;
  return options;
}

}  // namespace dbpg::di
