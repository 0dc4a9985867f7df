#include "wire/types/json_reader.hpp"

#include <cmath>

#include <boost/json/stream_parser.hpp>

#include "wire/types/exact_json.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::wire::types {

namespace {
// Deep enough for nested filter trees, shallow enough for the recursive reader.
constexpr std::size_t kMaxDepth = 512;

// The parser turns numbers beyond the double range into infinities; they are not valid input.
bool HasNonFinite(const boost::json::value& v) {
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
}  // namespace

core::Result<std::optional<boost::json::value>> ParseNextJson(std::string_view& rest) {
  const auto start = rest.find_first_not_of(" \t\r\n");
  if (start == std::string_view::npos) {
    rest = {};
    return std::optional<boost::json::value>();
  }
  rest.remove_prefix(start);
  boost::json::parse_options opt;
  opt.max_depth = kMaxDepth;
  boost::json::stream_parser p({}, opt);
  boost::system::error_code ec;
  const std::size_t used = p.write_some(rest.data(), rest.size(), ec);
  if (!ec && !p.done()) p.finish(ec);  // a value that runs to the end of the text
  if (ec) return core::Fail("invalid JSON: " + ec.message());
  rest.remove_prefix(used);
  auto v = p.release();
  if (HasNonFinite(v)) return core::Fail("invalid JSON: number out of range");
  return std::optional<boost::json::value>(std::move(v));
}

core::Result<boost::json::value> ParseJson(std::string_view body) {
  auto v = ParseNextJson(body);
  if (!v) return core::Fail(v.error());
  if (!*v) return core::Fail("EOF");
  return std::move(**v);
}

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
  if (v.is_double()) return st.Fail("number " + FormatDouble(v.get_double()) + " is not an integer");
  if (v.is_uint64()) {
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

bool ReadAnyExact(const boost::json::value& v, boost::json::value& out, ReadState& st) {
  return CopyAny(v, out, st, true);
}

bool EqualFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace dbpg::wire::types
