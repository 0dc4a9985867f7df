/*
 * Checks against a live PostgreSQL server how the driver names column types and turns result text
 * into row values. Each test opens a pool with Open inside a coroutine handed to RunCo, sends its
 * SQL through that pool and closes it. The type-name tests compare TypeName with pg_type and with
 * the columns of a result without rows. The fixture changes the process time zone and a scratch
 * database's session defaults before its tests connect, and they still expect the driver's own
 * output formats.
 */
#include <unistd.h>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <set>

#include "pg_env.hpp"
#include "postgres/driver/convert/type_names.hpp"
#include "postgres/driver/link/session_setup.hpp"
#include "postgres/driver/pooling/rows.hpp"
#include "postgres/driver/values/query_rows.hpp"
#include "postgres/driver/values/values.hpp"
#include "postgres/service/plugin_service.hpp"
#include "postgres/use_case/convert.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::driver {
namespace {

using testing::RunCo;
using wire::plugin_client::Row;
using wire::plugin_client::RowValue;

// All rows of a statement as maps.
asio::awaitable<core::Result<std::vector<Row>>> All(pooling::Pool& pool, std::string sql) {
  co_return co_await values::QueryRows(pool, core::Context(), std::move(sql));
}

asio::awaitable<std::shared_ptr<pooling::Pool>> Open(const std::string& database) {
  auto service = postgres::service::NewPluginService(dbpg::testing::TestWorkers());
  auto pool = co_await service->Connect(core::Context(), testing::ConnectFields(database));
  EXPECT_TRUE(pool) << pool.error().What();
  // ASSERT macros use a plain return, which a coroutine cannot contain, so failure reaches the
  // caller as a null pool that each test checks before going on.
  co_return pool ? *pool : nullptr;
}

TEST(TypeNames, MatchTheServerCatalogue) {
  DBPG_REQUIRE_SERVER();
  // The types the driver knows by name; arrays of all but multiranges and unknown as well.
  const std::set<std::string> known = {"aclitem",        "bit",
                                       "bool",           "box",
                                       "bpchar",         "bytea",
                                       "char",           "cid",
                                       "cidr",           "circle",
                                       "date",           "datemultirange",
                                       "daterange",      "float4",
                                       "float8",         "inet",
                                       "int2",           "int4",
                                       "int4multirange", "int4range",
                                       "int8",           "int8multirange",
                                       "int8range",      "interval",
                                       "json",           "jsonb",
                                       "line",           "lseg",
                                       "macaddr",        "name",
                                       "numeric",        "nummultirange",
                                       "numrange",       "oid",
                                       "path",           "point",
                                       "polygon",        "record",
                                       "text",           "tid",
                                       "time",           "timestamp",
                                       "timestamptz",    "tsmultirange",
                                       "tsrange",        "tstzmultirange",
                                       "tstzrange",      "unknown",
                                       "uuid",           "varbit",
                                       "varchar",        "xid"};
  // A set drops duplicates, so this catches a name listed twice, which would upset the total
  // expected at the end.
  ASSERT_EQ(known.size(), 52u);
  RunCo([&]() -> asio::awaitable<void> {
    auto pool = co_await Open(testing::Env("DBPG_TEST_PG_DB"));
    if (!pool) co_return;
    // An element type's typarray holds the OID of its array type, so the join pairs _int4 with
    // int4. For a type that is no array both elem columns are null.
    auto rows = co_await All(*pool,
                             "select t.oid::int8 as oid, t.typname::text as name, e.typname::text as elem, "
                             "e.typtype::text as elem_kind from pg_type t left join pg_type e "
                             "on e.typarray = t.oid "
                             "where t.typnamespace = 'pg_catalog'::regnamespace");
    EXPECT_TRUE(rows);
    if (!rows) co_return;
    int named = 0;
    for (const auto& row : *rows) {
      auto oid = static_cast<Oid>(*row.Find("oid")->If<std::int64_t>());
      std::string name = *row.Find("name")->If<std::string>();
      const auto* elem = row.Find("elem")->If<std::string>();
      const auto* elem_kind = row.Find("elem_kind")->If<std::string>();
      // _int4 counts as known through its element int4, while the array of int4multirange has an
      // element of kind m and must appear as its number. elem_kind is read only after elem is
      // found present, as both come from the same joined row.
      bool by_name =
          known.contains(name) || (elem != nullptr && known.contains(*elem) && *elem != "unknown" && *elem_kind != "m");
      std::string upper = name;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      EXPECT_EQ(convert::TypeName(oid), by_name ? upper : std::to_string(oid)) << name;
      named += by_name;
    }
    // The loop sees just the types the server has, so the total is what exposes a known type
    // missing there. 52 names less unknown and the six multiranges leave 45 array types.
    EXPECT_EQ(named, 52 + 45);
    pool->Close();
  });
}

TEST(TypeNames, OfResultColumns) {
  DBPG_REQUIRE_SERVER();
  RunCo([&]() -> asio::awaitable<void> {
    auto pool = co_await Open(testing::Env("DBPG_TEST_PG_DB"));
    if (!pool) co_return;
    core::Context ctx;
    // The condition yields no rows, yet the server still describes the columns. money, timetz and
    // xml are not known by name and come back as their OIDs, and array[1] is an int4 array, hence
    // _INT4.
    auto rows = co_await pool->Query(ctx,
                                     "select 1::money, '12:00+03'::timetz, array[1], gen_random_uuid(), now(), "
                                     "1::int2, ''::varchar, '<a/>'::xml where false");
    EXPECT_TRUE(rows);
    if (!rows) co_return;
    std::vector<std::string> names;
    for (const auto& c : rows->Columns()) names.push_back(c.type_name);
    EXPECT_EQ(names,
              (std::vector<std::string>{"790", "1266", "_INT4", "UUID", "TIMESTAMPTZ", "INT2", "VARCHAR", "142"}));
    pool->Close();
  });
}

// A database of its own whose session defaults differ from the usual ones.
class ChangedDefaults : public ::testing::Test {
 protected:
  void SetUp() override {
    DBPG_REQUIRE_SERVER();
    setenv("TZ", "XST-05:30", 1);  // the service's own zone: five and a half hours east
    tzset();
    postgres::driver::link::RereadProcessTimeZone();
    db_ = std::make_unique<testing::ScratchDatabase>("dbpg_values_" + std::to_string(::getpid()));
    for (const char* setting :
         {"DateStyle = 'SQL, DMY'", "TimeZone = 'America/New_York'", "IntervalStyle = 'sql_standard'",
          "extra_float_digits = 0", "bytea_output = 'escape'"}) {
      // Settings made with alter database reach only sessions started afterwards, so they must be
      // in place before a test opens its pool.
      testing::Exec({"alter database " + db_->Name() + " set " + setting});
    }
  }
  void TearDown() override {
    db_.reset();
    if (saved_tz_) {
      setenv("TZ", saved_tz_->c_str(), 1);
    } else {
      // An unset TZ selects the system's default zone, which an empty value would not, so absence
      // is restored as absence.
      unsetenv("TZ");
    }
    tzset();
    postgres::driver::link::RereadProcessTimeZone();
  }

