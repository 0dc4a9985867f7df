#pragma once
// Row values as the driver delivers them, from the text form of a column:
// booleans, 64-bit integers (also oid, xid, cid), 64-bit floats, RFC 3339
// texts for dates and timestamps, raw bytes for bytea, json and jsonb, and
// the server's text for every other type (numeric and money included).

#include <string>
#include <string_view>
#include <vector>

#include <libpq-fe.h>

#include "core/error.hpp"
#include "wire/plugin_client/data_type.hpp"

namespace dbpg::postgres::driver::pooling {
class Rows;
struct Column;
}  // namespace dbpg::postgres::driver::pooling

namespace dbpg::postgres::driver::values {

// The value of a column of type `type` whose text is `text`.
wire::plugin_client::RowValue DecodeValue(Oid type, std::string_view text);

// The values of the current row, one per column, NULL as a null value.
std::vector<wire::plugin_client::RowValue> RowValues(const pooling::Rows& rows);

// The current row as a map keyed by column name, values as DecodeValue gives
// them (paged rows); fails when two columns share a name.
core::Result<wire::plugin_client::Row> RowMap(const pooling::Rows& rows);

}  // namespace dbpg::postgres::driver::values
