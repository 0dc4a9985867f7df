/*
 * Writes filter values as SQL literals, appending to the caller's string. RenderLiteral picks the
 * form by the type the value holds, and text from every source ends in RenderTextLiteral, the one
 * place where quoting is done. An error inside a list stops the work and leaves the part already
 * written in the output, so callers must discard it on failure.
 */
#include "query_builder/builder/literal.hpp"

#include <cmath>

#include <boost/json/value.hpp>

#include "query_builder/builder/value_text.hpp"

namespace dbpg::query_builder::builder {

namespace {

// Declared ahead because arrays and values call each other; a nested array gives nested
// parentheses, [1, [2, 3]] becoming (1, (2, 3)).
core::Result<void> RenderJson(const boost::json::value& v, std::string& out);

core::Result<void> RenderArray(const boost::json::array& a, std::string& out) {
  out += '(';
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += ", ";
    if (auto r = RenderJson(a[i], out); !r) return r;
  }
  out += ')';
  return {};
}

core::Result<void> RenderNumber(double x, std::string& out) {
  // JSON doubles can hold infinity or NaN in memory, and neither can be written as a bare SQL
  // number.
  if (!std::isfinite(x)) return core::Fail("a non-finite number has no SQL literal form");
  out += PlainDecimal(x);
  return {};
}

core::Result<void> RenderJson(const boost::json::value& v, std::string& out) {
  switch (v.kind()) {
    case boost::json::kind::null:
      out += "NULL";
      return {};
    case boost::json::kind::bool_:
      out += v.get_bool() ? "TRUE" : "FALSE";
      return {};
    case boost::json::kind::int64:
      out += std::to_string(v.get_int64());
      return {};
    case boost::json::kind::uint64:
      out += std::to_string(v.get_uint64());
      return {};
    case boost::json::kind::double_:
      return RenderNumber(v.get_double(), out);
    case boost::json::kind::string:
      return RenderTextLiteral(v.get_string(), out);
    case boost::json::kind::array:
      return RenderArray(v.get_array(), out);
    case boost::json::kind::object:
      break;
  }
  return core::Fail("a JSON object has no SQL literal form");
}

core::Result<void> RenderTextList(const common::TextList& list, std::string& out) {
  out += '(';
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ", ";
    if (auto r = RenderTextLiteral(list[i], out); !r) return r;
  }
  out += ')';
  return {};
}

}  // namespace

core::Result<void> RenderTextLiteral(std::string_view text, std::string& out) {
  // PostgreSQL text cannot hold a NUL byte. The test comes before any output, so this failure adds
  // nothing to out.
  if (text.find('\0') != std::string_view::npos) return core::Fail("SQL text value contains a NUL byte");
  const bool escaped = text.find('\\') != std::string_view::npos;
  // Whether a backslash is special in a plain '...' literal depends on a server setting. The E
  // form always treats it as an escape, so doubling it there gives a fixed meaning: a\b becomes
  // E'a\\b'.
  out += escaped ? "E'" : "'";
  for (char ch : text) {
    // Quotes are doubled in both forms: it's becomes 'it''s'.
    if (ch == '\'' || (escaped && ch == '\\')) out += ch;
    out += ch;
  }
  out += '\'';
  return {};
}

core::Result<void> RenderLiteral(const common::FilterValue& v, std::string& out) {
  if (const auto* json = std::get_if<boost::json::value>(&v)) return RenderJson(*json, out);
  if (const auto* date = std::get_if<common::Date>(&v)) return RenderTextLiteral(date->text, out);
  // The remaining alternative is taken without a test; a new type in FilterValue needs its own
  // branch above, or std::get throws.
  return RenderTextList(std::get<common::TextList>(v), out);
}

}  // namespace dbpg::query_builder::builder