  std::unique_ptr<testing::ScratchDatabase> db_;
  // Read when the fixture object is built, before SetUp overwrites TZ, and copied because setenv
  // may invalidate the pointer getenv returned.
  std::optional<std::string> saved_tz_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST_F(ChangedDefaults, ValuesComeOutTheSame) {
  RunCo([&]() -> asio::awaitable<void> {
    auto pool = co_await Open(db_->Name());
    if (!pool) co_return;
    auto rows = co_await All(*pool, R"(select
        true as b, 32767::int2 as i2, 9223372036854775807 as i8, 4294967295::oid as o,
        0.1::float4 as f4, 0.1::float8 + 0.2 as f8, 'NaN'::float8 as nan,
        '2024-01-31'::date as d, '01/02/2024'::date as dmy, 'infinity'::date as dinf,
        '2024-01-31 12:00:00.5'::timestamp as ts, '0044-03-15 12:00 BC'::timestamp as bc,
        '2024-01-31 12:00:00+00'::timestamptz as tz, '-infinity'::timestamptz as tzinf,
        '\x00ff41'::bytea as by, '{"a": [1, 2]}'::json as j, '{"a": 1}'::jsonb as jb,
        123.450::numeric as n, 12.34::money as m, interval '1 day 02:03:04' as iv,
        '12:34:56.789+03'::timetz as tt, array[1, 2] as arr, null::int4 as nul,
        current_setting('TimeZone') as zone)");
    EXPECT_TRUE(rows) << rows.error().What();
    if (!rows || rows->size() != 1) co_return;
    const Row& row = rows->front();
    // A column absent from the row yields a marker text, so the comparison fails with a readable
    // value instead of dereferencing null.
    auto at = [&](const char* name) { return row.Find(name) ? *row.Find(name) : RowValue::Text("<missing>"); };
    EXPECT_EQ(at("b"), RowValue::Bool(true));
    EXPECT_EQ(at("i2"), RowValue::Int(32767));
    EXPECT_EQ(at("i8"), RowValue::Int(INT64_MAX));
    EXPECT_EQ(at("o"), RowValue::Int(4294967295));
    EXPECT_EQ(at("f4"), RowValue::Float(static_cast<double>(0.1f)));
    // With the database's extra_float_digits of 0 the server would send 0.3, so the full digits
    // show that the session overrides it.
    EXPECT_EQ(at("f8"), RowValue::Float(0.30000000000000004));
    EXPECT_TRUE(std::isnan(*at("nan").If<double>()));
    EXPECT_EQ(at("d"), RowValue::Text("2024-01-31T00:00:00Z"));
    EXPECT_EQ(at("dmy"), RowValue::Text("2024-02-01T00:00:00Z"));  // input order stays the database's
    EXPECT_EQ(at("dinf"), RowValue::Text("infinity"));
    EXPECT_EQ(at("ts"), RowValue::Text("2024-01-31T12:00:00.5Z"));
    // ISO years count 1 BC as year 0, so 44 BC becomes -0043.
    EXPECT_EQ(at("bc"), RowValue::Text("-0043-03-15T12:00:00Z"));
    // 12:00 in UTC is 17:30 in the process's zone, not the 07:00 of the database's New York
    // setting.
    EXPECT_EQ(at("tz"), RowValue::Text("2024-01-31T17:30:00+05:30"));
    EXPECT_EQ(at("tzinf"), RowValue::Text("-infinity"));
    // The length is passed because the first byte is NUL, and the literal is split because an A
    // right after \xff would be read as another hex digit.
    EXPECT_EQ(at("by"), RowValue::Binary(std::string("\0\xff"
                                                     "A",
                                                     3)));
    EXPECT_EQ(at("j"), RowValue::Binary(R"({"a": [1, 2]})"));
    EXPECT_EQ(at("jb"), RowValue::Binary(R"({"a": 1})"));
    // numeric stays text so that neither precision nor the trailing zero is lost; convert makes a
    // float of it further down.
    EXPECT_EQ(at("n"), RowValue::Text("123.450"));
    EXPECT_EQ(at("m"), RowValue::Text("$12.34"));
    // The database's sql_standard style would print 1 2:03:04 instead.
    EXPECT_EQ(at("iv"), RowValue::Text("1 day 02:03:04"));
    EXPECT_EQ(at("tt"), RowValue::Text("12:34:56.789+03"));
    EXPECT_EQ(at("arr"), RowValue::Text("{1,2}"));
    EXPECT_EQ(at("nul"), RowValue::Null());
    EXPECT_EQ(at("zone"), RowValue::Text("XST-05:30"));  // the service's zone, so nested values read the same

    // The load conversions on top.
    EXPECT_EQ(use_case::convert(at("n"), "NUMERIC"), RowValue::Float(123.45));
    // Types without a name in the driver are matched by their OID in decimal, as TypeName returns
    // it: 790 is money and 1266 is timetz.
    EXPECT_EQ(use_case::convert(at("m"), "790"), RowValue::Float(12.34));
    EXPECT_EQ(use_case::convert(at("tt"), "1266"), RowValue::Text("12:34:56 +03:00"));
    EXPECT_EQ(use_case::convert(at("j"), "JSON"), RowValue::Text(R"({"a": [1, 2]})"));
    pool->Close();
  });
}

// SQL allows two columns with one name, but a row is looked up by name, so QueryRows must fail
// rather than return a row in which one value hides the other.
TEST_F(ChangedDefaults, DuplicateColumnNamesCannotBecomeARowMap) {
  RunCo([&]() -> asio::awaitable<void> {
    auto pool = co_await Open(db_->Name());
    if (!pool) co_return;
    auto rows = co_await All(*pool, "select 1 as a, 2 as a");
    EXPECT_FALSE(rows);
    if (!rows) {
      EXPECT_EQ(rows.error().What(), "duplicate column name \"a\" in the result");
    }
    pool->Close();
  });
}

}  // namespace
}  // namespace dbpg::postgres::driver
