/*
 * Turns numbers and filter values into text. DefaultText picks by variant member, and JSON values
 * go through JsonText, which recurses through ArrayText and ObjectText for nested values. Both
 * number forms rest on ToChars, which gives the shortest digits that read back as the same double.
 */
#include "query_builder/builder/value_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <boost/json/value.hpp>

namespace dbpg::query_builder::builder {

namespace {

std::string ToChars(double x, std::chars_format format) {
  char buf[400];  // the longest fixed form of a double has about 330 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, x, format);
  return std::string(buf, end);
}

std::string ShortestFloatText(double x) {
  // NaN and infinities are handled first because their text has no exponent for the search below
  // to find.
  if (std::isnan(x)) return "NaN";
  if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
  std::string sci = ToChars(x, std::chars_format::scientific);
  // atoi reads the signed part after the e: 999999 gives "9.99999e+05", so 5 and the fixed form;
  // 1000000 gives "1e+06", so 6 and the text stays as it is.
  int exponent = std::atoi(sci.c_str() + sci.find('e') + 1);
  if (exponent < -4 || exponent >= 6) return sci;  // already "1e+06", "1.5e-05"
  return ToChars(x, std::chars_format::fixed);
}

std::string JsonText(const boost::json::value& v);

std::string ArrayText(const boost::json::array& a) {
  std::string out = "[";
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i > 0) out += ' ';
    out += JsonText(a[i]);
  }
  return out + "]";
}

std::string ObjectText(const boost::json::object& o) {
  std::vector<const boost::json::key_value_pair*> members;
  for (const auto& kv : o) members.push_back(&kv);
  // Pointers are sorted rather than members, leaving the object unchanged. Sorting makes the text
  // independent of insertion order: {"b":1,"a":[true,2]} gives "map[a:[true 2] b:1]".
  std::sort(members.begin(), members.end(), [](auto* a, auto* b) { return a->key() < b->key(); });
  std::string out = "map[";
  for (std::size_t i = 0; i < members.size(); ++i) {
    if (i > 0) out += ' ';
    out += std::string(members[i]->key()) + ":" + JsonText(members[i]->value());
  }
  return out + "]";
}

std::string JsonText(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "<nil>";
    case boost::json::kind::bool_:
      return v.get_bool() ? "true" : "false";
    case boost::json::kind::int64:
      return std::to_string(v.get_int64());
    case boost::json::kind::uint64:
      return std::to_string(v.get_uint64());
    case boost::json::kind::double_:
      return ShortestFloatText(v.get_double());
    case boost::json::kind::string:
      return std::string(v.get_string());
    case boost::json::kind::array:
      return ArrayText(v.get_array());
    case boost::json::kind::object:
      return ObjectText(v.get_object());
  }
  return {};
}

std::string TextListText(const common::TextList& list) {
  std::string out = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out + "]";
}

}  // namespace

std::string PlainDecimal(double x) { return ToChars(x, std::chars_format::fixed); }

std::string DefaultText(const common::FilterValue& v) {
  if (const auto* json = std::get_if<boost::json::value>(&v)) return JsonText(*json);
  if (const auto* date = std::get_if<common::Date>(&v)) return date->text;
  // Only a TextList is left at this point.
  return TextListText(std::get<common::TextList>(v));
}

}  // namespace dbpg::query_builder::builder
