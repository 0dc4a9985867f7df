#pragma once
// Pieces of the trace headers' text rules that several headers share.

#include <string_view>

namespace dbpg::telemetry::tracer {

// Without the optional white space (blanks and tabs) around a header value.
std::string_view TrimOws(std::string_view v);

// The value of one hexadecimal digit of either case; -1 for any other byte.
int HexValue(char c);

}  // namespace dbpg::telemetry::tracer
