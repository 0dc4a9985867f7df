#pragma once
// Dates and timestamps in the server's ISO output, rewritten as RFC 3339
// date-times: dates at midnight UTC, timestamps in UTC, timestamps with time
// zone in the zone of this process (in UTC when that zone's offset has
// seconds, which RFC 3339 cannot write). The fraction of a second appears only
// when it is not zero, without trailing zeros. Infinite values stay "infinity"
// and "-infinity".

#include <optional>
#include <string>
#include <string_view>

namespace dbpg::postgres::driver::convert {

std::optional<std::string> DateToRfc3339(std::string_view text);
std::optional<std::string> TimestampToRfc3339(std::string_view text);
std::optional<std::string> TimestampTzToRfc3339(std::string_view text);

// The same texts appended to `out`; false, with nothing appended, when `text`
// is not the server's ISO output.
bool AppendDateRfc3339(std::string& out, std::string_view text);
bool AppendTimestampRfc3339(std::string& out, std::string_view text);
bool AppendTimestampTzRfc3339(std::string& out, std::string_view text);

// Zone offsets are cached per thread and renewed when tzset() gives the
// process other zone names; a switch between zones of equal names needs this.
void ForgetZoneOffsets();

}  // namespace dbpg::postgres::driver::convert
