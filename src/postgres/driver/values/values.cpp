#include "postgres/driver/values/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "postgres/driver/convert/time_text.hpp"
#include "postgres/driver/convert/type_names.hpp"
#include "postgres/driver/pooling/rows.hpp"

namespace dbpg::postgres::driver::values {

namespace {

using wire::plugin_client::RowValue;

template <class F>
std::optional<F> SpecialFloat(std::string_view text) {
  if (text == "NaN") return std::numeric_limits<F>::quiet_NaN();
  if (text == "Infinity") return std::numeric_limits<F>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<F>::infinity();
  return std::nullopt;
}

template <class F>
std::optional<F> ParseFloat(std::string_view text) {
  if (auto special = SpecialFloat<F>(text)) return special;
  F v{};
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Subnormal values; the process keeps the "C" locale, so strtod reads them alike.
    std::string copy(text);
    if constexpr (std::is_same_v<F, float>) return std::strtof(copy.c_str(), nullptr);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

RowValue Time(std::optional<std::string> rfc3339, std::string_view text) {
  return RowValue::Text(rfc3339 ? std::move(*rfc3339) : std::string(text));
}

std::string Unescape(std::string_view text) {
  std::string copy(text);
  std::size_t n = 0;
  std::unique_ptr<unsigned char, decltype(&PQfreemem)> bytes(
      PQunescapeBytea(reinterpret_cast<const unsigned char*>(copy.c_str()), &n), &PQfreemem);
  if (!bytes) return copy;
  return std::string(reinterpret_cast<const char*>(bytes.get()), n);
}

}  // namespace

RowValue DecodeValue(Oid type, std::string_view text) {
  switch (type) {
    case convert::oid::kBool:
      return RowValue::Bool(text == "t");
    case convert::oid::kInt2:
    case convert::oid::kInt4:
    case convert::oid::kInt8:
    case convert::oid::kOid:
    case convert::oid::kXid:
    case convert::oid::kCid: {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || end != text.data() + text.size()) return RowValue::Text(std::string(text));
      return RowValue::Int(v);
    }
    case convert::oid::kFloat4: {
      auto v = ParseFloat<float>(text);  // widened as the value, not re-read as a double
      return v ? RowValue::Float(static_cast<double>(*v)) : RowValue::Text(std::string(text));
    }
    case convert::oid::kFloat8: {
      auto v = ParseFloat<double>(text);
      return v ? RowValue::Float(*v) : RowValue::Text(std::string(text));
    }
    case convert::oid::kDate:
      return Time(convert::DateToRfc3339(text), text);
    case convert::oid::kTimestamp:
      return Time(convert::TimestampToRfc3339(text), text);
    case convert::oid::kTimestampTz:
      return Time(convert::TimestampTzToRfc3339(text), text);
    case convert::oid::kBytea:
      return RowValue::Binary(Unescape(text));
    case convert::oid::kJson:
    case convert::oid::kJsonb:
      return RowValue::Binary(std::string(text));
    default:
      return RowValue::Text(std::string(text));
  }
}

std::vector<RowValue> RowValues(const pooling::Rows& rows) {
  const auto& columns = rows.Columns();
  std::vector<RowValue> values;
  values.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto text = rows.Value(static_cast<int>(i));
    values.push_back(text ? DecodeValue(columns[i].type, *text) : RowValue::Null());
  }
  return values;
}

core::Result<wire::plugin_client::Row> RowMap(const pooling::Rows& rows) {
  const auto& columns = rows.Columns();
  if (!rows.DuplicateName().empty()) {
    return core::Fail(fmt::format("duplicate column name \"{}\" in the result", rows.DuplicateName()));
  }
  auto values = RowValues(rows);
  wire::plugin_client::Row row;
  row.Reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) row.Set(columns[i].name, std::move(values[i]));
  return row;
}

}  // namespace dbpg::postgres::driver::values
