/*
 * Turns JSON text into a value tree and moves single values from that tree into C++ variables.
 * Text goes through a parser whose handler builds the tree on a stack, is checked for non-finite
 * numbers, and is then handed to the caller. The scalar readers each check the kind and range
 * before they write, so a refused value leaves the output untouched. They share a ReadState, which
 * holds the path of the value being read and the first error. A false result means that the error
 * text is already set there.
 */
#include "wire/types/json_reader.hpp"

#include <charconv>
#include <cmath>
#include <string>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/value_stack.hpp>

#include "wire/types/exact_json.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::wire::types {

namespace {
// Deep enough for nested filter trees, shallow enough for the recursive reader.
constexpr std::size_t kMaxDepth = 512;

// The parser turns numbers beyond the double range into infinities; they are not valid input.
bool HasNonFinite(const boost::json::value& v) {
  // Integers, strings, booleans and null cannot be infinite and take the default. The recursion is
  // bounded because the parser refuses nesting beyond kMaxDepth.
  switch (v.kind()) {
    case boost::json::kind::double_:
      return !std::isfinite(v.get_double());
    case boost::json::kind::array:
      for (const auto& e : v.get_array())
        if (HasNonFinite(e)) return true;
      return false;
    case boost::json::kind::object:
      for (const auto& kv : v.get_object())
        if (HasNonFinite(kv.value())) return true;
      return false;
    default:
      return false;
  }
}
// Builds the value as the library's own parser does, but reads each number
// with a fraction or an exponent from its text with correct rounding: the
// library's reading can be a unit in the last place off (long mantissas,
// large exponents), so a number written back would not read the same.
class ExactNumbers {
 public:
  using error_code = boost::system::error_code;
  using string_view = boost::json::string_view;
  // The parser requires these limits of its handler; -1 converts to the largest size_t, so sizes
  // are not restricted here.
  static constexpr std::size_t max_array_size = -1;
  static constexpr std::size_t max_object_size = -1;
  static constexpr std::size_t max_string_size = -1;
  static constexpr std::size_t max_key_size = -1;

  // Finished values wait here until their container closes: for [1,2] two integers are pushed,
  // then push_array(2) replaces both with one array.
  boost::json::value_stack st;

  bool on_document_begin(error_code&) { return true; }
  bool on_document_end(error_code&) { return true; }
  bool on_object_begin(error_code&) { return true; }
  // The comma operator returns true after the push, which tells the parser to go on. Of members
  // with equal keys push_object keeps the last, so {"a":1,"a":2} gives a = 2.
  bool on_object_end(std::size_t n, error_code&) { return st.push_object(n), true; }
  bool on_array_begin(error_code&) { return true; }
  bool on_array_end(std::size_t n, error_code&) { return st.push_array(n), true; }
  bool on_key_part(string_view s, std::size_t, error_code&) { return st.push_chars(s), true; }
  bool on_key(string_view s, std::size_t, error_code&) { return st.push_key(s), true; }
  bool on_string_part(string_view s, std::size_t, error_code&) { return st.push_chars(s), true; }
  bool on_string(string_view s, std::size_t, error_code&) { return st.push_string(s), true; }
  // The text is collected before it is known whether the number is an integer or a double. That is
  // why the integer callbacks clear it too: leftover digits would become the front of the next
  // double.
  bool on_number_part(string_view s, error_code&) { return number_.append(s.data(), s.size()), true; }
  bool on_int64(std::int64_t i, string_view, error_code&) { return number_.clear(), st.push_int64(i), true; }
  bool on_uint64(std::uint64_t u, string_view, error_code&) { return number_.clear(), st.push_uint64(u), true; }
  bool on_double(double d, string_view s, error_code&) {
    // The last piece completes the text, which is the whole number if no parts came before it.
    number_.append(s.data(), s.size());
    double exact = 0;
    const char* end = number_.data() + number_.size();
    // Out of range: the library's infinity stays, and is refused below.
    if (auto r = std::from_chars(number_.data(), end, exact); r.ec == std::errc{} && r.ptr == end) d = exact;
    number_.clear();
    st.push_double(d);
    return true;
  }
  bool on_bool(bool b, error_code&) { return st.push_bool(b), true; }
  bool on_null(error_code&) { return st.push_null(), true; }
  bool on_comment_part(string_view, error_code&) { return true; }
  bool on_comment(string_view, error_code&) { return true; }

