/*
 * Gives a type OID its upper-case name, with a leading underscore for array types. The constant
 * table holds an element type and its array type in one row, and the first lookup expands the rows
 * into a hash map that later lookups share. An OID outside the table comes back as its decimal
 * number, so a lookup has no failure result.
 */
#include "postgres/driver/convert/type_names.hpp"

#include <unordered_map>

namespace dbpg::postgres::driver::convert {

namespace {

struct KnownType {
  Oid oid;
  Oid array_oid;  // 0 when its array is not known by name
  const char* name;
};

// OIDs are fixed in the server's catalogue (pg_type).
constexpr KnownType kKnownTypes[] = {
    {1033, 1034, "ACLITEM"},   {1560, 1561, "BIT"},         {16, 1000, "BOOL"},          {603, 1020, "BOX"},
    {1042, 1014, "BPCHAR"},    {17, 1001, "BYTEA"},         {18, 1002, "CHAR"},          {29, 1012, "CID"},
    {650, 651, "CIDR"},        {718, 719, "CIRCLE"},        {1082, 1182, "DATE"},        {4535, 0, "DATEMULTIRANGE"},
    {3912, 3913, "DATERANGE"}, {700, 1021, "FLOAT4"},       {701, 1022, "FLOAT8"},       {869, 1041, "INET"},
    {21, 1005, "INT2"},        {23, 1007, "INT4"},          {4451, 0, "INT4MULTIRANGE"}, {3904, 3905, "INT4RANGE"},
    {20, 1016, "INT8"},        {4536, 0, "INT8MULTIRANGE"}, {3926, 3927, "INT8RANGE"},   {1186, 1187, "INTERVAL"},
    {114, 199, "JSON"},        {3802, 3807, "JSONB"},       {628, 629, "LINE"},          {601, 1018, "LSEG"},
    {829, 1040, "MACADDR"},    {19, 1003, "NAME"},          {1700, 1231, "NUMERIC"},     {4532, 0, "NUMMULTIRANGE"},
    {3906, 3907, "NUMRANGE"},  {26, 1028, "OID"},           {602, 1019, "PATH"},         {600, 1017, "POINT"},
    {604, 1027, "POLYGON"},    {2249, 2287, "RECORD"},      {25, 1009, "TEXT"},          {27, 1010, "TID"},
    {1083, 1183, "TIME"},      {1114, 1115, "TIMESTAMP"},   {1184, 1185, "TIMESTAMPTZ"}, {4533, 0, "TSMULTIRANGE"},
    {3908, 3909, "TSRANGE"},   {4534, 0, "TSTZMULTIRANGE"}, {3910, 3911, "TSTZRANGE"},   {705, 0, "UNKNOWN"},
    {2950, 2951, "UUID"},      {1562, 1563, "VARBIT"},      {1043, 1015, "VARCHAR"},     {28, 1011, "XID"},
};

std::unordered_map<Oid, std::string> BuildNames() {
  std::unordered_map<Oid, std::string> names;
  for (const auto& t : kKnownTypes) {
    names.emplace(t.oid, t.name);
    // Row 23 yields "INT4" for 23 and "_INT4" for 1007. Without the zero check, the first row
    // lacking an array OID would claim key 0, and OID 0 would get an array name instead of "0".
    if (t.array_oid != 0) names.emplace(t.array_oid, std::string("_") + t.name);
  }
  return names;
}

}  // namespace

std::string TypeName(Oid type) {
  // Initialization of a local static is thread-safe, and the map is const afterwards, so
  // concurrent lookups need no lock.
  static const std::unordered_map<Oid, std::string> names = BuildNames();
  auto it = names.find(type);
  return it == names.end() ? std::to_string(type) : it->second;
}

}  // namespace dbpg::postgres::driver::convert
