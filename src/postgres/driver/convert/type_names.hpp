#pragma once
// Database type names of result columns: the upper-case name of the 52 types
// the driver knows and of the arrays of 45 of them ("_INT4"), the OID in
// decimal for every other type ("790" for money, "1266" for timetz).

#include <string>

#include <libpq-fe.h>

namespace dbpg::postgres::driver::convert {

// Well-known type OIDs used when decoding values.
namespace oid {
inline constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kInt8 = 20, kInt2 = 21, kInt4 = 23, kText = 25, kOid = 26,
                     kXid = 28, kCid = 29, kJson = 114, kFloat4 = 700, kFloat8 = 701, kMoney = 790, kDate = 1082,
                     kTime = 1083, kTimestamp = 1114, kTimestampTz = 1184, kTimeTz = 1266, kNumeric = 1700,
                     kJsonb = 3802;
}  // namespace oid

std::string TypeName(Oid type);

}  // namespace dbpg::postgres::driver::convert
