/*
 * Composes the SELECT for one page, quoting each part of the sort column as an identifier so that
 * its text cannot add SQL of its own.
 */
#include "postgres/use_case/page_statement.hpp"

#include <vector>

#include <fmt/format.h>

namespace dbpg::postgres::use_case {

namespace {

// The name a"b becomes "a""b".
std::string Quote(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
  return out;
}

// The result has at least one part: an empty text gives one empty part, and "a..b" gives "a", ""
// and "b".
std::vector<std::string_view> Split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto end = text.find(sep, start);
    parts.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

}  // namespace

std::string QuoteOrderColumn(std::string_view order_by) {
  auto parts = Split(order_by, '.');
  if (parts.size() > 3) return Quote(order_by);
  std::string out;
  for (const auto& part : parts) {
    // Quote returns at least two quote marks, so `out` is empty only before the first part.
    if (!out.empty()) out += '.';
    out += Quote(part);
  }
  return out;
}

std::string PageStatement(std::string_view derived_table, std::string_view order_by, wire::types::SortOrder sort_order,
                          std::int64_t limit, std::int64_t offset) {
  std::string text = fmt::format("SELECT * FROM {}", derived_table);
  if (!order_by.empty()) {
    text += fmt::format(" ORDER BY {} {}", QuoteOrderColumn(order_by),
                        sort_order == wire::types::SortOrderDesc ? "DESC" : "ASC");
  }
  // A limit of -1 is written as 18446744073709551615, which is beyond the server's bigint range.
  if (limit != 0) text += fmt::format(" LIMIT {}", static_cast<std::uint64_t>(limit));
  if (offset != 0) text += fmt::format(" OFFSET {}", static_cast<std::uint64_t>(offset));
  return text;
}

}  // namespace dbpg::postgres::use_case
