/*
 * Stamps a line with the local date and time and writes it straight to standard error.
 */
#include "postgres/use_case/diagnostics.hpp"

#include <unistd.h>

#include <ctime>
#include <string>

#include <fmt/format.h>

namespace dbpg::postgres::use_case {

void WriteDiagnostic(std::string_view line) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  std::string out = fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, line);
  // One write per line, so lines of concurrent loads do not interleave.
  std::string_view rest = out;
  // write may take only part of the text, so the loop sends what remains; an error or a zero
  // return drops the rest silently.
  while (!rest.empty()) {
    ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
    if (n <= 0) return;
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace dbpg::postgres::use_case
