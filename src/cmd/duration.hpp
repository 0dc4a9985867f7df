#pragma once
// Durations in the short form people read in logs: 10s, 1.2ms, 1m30s, 2h0m0s.

#include <chrono>
#include <string>

namespace dbpg::cmd {

[[nodiscard]] std::string FormatDuration(std::chrono::nanoseconds d);

}  // namespace dbpg::cmd
