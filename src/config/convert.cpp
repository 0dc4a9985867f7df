/*
 * Moves values between loosely typed JSON and the typed members that settings point at. Assign
 * visits the pointer type of the target, picks the matching converter and writes only after it
 * succeeded, so a refused value leaves the member as it was. The converters switch on the JSON
 * kind, and their errors carry the dotted key and the name of the wanted type. Current goes the
 * other way and reads a member back as JSON. Nothing here locks; the atomic target alone is read
 * and written atomically.
 */
#include "config/convert.hpp"

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace json = boost::json;

namespace dbpg::config {

namespace {

template <class T>
constexpr std::string_view TypeName() {
  if constexpr (std::is_same_v<T, bool>) return "bool";
  if constexpr (std::is_same_v<T, std::int64_t>) return "int64";
  if constexpr (std::is_same_v<T, std::uint32_t>) return "uint32";
  if constexpr (std::is_same_v<T, std::uint64_t>) return "uint64";
  return "string";
}

// The three numeric kinds share the name "number", so an error message does not depend on how the
// parser stored the value.
std::string_view KindName(const json::value& v) {
  switch (v.kind()) {
    case json::kind::array:
      return "array";
    case json::kind::object:
      return "object";
    case json::kind::string:
      return "string";
    case json::kind::bool_:
      return "bool";
    case json::kind::null:
      return "null";
    default:
      return "number";
  }
}

// For a JSON kind that has no conversion to T at all, such as an array for a port. CannotParse
// covers kinds that convert in general but whose particular value does not fit.
template <class T>
core::Error Unconvertible(std::string_view key, const json::value& v) {
  return core::Error::New(
      fmt::format("'{}' expected type '{}', got unconvertible type '{}'", key, TypeName<T>(), KindName(v)));
}

template <class T>
core::Error CannotParse(std::string_view key, std::string_view detail) {
  return core::Error::New(fmt::format("cannot parse '{}' as {}: {}", key, TypeName<T>(), detail));
}

// std::in_range compares by mathematical value across signedness. A plain cast would turn -1 into
// 4294967295 for uint32; here it fails. `text` is only the wording used in the message.
template <class Int>
core::Result<Int> InRange(std::string_view key, auto n, std::string_view text) {
  if (!std::in_range<Int>(n)) return core::Fail(CannotParse<Int>(key, fmt::format("{} is out of range", text)));
  return static_cast<Int>(n);
}

// Whole decimal numbers with an optional sign; nothing else.
template <class Int>
core::Result<Int> ParseInteger(std::string_view key, std::string_view s) {
  if (s.empty()) return Int{0};  // an empty setting means the zero value
  auto bad = [&] { return core::Fail(CannotParse<Int>(key, fmt::format("\"{}\" is not a whole number", s))); };
  // from_chars accepts a leading minus but not a plus, so the plus is removed by hand.
  std::string_view digits = s.front() == '+' ? s.substr(1) : s;
  // A lone "+" leaves nothing, and the empty test must come first because front() needs a
  // character.
  if (digits.empty() || digits.front() == '+') return bad();
  const char* end = digits.data() + digits.size();
  // Negative text goes through int64 and the rest through uint64, so both ends of the 64-bit
  // ranges can be read, up to 18446744073709551615. For an unsigned Int, "-5" parses here and is
  // then refused by InRange.
  if (digits.front() == '-') {
    std::int64_t n = 0;
    auto [p, ec] = std::from_chars(digits.data(), end, n);
    if (ec == std::errc::result_out_of_range)
      return core::Fail(CannotParse<Int>(key, fmt::format("{} is out of range", s)));
    if (ec != std::errc{} || p != end) return bad();
    return InRange<Int>(key, n, s);
  }
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(digits.data(), end, n);
  if (ec == std::errc::result_out_of_range)
    return core::Fail(CannotParse<Int>(key, fmt::format("{} is out of range", s)));
  // from_chars stops at the first character it cannot use, so the end must be checked as well:
  // "60x" parses as 60 with p on the "x" and is refused.
  if (ec != std::errc{} || p != end) return bad();
  return InRange<Int>(key, n, s);
}

// Accepts a double only when it has no fraction: 6050.0 becomes 6050, 1.5 is refused. Infinity and
// NaN fail the first test, before any cast.
template <class Int>
core::Result<Int> FromDouble(std::string_view key, double d) {
  if (!std::isfinite(d) || std::trunc(d) != d) {
    return core::Fail(CannotParse<Int>(key, fmt::format("{} is not a whole number", d)));
  }
  // long double holds every 64-bit integer exactly, so the bounds compare exactly.
  auto ld = static_cast<long double>(d);
  if (ld < static_cast<long double>(std::numeric_limits<Int>::min()) ||
      ld > static_cast<long double>(std::numeric_limits<Int>::max())) {
    return core::Fail(CannotParse<Int>(key, fmt::format("{} is out of range", d)));
  }
  return static_cast<Int>(ld);
}

// The literal's form in the file does not matter: 1, 1.0, true and "1" all give 1. Arrays and
// objects are refused; null would be too, but Assign returns before reaching this.
template <class Int>
core::Result<Int> ToInteger(std::string_view key, const json::value& v) {
  switch (v.kind()) {
    case json::kind::int64:
      return InRange<Int>(key, v.get_int64(), fmt::format("{}", v.get_int64()));
    case json::kind::uint64:
      return InRange<Int>(key, v.get_uint64(), fmt::format("{}", v.get_uint64()));
    case json::kind::double_:
      return FromDouble<Int>(key, v.get_double());
    case json::kind::bool_:
      return static_cast<Int>(v.get_bool() ? 1 : 0);
    case json::kind::string:
      return ParseInteger<Int>(key, v.get_string());
    default:
      return core::Fail(Unconvertible<Int>(key, v));
  }
}

// Matches a fixed list of spellings exactly. "yes", "on" and "tRUE" are errors, also when they
// come from YAML, whose scalars arrive here as text. Empty text is false, in line with
// ParseInteger giving 0.
core::Result<bool> ParseBool(std::string_view key, std::string_view s) {
  if (s.empty()) return false;
  for (std::string_view t : {"1", "t", "T", "true", "TRUE", "True"}) {
    if (s == t) return true;
  }
  for (std::string_view f : {"0", "f", "F", "false", "FALSE", "False"}) {
    if (s == f) return false;
  }
  return core::Fail(CannotParse<bool>(key, fmt::format("\"{}\" is not a boolean", s)));
}

core::Result<bool> ToBool(std::string_view key, const json::value& v) {
  switch (v.kind()) {
    case json::kind::bool_:
      return v.get_bool();
    // Numbers count as true when they are not zero, so the number 2 is true while the text "2" is
    // refused by ParseBool.
    case json::kind::int64:
      return v.get_int64() != 0;
    case json::kind::uint64:
      return v.get_uint64() != 0;
    case json::kind::double_:
      return v.get_double() != 0;
    case json::kind::string:
      return ParseBool(key, v.get_string());
    default:
      return core::Fail(Unconvertible<bool>(key, v));
  }
}

// Lets a file give a text setting without quotes: the JSON number 5432 is stored as "5432" and
// true as "true".
core::Result<std::string> ToText(std::string_view key, const json::value& v) {
  switch (v.kind()) {
    case json::kind::string:
      return std::string(v.get_string());
    case json::kind::int64:
      return fmt::format("{}", v.get_int64());
    case json::kind::uint64:
      return fmt::format("{}", v.get_uint64());
    case json::kind::double_:
      return fmt::format("{}", v.get_double());
    case json::kind::bool_:
      return std::string(v.get_bool() ? "true" : "false");
    default:
      return core::Fail(Unconvertible<std::string>(key, v));
  }
}

}  // namespace

core::Result<void> Assign(const Setting& setting, const json::value& value) {
  // A YAML key with nothing after it arrives as null, so it keeps the value from the layer below.
  if (value.is_null()) return {};
  const std::string_view key = setting.key;
  // Shared by the plain members: passes on the converter's error, or moves the result into the
  // member.
  auto store = [](auto* member, auto converted) -> core::Result<void> {
    if (!converted) return core::Fail(converted.error());
    *member = std::move(*converted);
    return {};
  };
  return std::visit(
      [&](auto target) -> core::Result<void> {
        using T = decltype(target);
        if constexpr (std::is_same_v<T, EmptyObject>) {
          return {};  // not configurable
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return store(target, ToText(key, value));
        } else if constexpr (std::is_same_v<T, bool*>) {
          return store(target, ToBool(key, value));
        } else if constexpr (std::is_same_v<T, std::atomic<std::uint64_t>*>) {
          // The integer type is spelled out because the pointer leads to an atomic, not to a plain
          // integer as in the last branch.
          auto n = ToInteger<std::uint64_t>(key, value);
          if (!n) return core::Fail(n.error());
          target->store(*n);
          return {};
        } else {
          // The pointee type sets the accepted range: 4294967296 fits a uint64 member but fails
          // for a uint32 one.
          return store(target, ToInteger<std::remove_pointer_t<T>>(key, value));
        }
      },
      setting.target);
}

json::value Current(const Setting& setting) {
  return std::visit(
      [](auto target) -> json::value {
        using T = decltype(target);
        if constexpr (std::is_same_v<T, EmptyObject>) {
          return json::object{};
        } else if constexpr (std::is_same_v<T, std::string*>) {
          return json::string(*target);
        } else if constexpr (std::is_same_v<T, std::atomic<std::uint64_t>*>) {
          return target->load();
        } else {
          // Booleans and plain integers use json::value's own constructors; a uint32 comes back as
          // the uint64 kind.
          return *target;
        }
      },
      setting.target);
}

}  // namespace dbpg::config
