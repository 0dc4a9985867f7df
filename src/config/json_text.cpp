/*
 * Writes a JSON value as indented text, appending to one string that is passed down a recursion.
 * Write picks the form by kind and hands objects and arrays to their own writers, which call it
 * again one level deeper. Depth counts levels and becomes spaces only when a line starts.
 */
#include "config/json_text.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

namespace json = boost::json;

namespace dbpg::config {

namespace {

void Quote(std::string& out, std::string_view s) {
  out += '"';
  for (std::size_t i = 0; i < s.size(); ++i) {
    // In a signed char, UTF-8 bytes such as 0xe2 are negative: they would pass the c < 0x20 test
    // and never equal 0xe2.
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '<':
      case '>':
      case '&':
        out += fmt::format("\\u{:04x}", c);
        break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else if (c == 0xe2 && i + 2 < s.size() && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(s[i + 2]) & 0xfe) == 0xa8) {
          // U+2028 / U+2029 end lines in some JavaScript readers.
          out += fmt::format("\\u{:04x}", 0x2028 + (static_cast<unsigned char>(s[i + 2]) & 1));
          // The two characters are e2 80 a8 and e2 80 a9 in UTF-8, told apart by the lowest bit.
          // This skips the last two bytes; the loop's own step skips the first.
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

void Write(std::string& out, const json::value& v, int indent, int depth);

void Newline(std::string& out, int indent, int depth) {
  out += '\n';
  // With indent 4, a member at depth 2 starts after 8 spaces.
  out.append(static_cast<std::size_t>(indent * depth), ' ');
}

void WriteObject(std::string& out, const json::object& o, int indent, int depth) {
  if (o.empty()) {
    out += "{}";
    return;
  }
  // Sorting pointers gives the order without copying values or touching the const input.
  std::vector<const json::key_value_pair*> members;
  for (const auto& kv : o) members.push_back(&kv);
  std::ranges::sort(members, {}, [](const json::key_value_pair* kv) { return kv->key(); });
  out += '{';
  for (std::size_t i = 0; i < members.size(); ++i) {
    Newline(out, indent, depth + 1);
    Quote(out, members[i]->key());
    out += ": ";
    Write(out, members[i]->value(), indent, depth + 1);
    if (i + 1 < members.size()) out += ',';
  }
  // Back at the parent's depth, so the brace lines up with the line that opened the object.
  Newline(out, indent, depth);
  out += '}';
}

void WriteArray(std::string& out, const json::array& a, int indent, int depth) {
  if (a.empty()) {
    out += "[]";
    return;
  }
  out += '[';
  for (std::size_t i = 0; i < a.size(); ++i) {
    Newline(out, indent, depth + 1);
    Write(out, a[i], indent, depth + 1);
    if (i + 1 < a.size()) out += ',';
  }
  Newline(out, indent, depth);
  out += ']';
}

void Write(std::string& out, const json::value& v, int indent, int depth) {
  switch (v.kind()) {
    case json::kind::object:
      WriteObject(out, v.get_object(), indent, depth);
      break;
    case json::kind::array:
      WriteArray(out, v.get_array(), indent, depth);
      break;
    case json::kind::string:
      Quote(out, v.get_string());
      break;
    case json::kind::int64:
      out += fmt::format("{}", v.get_int64());
      break;
    case json::kind::uint64:
      out += fmt::format("{}", v.get_uint64());
      break;
    case json::kind::double_:
      out += fmt::format("{}", v.get_double());
      break;
    case json::kind::bool_:
      out += v.get_bool() ? "true" : "false";
      break;
    case json::kind::null:
      out += "null";
      break;
  }
}

}  // namespace

std::string IndentedJson(const json::value& v, int indent) {
  std::string out;
  Write(out, v, indent, 0);
  return out;
}

}  // namespace dbpg::config
