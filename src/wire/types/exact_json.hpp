#pragma once
// A JSON value of unspecified type whose integral numbers stay exact 64-bit
// integers (a filter value becomes an SQL literal, where 2^53 + 1 must stay
// itself); other numbers are doubles, as in every value of unspecified type.

#include <boost/json/value.hpp>

#include "wire/types/json_reader.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::wire::types {

struct ExactJson : boost::json::value {
  using boost::json::value::value;
  ExactJson() = default;
  ExactJson(boost::json::value v) : boost::json::value(std::move(v)) {}  // NOLINT: implicit on purpose
};

// ReadAny with integral numbers kept as they are.
bool ReadAnyExact(const boost::json::value& v, boost::json::value& out, ReadState& st);

inline bool ReadJson(const boost::json::value& v, ExactJson& out, ReadState& st) { return ReadAnyExact(v, out, st); }
inline void WriteJson(JsonWriter& w, const ExactJson& v) { w.Value(v); }

}  // namespace dbpg::wire::types
