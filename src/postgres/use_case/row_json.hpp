#pragma once
// Load-data rows written as JSON straight from the values' text: the kept
// columns in the order of their names (of two with one name the later one),
// each value converted as convert(DecodeValue(…)) converts it and written by
// the row-writing rules of the wire model, with no row record in between and
// no copy of a value's text except into the output. numeric and money are
// the exception to "as converted": they keep every digit of their value,
// which read as a double gives the converted float.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "postgres/driver/pooling/rows.hpp"
#include "postgres/service/plugin_service.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::postgres::use_case {

class RowJson {
 public:
  // Column i's text; nullopt for NULL.
  using Field = std::optional<std::string_view>;

  // Plans the members once per statement; columns of excluded types are left out.
  RowJson(const std::vector<driver::pooling::Column>& columns, postgres::service::Interface& service);

  // Appends one row's JSON object; `fields` holds one entry per result column.
  void Append(std::string& out, std::span<const Field> fields) const;

 private:
  enum class Kind { kText, kNumeric, kMoney, kFloat8, kInteger, kBool, kDate, kTimestamp, kTimestampTz, kDecoded };
  struct Member {
    int index;
    Kind kind;
    const driver::pooling::Column* column;
    std::string key;  // separator, quoted name and colon
  };
  // Writes a value of the kinds decoded into a value first.
  static void AppendDecoded(wire::types::JsonWriter& w, const driver::pooling::Column& column, std::string_view text);

  std::vector<Member> members_;
};

// The current row's fields of `rows` into `out`, one per column.
void CurrentFields(const driver::pooling::Rows& rows, std::vector<RowJson::Field>& out);

}  // namespace dbpg::postgres::use_case
