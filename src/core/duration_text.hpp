#pragma once
// Durations as the platform's logs print them: 250ms, 1.5s, 8s, 1m0s, 2h0m0s.

#include <chrono>
#include <string>

namespace dbpg::core {

[[nodiscard]] std::string DurationText(std::chrono::nanoseconds d);

}  // namespace dbpg::core
