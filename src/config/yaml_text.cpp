/*
 * Writes a JSON value as YAML by driving yaml-cpp's emitter through a recursion over the value's
 * kind. Object members are sorted first, and string values that a reader could take for another
 * type are quoted so that they read back as text. The emitter keeps the nesting state, so each
 * Begin needs its matching End.
 */
#include "config/yaml_text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <string_view>
#include <vector>

#include <yaml-cpp/yaml.h>

namespace json = boost::json;

namespace dbpg::config {

namespace {

// Text a YAML reader would take for a number, boolean or null unless quoted.
bool LooksTyped(std::string_view s) {
  // A plain empty scalar would read back as null.
  if (s.empty()) return true;
  std::string lower(s);
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Compared in lower case, so "Yes" and "NULL" match too. The short forms such as "y" and "on"
  // are booleans to YAML 1.1 readers.
  static constexpr std::array<std::string_view, 14> words = {"true", "false", "yes", "no",   "on",    "off",   "y",
                                                             "n",    "null",  "~",   ".inf", "-.inf", "+.inf", ".nan"};
  if (std::ranges::find(words, lower) != words.end()) return true;
  // The prefix alone decides: "0xyz" is quoted as well, which leaves its meaning unchanged.
  if (lower.starts_with("0x") || lower.starts_with("0o") || lower.starts_with("0b")) return true;
  // from_chars refuses a leading plus, so the sign is dropped before the number test.
  std::string_view body = (s.front() == '+' || s.front() == '-') ? s.substr(1) : s;
  double d = 0;
  auto [p, ec] = std::from_chars(body.data(), body.data() + body.size(), d);
  // The number must span the whole text: "1e3" is quoted, while "1.2.3" stops after "1.2" and
  // stays plain.
  return ec == std::errc{} && p == body.data() + body.size();
}

void Emit(YAML::Emitter& out, const json::value& v);

void EmitObject(YAML::Emitter& out, const json::object& o) {
  if (o.empty()) {
    // Flow style prints the empty map as {} in place.
    out << YAML::Flow << YAML::BeginMap << YAML::EndMap;
    return;
  }
  std::vector<const json::key_value_pair*> members;
  for (const auto& kv : o) members.push_back(&kv);
  std::ranges::sort(members, {}, [](const json::key_value_pair* kv) { return kv->key(); });
  out << YAML::BeginMap;
  for (const auto* kv : members) {
    out << YAML::Key << std::string(kv->key()) << YAML::Value;
    Emit(out, kv->value());
  }
  out << YAML::EndMap;
}

void Emit(YAML::Emitter& out, const json::value& v) {
  switch (v.kind()) {
    case json::kind::object:
      EmitObject(out, v.get_object());
      break;
    case json::kind::array:
      out << YAML::BeginSeq;
      for (const auto& item : v.get_array()) Emit(out, item);
      out << YAML::EndSeq;
      break;
    case json::kind::string: {
      std::string s(v.get_string());
      // The quoting applies to the next scalar only, so it has to be sent just before the text.
      if (LooksTyped(s)) out << YAML::DoubleQuoted;
      out << s;
      break;
    }
    case json::kind::int64:
      out << v.get_int64();
      break;
    case json::kind::uint64:
      out << v.get_uint64();
      break;
    case json::kind::double_:
      out << v.get_double();
      break;
    case json::kind::bool_:
      out << v.get_bool();
      break;
    case json::kind::null:
      out << YAML::Null;
      break;
  }
}

}  // namespace

std::string BlockYaml(const json::value& v) {
  YAML::Emitter out;
  Emit(out, v);
  // c_str() points into the emitter's buffer; the returned std::string copies it before `out` is
  // destroyed.
  return out.c_str();
}

}  // namespace dbpg::config
