#pragma once
// Reading JSON into wire records: parsing of a body and the primitive readers
// the generic record reader is built on. Errors name the path of the value.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/json/value.hpp>

#include "core/error.hpp"

namespace dbpg::wire::types {

// Parses the first JSON value of `body`; what follows it is not read (as a
// stream decoder does). An empty body is the error "EOF".
core::Result<boost::json::value> ParseJson(std::string_view body);

// Parses the JSON value at the start of `rest` and advances past it; none when
// only white space is left. For bodies that are a sequence of values.
core::Result<std::optional<boost::json::value>> ParseNextJson(std::string_view& rest);

// Where the reader is and the first failure it met.
class ReadState {
 public:
  // Path segments are pushed and popped around nested reads.
  void PushKey(std::string_view key) { path_.emplace_back(key); }
  void PushIndex(std::size_t i) { path_.push_back("[" + std::to_string(i) + "]"); }
  void Pop() { path_.pop_back(); }

  // Records "cannot read <path>: <what>"; returns false for use in `return Fail(...)`.
  bool Fail(std::string_view what);
  // A value of the wrong JSON kind.
  bool WrongKind(const boost::json::value& got, std::string_view expected);

  [[nodiscard]] const std::string& Error() const { return error_; }

 private:
  [[nodiscard]] std::string Path() const;
  std::vector<std::string> path_;
  std::string error_;
};

// JSON kind as named in messages ("string", "number", "object" ...).
std::string_view KindName(const boost::json::value& v);

bool ReadString(const boost::json::value& v, std::string& out, ReadState& st);
bool ReadBool(const boost::json::value& v, bool& out, ReadState& st);
bool ReadDouble(const boost::json::value& v, double& out, ReadState& st);
// Integers: only integral JSON numbers within [min, max] (no fractions, no text).
bool ReadSigned(const boost::json::value& v, std::int64_t min, std::int64_t max, std::int64_t& out, ReadState& st);
bool ReadUnsigned(const boost::json::value& v, std::uint64_t max, std::uint64_t& out, ReadState& st);
// A value of unspecified type: copied with every number turned into a double.
bool ReadAny(const boost::json::value& v, boost::json::value& out, ReadState& st);

// Keys compared without regard to ASCII letter case.
bool EqualFold(std::string_view a, std::string_view b);

}  // namespace dbpg::wire::types
