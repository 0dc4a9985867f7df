/*
 * Splits dotted text into name parts and writes them back as quoted SQL names.
 */
#include "query_builder/builder/identifier.hpp"

namespace dbpg::query_builder::builder {

Identifier ParseDottedName(std::string_view text) {
  Identifier id;
  std::size_t start = 0;
  for (std::size_t dot = text.find('.'); dot != std::string_view::npos; dot = text.find('.', start)) {
    id.parts.emplace_back(text.substr(start, dot - start));
    start = dot + 1;
  }
  // The text after the last dot, or the whole text when there is none. "a.b" gives a and b;
  // "a.b.c.d" gives four parts and is put back together as one name.
  id.parts.emplace_back(text.substr(start));
  if (id.parts.size() != 2 && id.parts.size() != 3) id.parts = {std::string(text)};
  return id;
}

core::Result<void> RenderIdentifier(const Identifier& id, std::string& out) {
  bool first = true;
  for (const auto& part : id.parts) {
    if (part.empty()) continue;
    if (part.find('\0') != std::string::npos) return core::Fail("SQL name contains a NUL byte");
    // The dot depends on what was written, not on the index, so a skipped empty part leaves no
    // stray dot.
    if (!first) out += '.';
    first = false;
    out += '"';
    for (char ch : part) {
      // A quote inside a name is doubled, or it would end the name early: a"b becomes "a""b".
      if (ch == '"') out += '"';
      out += ch;
    }
    out += '"';
  }
  if (first) return core::Fail("SQL name has no non-empty part");
  return {};
}

}  // namespace dbpg::query_builder::builder
