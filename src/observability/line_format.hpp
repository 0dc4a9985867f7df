#pragma once
// The pieces of a key=value log line: value quoting and the time text.

#include <string>
#include <string_view>

#include "observability/entry.hpp"

namespace dbpg::observability {

// True when `value` must be quoted: it has a character other than an ASCII
// letter, digit or one of - . / @ ^ _ +. An empty value needs no quotes.
bool NeedsQuoting(std::string_view value);

// `value` in double quotes, with backslash escapes for the quote, the
// backslash and control or non-printable characters (\n, \t, \x01, \u2028 ...).
std::string QuoteString(std::string_view value);

// Appends "key=value" (value quoted when needed), preceded by a blank unless `line` is empty.
void AppendKeyValue(std::string& line, std::string_view key, std::string_view value);

// "YYYY-MM-DD hh:mm:ss" in the process's local time zone.
std::string LocalTimeText(TimePoint t);

}  // namespace dbpg::observability
