/*
 * Writes result rows as JSON objects directly from the server's text values. The constructor
 * decides once per result which columns appear, in what order and by which conversion, and
 * prepares their keys; Append then follows that plan for each row. Integers, floats and money that
 * the direct writers refuse take the slower path through AppendDecoded. CurrentFields collects a
 * row's fields in the column order by which Append looks them up. The columns given to the
 * constructor must outlive the object, because its members point into them.
 */
#include "postgres/use_case/row_json.hpp"

#include <algorithm>
#include <cmath>

#include "postgres/driver/convert/float_text.hpp"
#include "postgres/driver/convert/time_text.hpp"
#include "postgres/driver/convert/type_names.hpp"
#include "postgres/driver/values/values.hpp"
#include "postgres/use_case/convert.hpp"
#include "postgres/use_case/diagnostics.hpp"

namespace dbpg::postgres::use_case {

namespace {

// Values whose conversion makes no number or text of their own are written
// from their text here; all others go the way of a row record.
bool ConvertedByName(std::string_view type_name) { return type_name == "1266"; }

}  // namespace

RowJson::RowJson(const std::vector<driver::pooling::Column>& columns, postgres::service::Interface& service) {
  std::vector<int> kept;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (!service.ExcludeType(columns[i].type_name)) kept.push_back(static_cast<int>(i));
  }
  // Members are sorted by name, and equal names must keep their column order for the loop below to
  // pick the latest. Columns b, a, b at 0, 1, 2 sort to 1, 0, 2; index 0 is then dropped, leaving
  // a from 1 and b from 2.
  std::ranges::stable_sort(kept, {}, [&](int i) -> const std::string& { return columns[i].name; });
  for (std::size_t k = 0; k < kept.size(); ++k) {
    const driver::pooling::Column& column = columns[kept[k]];
    // Of each run of equal names only the last (the latest column) stays.
    if (k + 1 < kept.size() && columns[kept[k + 1]].name == column.name) continue;
    Kind kind = Kind::kDecoded;
    // These type names are tested first and take precedence over the choice by type identifier
    // below.
    if (column.type_name == "JSON") {
      kind = Kind::kText;
    } else if (column.type_name == "NUMERIC") {
      kind = Kind::kNumeric;
    } else if (column.type_name == "790") {
      kind = Kind::kMoney;
    } else if (!ConvertedByName(column.type_name)) {
      switch (column.type) {
        case driver::convert::oid::kDate:
          kind = Kind::kDate;
          break;
        case driver::convert::oid::kTimestamp:
          kind = Kind::kTimestamp;
          break;
        case driver::convert::oid::kTimestampTz:
          kind = Kind::kTimestampTz;
          break;
        case driver::convert::oid::kBool:
          kind = Kind::kBool;
          break;
        case driver::convert::oid::kInt2:
        case driver::convert::oid::kInt4:
        case driver::convert::oid::kInt8:
        case driver::convert::oid::kOid:
        case driver::convert::oid::kXid:
        case driver::convert::oid::kCid:
          kind = Kind::kInteger;
          break;
        case driver::convert::oid::kFloat8:
          kind = Kind::kFloat8;
          break;
        // These types keep kDecoded, so their values are decoded and converted instead of being
        // copied from the text.
        case driver::convert::oid::kFloat4:
        case driver::convert::oid::kBytea:
        case driver::convert::oid::kJsonb:
          break;
        default:
          kind = Kind::kText;
      }
    }
    // The comma is part of the key, so Append needs no separator logic. The test is on members_
    // and not on k, since the first sorted column may have been skipped as a duplicate.
    std::string key = members_.empty() ? "" : ",";
    wire::types::JsonWriter(key).String(column.name);
    key += ':';
    members_.push_back(Member{kept[k], kind, &column, std::move(key)});
  }
}

void RowJson::Append(std::string& out, std::span<const Field> fields) const {
  wire::types::JsonWriter w(out);
  out += '{';
  for (const Member& m : members_) {
    out += m.key;
    const Field& field = fields[m.index];
    if (!field) {
      w.Null();
      continue;
    }
    const std::string_view text = *field;
    switch (m.kind) {
      case Kind::kText:
        w.String(text);
        break;
      case Kind::kBool:
        out += text == "t" ? "true" : "false";
        break;
      case Kind::kInteger:
        // Falling back is correct only if the helper appended nothing before returning false; the
        // same holds for floats and money below.
        if (!driver::convert::AppendCanonicalInteger(out, text)) AppendDecoded(w, *m.column, text);
        break;
      case Kind::kFloat8:
        if (!driver::convert::AppendShortDecimal(out, text)) AppendDecoded(w, *m.column, text);
        break;
      case Kind::kNumeric: {
        // Every digit of the value, not the float's shortest text of it.
        if (driver::convert::AppendExactDecimal(out, text)) break;
        auto parsed = driver::convert::ParseFloatText(text);
        if (!parsed.error.empty()) WriteDiagnostic(parsed.error);
        // JSON has no number for NaN or infinity, so such a value becomes null.
        std::isfinite(parsed.value) ? w.Double(parsed.value) : w.Null();
        break;
      }
      case Kind::kMoney:
        if (!AppendMoneyDecimal(out, text)) AppendDecoded(w, *m.column, text);
        break;
      case Kind::kDate:
      case Kind::kTimestamp:
      case Kind::kTimestampTz: {
        // RFC 3339 texts and "infinity" hold nothing that JSON escapes.
        out += '"';
        const bool done = m.kind == Kind::kDate        ? driver::convert::AppendDateRfc3339(out, text)
                          : m.kind == Kind::kTimestamp ? driver::convert::AppendTimestampRfc3339(out, text)
                                                       : driver::convert::AppendTimestampTzRfc3339(out, text);
        if (done) {
          out += '"';
        } else {
          // Takes back the opening quote, since String writes its own pair, and the unconverted
          // text then goes out escaped.
          out.pop_back();
          w.String(text);
        }
        break;
      }
      case Kind::kDecoded:
        AppendDecoded(w, *m.column, text);
        break;
    }
  }
  out += '}';
}

// The general path: decode by type identifier, then convert by type name. The check for finite
// values comes after convert because that step can itself produce a double, for example from
// numeric or money.
void RowJson::AppendDecoded(wire::types::JsonWriter& w, const driver::pooling::Column& column, std::string_view text) {
  auto value = convert(driver::values::DecodeValue(column.type, text), column.type_name);
  const double* d = value.If<double>();
  if (d != nullptr && !std::isfinite(*d)) {
    w.Null();
  } else {
    wire::plugin_client::WriteJson(w, value);
  }
}

// Resizing the caller's vector lets its storage be reused from row to row.
void CurrentFields(const driver::pooling::Rows& rows, std::vector<RowJson::Field>& out) {
  const std::size_t n = rows.Columns().size();
  out.resize(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = rows.Value(static_cast<int>(i));
}

}  // namespace dbpg::postgres::use_case
