#pragma once
// The ORDER BY column of a page of rows, quoted as an identifier.

#include <string>
#include <string_view>

namespace dbpg::postgres {

// "a.b.c" becomes "a"."b"."c" for one to three parts; any other number of
// parts is quoted whole as one name. Double quotes inside are doubled.
std::string QuoteOrderColumn(std::string_view order_by);

}  // namespace dbpg::postgres
