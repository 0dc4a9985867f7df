#pragma once
// The statement of one page of rows.

#include <cstdint>
#include <string>
#include <string_view>

#include "wire/types/enums.hpp"

namespace dbpg::postgres::use_case {

// "a.b.c" becomes "a"."b"."c" for one to three parts; any other number of
// parts is quoted whole as one name. Double quotes inside are doubled.
std::string QuoteOrderColumn(std::string_view order_by);

// SELECT * FROM <derived table> with the optional ORDER BY, LIMIT and OFFSET
// clauses; a limit or offset of 0 leaves its clause out. They are written
// unsigned, so the server rejects negative ones.
std::string PageStatement(std::string_view derived_table, std::string_view order_by, wire::types::SortOrder sort_order,
                          std::int64_t limit, std::int64_t offset);

}  // namespace dbpg::postgres::use_case
