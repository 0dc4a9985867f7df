#include "postgres/driver/values.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

#include <fmt/format.h>

#include "postgres/driver/rows.hpp"
#include "postgres/driver/time_text.hpp"
#include "postgres/driver/type_names.hpp"

namespace dbpg::postgres::driver {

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
    case oid::kBool:
      return RowValue::Bool(text == "t");
    case oid::kInt2:
    case oid::kInt4:
    case oid::kInt8:
    case oid::kOid:
    case oid::kXid:
    case oid::kCid: {
      std::int64_t v = 0;
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
      if (ec != std::errc() || end != text.data() + text.size()) return RowValue::Text(std::string(text));
      return RowValue::Int(v);
    }
    case oid::kFloat4: {
      auto v = ParseFloat<float>(text);  // widened as the value, not re-read as a double
      return v ? RowValue::Float(static_cast<double>(*v)) : RowValue::Text(std::string(text));
    }
    case oid::kFloat8: {
      auto v = ParseFloat<double>(text);
      return v ? RowValue::Float(*v) : RowValue::Text(std::string(text));
    }
    case oid::kDate:
      return Time(DateToRfc3339(text), text);
    case oid::kTimestamp:
      return Time(TimestampToRfc3339(text), text);
    case oid::kTimestampTz:
      return Time(TimestampTzToRfc3339(text), text);
    case oid::kBytea:
      return RowValue::Binary(Unescape(text));
    case oid::kJson:
    case oid::kJsonb:
      return RowValue::Binary(std::string(text));
    default:
      return RowValue::Text(std::string(text));
  }
}

std::vector<RowValue> RowValues(const Rows& rows) {
  const auto& columns = rows.Columns();
  std::vector<RowValue> values;
  values.reserve(columns.size());
  for (std::size_t i = 0; i < columns.size(); ++i) {
    auto text = rows.Value(static_cast<int>(i));
    values.push_back(text ? DecodeValue(columns[i].type, *text) : RowValue::Null());
  }
  return values;
}

core::Result<wire::plugin_client::Row> RowMap(const Rows& rows) {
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

}  // namespace dbpg::postgres::driver