 private:
  std::string number_;  // the text of a number given in parts
};

}  // namespace

// Three outcomes: an error, an empty optional when only white space is left, or a value. After a
// syntax error rest stands at the start of the bad value; after an out-of-range number it is
// already past it.
core::Result<std::optional<boost::json::value>> ParseNextJson(std::string_view& rest) {
  const auto start = rest.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) {
    rest = {};
    return std::optional<boost::json::value>();
  }
  rest.remove_prefix(start);
  boost::json::parse_options opt;
  opt.max_depth = kMaxDepth;
  boost::json::basic_parser<ExactNumbers> p(opt);
  // The stack must be reset before a new top-level value is built on it.
  p.handler().st.reset({});
  boost::system::error_code ec;
  // Passing true says more text may follow, so a trailing "12" stays open, as further digits could
  // come. The second call declares the end: "12" is then complete, while "[1" becomes an error. It
  // adds no characters, so the count from this call stays right.
  const std::size_t used = p.write_some(true, rest.data(), rest.size(), ec);
  if (!ec && !p.done()) p.write_some(false, nullptr, 0, ec);  // a value that runs to the end of the text
  if (ec) return core::Fail("invalid JSON: " + ec.message());
  rest.remove_prefix(used);
  auto v = p.handler().st.release();
  if (HasNonFinite(v)) return core::Fail("invalid JSON: number out of range");
  return std::optional<boost::json::value>(std::move(v));
}

// The view is a copy, so the caller's body does not advance. The result has two layers, the error
// and then the optional, hence the double dereference.
core::Result<boost::json::value> ParseJson(std::string_view body) {
  auto v = ParseNextJson(body);
  if (!v) return core::Fail(v.error());
  if (!*v) return core::Fail("EOF");
  return std::move(**v);
}

// The path is turned into text at once, so this must run before the callers pop their segments.
// Later failures do not replace the first.
bool ReadState::Fail(std::string_view what) {
  if (error_.empty()) error_ = "cannot read " + Path() + ": " + std::string(what);
  return false;
}

bool ReadState::WrongKind(const boost::json::value& got, std::string_view expected) {
  return Fail("expected " + std::string(expected) + ", got " + std::string(KindName(got)));
}

std::string ReadState::Path() const {
  if (path_.empty()) return "value";
  std::string out;
  // The segments "filters", "[2]" and "name" give "filters[2].name": the first gets no dot because
  // out is empty, the index none because of its bracket.
  for (const auto& p : path_) {
    if (!out.empty() && p.front() != '[') out.push_back('.');
    out += p;
  }
  return out;
}

std::string_view KindName(const boost::json::value& v) {
  switch (v.kind()) {
    case boost::json::kind::null:
      return "null";
    case boost::json::kind::bool_:
      return "boolean";
    case boost::json::kind::int64:
    case boost::json::kind::uint64:
    case boost::json::kind::double_:
      return "number";
    case boost::json::kind::string:
      return "string";
    case boost::json::kind::array:
      return "array";
    case boost::json::kind::object:
      return "object";
  }
  return "value";
}

// Null is a wrong kind here; the ReadJson overloads accept it before they call.
bool ReadString(const boost::json::value& v, std::string& out, ReadState& st) {
  if (!v.is_string()) return st.WrongKind(v, "string");
  out.assign(v.get_string().data(), v.get_string().size());
  return true;
}

bool ReadBool(const boost::json::value& v, bool& out, ReadState& st) {
  if (!v.is_bool()) return st.WrongKind(v, "boolean");
  out = v.get_bool();
  return true;
}

