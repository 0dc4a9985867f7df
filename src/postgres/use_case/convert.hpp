#pragma once
// Conversion of loaded values: numeric and money become numbers, time with
// time zone a normalised text, json its document as text. Conversion never
// fails a load: a value that cannot be read gives a fallback and one
// diagnostic line.

#include <string>
#include <string_view>

#include "core/error.hpp"
#include "wire/plugin_client/data_type.hpp"

namespace dbpg::postgres::use_case {

// `value` as DecodeValue delivers it, converted by database type name.
wire::plugin_client::RowValue convert(wire::plugin_client::RowValue value, std::string_view type_name);

// A money text in the server's currency format ("$1,234.56", "1 234,56 €").
core::Result<double> parseMoneyString(std::string_view text);

// Appends the value parseMoneyString reads from `text` as a JSON number with
// exactly its digits; false, with nothing appended, when it reads none.
bool AppendMoneyDecimal(std::string& out, std::string_view text);

}  // namespace dbpg::postgres::use_case
