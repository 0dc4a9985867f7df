#pragma once
// Diagnostic lines of value conversion: plain lines on standard error,
// prefixed with the local date and time ("YYYY/MM/DD hh:mm:ss "), outside the
// system logger.

#include <string_view>

namespace dbpg::postgres::use_case {

void WriteDiagnostic(std::string_view line);

}  // namespace dbpg::postgres::use_case
