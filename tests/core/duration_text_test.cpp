/*
 * Compares DurationText with a table: it leaves out trailing zeros of a fraction, keeps the
 * smaller units once minutes or hours appear, and puts one sign in front.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <vector>

#include "core/duration_text.hpp"

namespace dbpg::core {
namespace {

using namespace std::chrono_literals;

TEST(DurationText, UsesTheShortForm) {
  struct Case {
    std::chrono::nanoseconds d;
    const char* text;
  };
  // 3723500ms is 3600s + 120s + 3.5s, hence "1h2m3.5s". The last case is the lowest 64-bit count,
  // whose positive counterpart does not fit, so plain signed negation would overflow.
  const std::vector<Case> cases = {
      {0ns, "0s"},
      {1ns, "1ns"},
      {999ns, "999ns"},
      {1us, "1\u00b5s"},
      {1500ns, "1.5\u00b5s"},
      {1200us, "1.2ms"},
      {1ms, "1ms"},
      {250ms, "250ms"},
      {8s, "8s"},
      {10s, "10s"},
      {30s, "30s"},
      {1500ms, "1.5s"},
      {60s, "1m0s"},
      {90s, "1m30s"},
      {2min, "2m0s"},
      {1h, "1h0m0s"},
      {3h, "3h0m0s"},
      {3723500ms, "1h2m3.5s"},
      {-1500ms, "-1.5s"},
      {-2s, "-2s"},
      {123456789ns, "123.456789ms"},
      {std::chrono::nanoseconds(std::numeric_limits<std::int64_t>::min()), "-2562047h47m16.854775808s"},
  };
  for (const auto& c : cases) EXPECT_EQ(DurationText(c.d), c.text) << c.d.count();
}

}  // namespace
}  // namespace dbpg::core
