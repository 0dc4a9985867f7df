// The database.* settings as connections use them: a duration of any size is
// usable (past ten years it counts as ten years, and nothing overflows on the
// way to the clock's units), and the statement timeout stays within what the
// server accepts.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "config/config.hpp"
#include "di/connection_reuse.hpp"
#include "di/session_options.hpp"

namespace dbpg::di {
namespace {

using namespace std::chrono_literals;

TEST(DatabaseSettingsTest, DurationsOfAnySizeStayUsable) {
  constexpr std::chrono::seconds kDecade = std::chrono::hours(24 * 365 * 10);
  struct Case {
    std::int64_t seconds;
    std::chrono::seconds want;
  };
  const Case cases[] = {
      {30, 30s},
      {0, 0s},
      {-5, -5s},
      {std::int64_t{1} << 40, kDecade},
      {std::numeric_limits<std::int64_t>::max(), kDecade},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.SetDefaults();
    cfg.database.idle_timeout = cfg.database.reauth_interval = cfg.database.max_lifetime = c.seconds;
    const auto limits = ReuseLimitsOf(cfg);
    EXPECT_EQ(limits.idle_timeout, c.want) << c.seconds;
    EXPECT_EQ(limits.reauth_interval, c.want) << c.seconds;
    EXPECT_EQ(limits.max_lifetime, c.want) << c.seconds;
  }
}

TEST(DatabaseSettingsTest, TheStatementTimeoutStaysWithinTheServersRange) {
  struct Case {
    std::int64_t seconds;
    std::chrono::milliseconds want;
  };
  const Case cases[] = {
      {0, 0ms},
      {-1, 0ms},
      {1, 1000ms},
      {std::numeric_limits<std::int64_t>::max(), 2147483000ms},
  };
  for (const auto& c : cases) {
    config::Config cfg;
    cfg.SetDefaults();
    cfg.database.statement_timeout = c.seconds;
    EXPECT_EQ(SessionOptionsOf(cfg).statement_timeout, c.want) << c.seconds;
  }
}

}  // namespace
}  // namespace dbpg::di