// Integers beyond 2^53 may be rounded: 9007199254740993 becomes 9007199254740992.
bool ReadDouble(const boost::json::value& v, double& out, ReadState& st) {
  switch (v.kind()) {
    case boost::json::kind::int64:
      out = static_cast<double>(v.get_int64());
      return true;
    case boost::json::kind::uint64:
      out = static_cast<double>(v.get_uint64());
      return true;
    case boost::json::kind::double_:
      out = v.get_double();
      return true;
    default:
      return st.WrongKind(v, "number");
  }
}

bool ReadSigned(const boost::json::value& v, std::int64_t min, std::int64_t max, std::int64_t& out, ReadState& st) {
  // Even 1.0 is refused, since the parser stores it as a double.
  if (v.is_double()) return st.Fail("number " + FormatDouble(v.get_double()) + " is not an integer");
  if (v.is_uint64()) {
    // Compared as unsigned, because converting a huge value to signed first could make it negative
    // and let it pass. The lower bound needs no test while min is zero or less, as it is for the
    // codec's integer types.
    if (v.get_uint64() > static_cast<std::uint64_t>(max))
      return st.Fail("number " + std::to_string(v.get_uint64()) + " out of range");
    out = static_cast<std::int64_t>(v.get_uint64());
    return true;
  }
  if (!v.is_int64()) return st.WrongKind(v, "integer");
  if (v.get_int64() < min || v.get_int64() > max)
    return st.Fail("number " + std::to_string(v.get_int64()) + " out of range");
  out = v.get_int64();
  return true;
}

bool ReadUnsigned(const boost::json::value& v, std::uint64_t max, std::uint64_t& out, ReadState& st) {
  if (v.is_double()) return st.Fail("number " + FormatDouble(v.get_double()) + " is not an integer");
  if (v.is_int64()) {
    // The sign is tested before the cast: -1 would turn into 18446744073709551615 and pass when
    // max is the full 64-bit range.
    if (v.get_int64() < 0 || static_cast<std::uint64_t>(v.get_int64()) > max)
      return st.Fail("number " + std::to_string(v.get_int64()) + " out of range");
    out = static_cast<std::uint64_t>(v.get_int64());
    return true;
  }
  if (!v.is_uint64()) return st.WrongKind(v, "integer");
  if (v.get_uint64() > max) return st.Fail("number " + std::to_string(v.get_uint64()) + " out of range");
  out = v.get_uint64();
  return true;
}

namespace {

// No branch returns false, so the recursive calls can ignore the result, as can the ReadDouble
// call, which sees integers only.
bool CopyAny(const boost::json::value& v, boost::json::value& out, ReadState& st, bool exact_integers) {
  switch (v.kind()) {
    case boost::json::kind::int64:
    case boost::json::kind::uint64: {
      if (exact_integers) {
        out = v;
        return true;
      }
      double d = 0;
      ReadDouble(v, d, st);
      out = d;
      return true;
    }
    case boost::json::kind::array: {
      boost::json::array arr;
      arr.reserve(v.get_array().size());
      for (const auto& e : v.get_array()) {
        boost::json::value item;
        CopyAny(e, item, st, exact_integers);
        arr.push_back(std::move(item));
      }
      out = std::move(arr);
      return true;
    }
    case boost::json::kind::object: {
      boost::json::object obj;
      obj.reserve(v.get_object().size());
      for (const auto& kv : v.get_object()) {
        boost::json::value item;
        CopyAny(kv.value(), item, st, exact_integers);
        // Keys within the source object are unique, so emplace does not meet an existing one.
        obj.emplace(kv.key(), std::move(item));
      }
      out = std::move(obj);
      return true;
    }
    default:
      out = v;
      return true;
  }
}

}  // namespace

bool ReadAny(const boost::json::value& v, boost::json::value& out, ReadState& st) { return CopyAny(v, out, st, false); }

// Unlike ReadAny it keeps integers as they are, so 9007199254740993 survives unrounded.
bool ReadAnyExact(const boost::json::value& v, boost::json::value& out, ReadState& st) {
  return CopyAny(v, out, st, true);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z change, whatever the locale: 'Q' is 81 - 65 + 97 = 113, 'q'. Bytes of non-ASCII
    // letters must match exactly.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace dbpg::wire::types
