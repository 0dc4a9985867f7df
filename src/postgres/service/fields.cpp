#include "postgres/service/fields.hpp"

#include <cstdint>

namespace dbpg::postgres::service {

namespace {

// Length of the UTF-8 white-space character that starts at `pos`, 0 when none.
std::size_t SpaceAt(std::string_view s, std::size_t pos) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  std::uint8_t c = byte(pos);
  if (c == ' ' || (c >= '\t' && c <= '\r')) return 1;
  if (c == 0xC2 && pos + 1 < s.size()) {
    std::uint8_t d = byte(pos + 1);
    return (d == 0x85 || d == 0xA0) ? 2 : 0;  // NEL, no-break space
  }
  if (pos + 2 >= s.size()) return 0;
  std::uint32_t cp = 0;
  if ((c & 0xF0) == 0xE0) cp = ((c & 0x0F) << 12) | ((byte(pos + 1) & 0x3F) << 6) | (byte(pos + 2) & 0x3F);
  bool space = cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
               cp == 0x205F || cp == 0x3000;
  return space ? 3 : 0;
}

// Length of the UTF-8 white-space character that ends at `end`, 0 when none.
std::size_t SpaceBefore(std::string_view s, std::size_t end) {
  for (std::size_t len : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    if (end >= len && SpaceAt(s, end - len) == len) return len;
  }
  return 0;
}

}  // namespace

std::string_view FieldValueOf(const Fields& fields, std::string_view name) {
  for (const auto& f : fields) {
    if (f.Name == name) return f.Value;
  }
  return {};
}

std::string_view TrimSpace(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = SpaceAt(text, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = SpaceBefore(text, end);
    if (n == 0) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

std::string PrepareSql(const Fields& query_fields) {
  std::string_view sql = TrimSpace(FieldValueOf(query_fields, "sql"));
  while (!sql.empty() && sql.back() == ';') sql.remove_suffix(1);
  return std::string(sql);
}

std::string Subquery(std::string_view sql) {
  std::string out;
  out.reserve(sql.size() + 5);
  out += '(';
  out += sql;
  out += ") t ";
  return out;
}

}  // namespace dbpg::postgres::service
