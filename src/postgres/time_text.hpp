#pragma once
// Dates and timestamps in the server's ISO output, rewritten as RFC 3339
// date-times: dates at midnight UTC, timestamps in UTC, timestamps with time
// zone in the zone of this process. The fraction of a second appears only
// when it is not zero, without trailing zeros. Infinite values stay "infinity"
// and "-infinity".

#include <optional>
#include <string>
#include <string_view>

namespace dbpg::postgres {

std::optional<std::string> DateToRfc3339(std::string_view text);
std::optional<std::string> TimestampToRfc3339(std::string_view text);
std::optional<std::string> TimestampTzToRfc3339(std::string_view text);

}  // namespace dbpg::postgres
