// The streaming row writer against the row-record path it replaces: the same
// bytes for every type of the conversion table, and timestamps with time
// zone that keep the server's instant.
#include <cmath>
#include <cstdlib>
#include <ctime>

#include <boost/json/parse.hpp>

#include "pg_env.hpp"
#include "postgres/driver/convert/time_text.hpp"
#include "postgres/driver/values/copy_rows.hpp"
#include "postgres/driver/values/values.hpp"
#include "postgres/use_case/convert.hpp"
#include "postgres/use_case/row_json.hpp"
#include "wire/types/json_writer.hpp"
#include "zone_fixture.hpp"

namespace asio = boost::asio;

namespace dbpg::postgres::use_case {
namespace {

using testing::RunCo;

// Every row of `rows` through the row writer, one line per row.
template <class Source, class Fields>
asio::awaitable<void> WriteAll(Source& rows, postgres::service::Interface& service, std::string& out, Fields fields) {
  const RowJson writer(rows.Columns(), service);
  core::Context ctx;
  while (true) {
    // A COPY read takes the rows that have arrived without waiting, as the stream does.
    core::Result<bool> next = false;
    if constexpr (requires { rows.NextNow(); }) next = rows.NextNow();
    if (next && !*next) next = co_await rows.Next(ctx);
    EXPECT_TRUE(next) << next.error().What();
    if (!next.value_or(false)) break;
    writer.Append(out, fields());
    out += '\n';
  }
}

asio::awaitable<std::optional<postgres::service::PoolPtr>> OpenPool(postgres::service::Interface& service) {
  auto pool = co_await service.Connect(core::Context(), testing::ConnectFields());
  EXPECT_TRUE(pool) << pool.error().What();
  co_return pool ? std::optional(*pool) : std::nullopt;
}

struct Written {
  std::string writer;  // row writer over a row-by-row read
  std::string record;  // row records written by the wire model
  std::string copy;    // row writer over a COPY read
};

// The rows of `sql` written each way, one line per row.
Written EachWay(const std::string& sql, const std::vector<std::string>& session = {}) {
  Written out;
  RunCo([&]() -> asio::awaitable<void> {
    auto service = postgres::service::NewPluginService(dbpg::testing::TestWorkers());
    core::Context ctx;
    auto pool = co_await OpenPool(*service);
    if (!pool) co_return;
    for (const auto& set : session) {
      auto done = co_await (*pool)->Query(ctx, set);
      EXPECT_TRUE(done) << done.error().What();
    }
    auto rows = co_await (*pool)->Query(ctx, sql);
    EXPECT_TRUE(rows) << rows.error().What();
    if (!rows) co_return;
    std::vector<RowJson::Field> fields;
    co_await WriteAll(*rows, *service, out.writer, [&] {
      CurrentFields(*rows, fields);
      return std::span<const RowJson::Field>(fields);
    });
    rows->Close();
    rows = co_await (*pool)->Query(ctx, sql);
    EXPECT_TRUE(rows) << rows.error().What();
    if (!rows) co_return;
    while (true) {
      auto next = co_await rows->Next(ctx);
      EXPECT_TRUE(next) << next.error().What();
      if (!next.value_or(false)) break;
      wire::plugin_client::Row row;  // the row map's rules: later name wins, excluded types left out
      const auto& columns = rows->Columns();
      for (std::size_t i = 0; i < columns.size(); ++i) {
        if (service->ExcludeType(columns[i].type_name)) continue;
        auto text = rows->Value(static_cast<int>(i));
        auto value = text ? driver::values::DecodeValue(columns[i].type, *text) : wire::plugin_client::RowValue::Null();
        row.Set(columns[i].name, convert(std::move(value), columns[i].type_name));
      }
      wire::types::JsonWriter w(out.record);
      wire::plugin_client::WriteJson(w, row);
      EXPECT_FALSE(w.Failed()) << w.Error();
      out.record += '\n';
    }
    rows->Close();

    auto copy = co_await driver::values::CopyRows::Start(ctx, **pool, sql);
    EXPECT_TRUE(copy && *copy) << (copy ? "not taken by COPY" : copy.error().What());
    if (!copy || !*copy) co_return;
    co_await WriteAll(**copy, *service, out.copy, [&] { return (*copy)->Fields(); });
    (*copy)->Close();
    (*pool)->Close();
  });
  return out;
}

class RowJsonTest : public testing::ZoneTest {
 protected:
  void SetUp() override { DBPG_REQUIRE_SERVER(); }
};

TEST_F(RowJsonTest, SameBytesAsTheRowRecordForEveryType) {
  UseZone("XST-05:30");
  // One row of ordinary values, one of edge values, one of NULLs.
  const std::string sql = R"(
    select b::boolean, i2::int2, i4::int4, i8::int8, o::oid, x::xid, c::cid, r::real, d::float8, n::numeric,
           m::money, dt::date, ts::timestamp, tz::timestamptz, tt::timetz, j::json, jb::jsonb, by::bytea, t::text,
           vc::varchar, ch::char(3), u::uuid, tm::time, iv::interval, a::int4[], ip::inet, rg::int4range,
           t as "dup", i4 as "dup", t as "<k>\u2028"
    from (values
      ('t', '-32768', '2147483647', '-9223372036854775808', '4294967295', '7', '3', '0.1', '0.30000000000000004',
       '123.45', '1234.56', '2024-02-29', '2024-01-31 12:00:00.120', '2024-01-31 12:00:00+02', '12:34:56.789+03',
       '{"a": [1, 2], "s": "<&>"}', '{"k": 1}', '\x01ff', E'quote " back \\ tab \t nl \n <&> \u00e9 \u2028',
       'v', 'ab', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '23:59:59.5', '1 day 02:03:04', '{1,NULL,3}',
       '192.168.0.1/24', '[1,5)'),
      ('f', '0', '0', '9223372036854775807', '0', '0', '0', 'NaN', '-Infinity', 'NaN',
       '-0.01', 'infinity', '-infinity', 'infinity', '12:34:56+05:30', 'null', 'null', '', '',
       '', '', '00000000-0000-0000-0000-000000000000', '00:00', '-1 mons', '{}', '::1', 'empty'),
      ('f', '1', '1', '1', '1', '1', '1', '1e-45', '4.9406564584124654e-324', '1e400', '0', '0044-03-15 BC',
       '1900-02-28 00:00:00.000001', '1969-12-31 23:59:59.999999+00', '00:00:00-00', '[]', '[]', '\x', 'x',
       'x', 'x', 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11', '12:00', '0', '{-1}', '10.0.0.1', '(,)'),
      (null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
       null, null, null, null, null, null, null, null, null, null)
    ) v(b, i2, i4, i8, o, x, c, r, d, n, m, dt, ts, tz, tt, j, jb, by, t, vc, ch, u, tm, iv, a, ip, rg))";
  const auto [writer, record, copy] = EachWay(sql);
  EXPECT_EQ(std::count(writer.begin(), writer.end(), '\n'), 4);
  EXPECT_EQ(writer, record);
  EXPECT_EQ(copy, record);
  // The bytes themselves, for the first row's converted kinds.
  EXPECT_NE(writer.find(R"("d":0.30000000000000004,"dt":"2024-02-29T00:00:00Z",)"), std::string::npos) << writer;
  EXPECT_NE(writer.find(R"("m":1234.56,"n":123.45,)"), std::string::npos) << writer;
  EXPECT_NE(writer.find(R"("tt":"12:34:56 +03:00","tz":"2024-01-31T15:30:00+05:30",)"), std::string::npos) << writer;
  EXPECT_EQ(writer.find("\"jb\""), std::string::npos);
  EXPECT_EQ(writer.find("\"by\""), std::string::npos);
}

// numeric and money keep every digit of the server's text; a reader of
// doubles still gets the float the conversion makes of the value.
TEST_F(RowJsonTest, NumericAndMoneyKeepEveryDigit) {
  struct Case {
    const char* sql;       // the value of the statement's only column
    std::string expected;  // its JSON in the row
  };
  const Case cases[] = {
      {"'999999999999999999999.123456789'::numeric(30,9)", "999999999999999999999.123456789"},
      {"'1000000000000000000000.123456789'::numeric", "1000000000000000000000.123456789"},
      {"'-0.000000001'::numeric(30,9)", "-0.000000001"},
      {"'123.450000000'::numeric(30,9)", "123.45"},
      {"'7.000000000'::numeric(30,9)", "7"},
      {"9007199254740993::numeric", "9007199254740993"},
      {"'123456789012345678901234567890123456789'::numeric", "123456789012345678901234567890123456789"},
      {"'-0.000000000000000000000000000000000000001'::numeric", "-0.000000000000000000000000000000000000001"},
      {"'0.1'::numeric", "0.1"},
      {"1e300::numeric", "1" + std::string(300, '0')},
      {"1e400::numeric", "null"},
      {"'NaN'::numeric", "null"},
      {"'92233720368547758.07'::money", "92233720368547758.07"},
      {"'-92233720368547758.08'::money", "-92233720368547758.08"},
      {"'1234.50'::money", "1234.5"},
      {"'0.07'::money", "0.07"},
      {"'-1000'::money", "-1000"},
      // Arrays travel as the server's text, digits and all.
      {"'{9007199254740993.5}'::numeric[]", R"("{9007199254740993.5}")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    const auto [writer, record, copy] = EachWay(std::string("select ") + c.sql + " as v", {"set lc_monetary = 'C'"});
    ASSERT_EQ(writer, std::string(R"({"v":)") + c.expected + "}\n");
    EXPECT_EQ(copy, writer);
    // Read back as a double, the digits give what the float conversion gives.
    const std::string written = writer.substr(5, writer.size() - 7), converted = record.substr(5, record.size() - 7);
    if (written != "null" && !written.starts_with('"')) {
      EXPECT_EQ(std::strtod(written.c_str(), nullptr), std::strtod(converted.c_str(), nullptr)) << converted;
    } else {
      EXPECT_EQ(written, converted);
    }
  }
}

// Statements COPY does not take are left untouched for a row-by-row read, on
// a connection that still serves it.
TEST_F(RowJsonTest, CopyLeavesOtherStatementsUnrun) {
  RunCo([&]() -> asio::awaitable<void> {
    auto service = postgres::service::NewPluginService(dbpg::testing::TestWorkers());
    core::Context ctx;
    auto pool = co_await OpenPool(*service);
    if (!pool) co_return;
    for (const char* sql : {"show timezone", "explain select 1", "create temp table copy_probe (a int)", "select 1 / 0",
                            "select * from no_such_table", "select 1; select 2"}) {
      auto copy = co_await driver::values::CopyRows::Start(ctx, **pool, sql);
      EXPECT_TRUE(copy) << sql << ": " << copy.error().What();
      EXPECT_FALSE(copy && *copy) << sql;
    }
    // Nothing ran: the table does not exist yet, and the connection still works.
    auto rows = co_await (*pool)->Query(ctx, "select to_regclass('pg_temp.copy_probe') is null");
    EXPECT_TRUE(rows) << rows.error().What();
    if (!rows) co_return;
    auto next = co_await rows->Next(ctx);
    EXPECT_TRUE(next.value_or(false));
    EXPECT_EQ(rows->Value(0), std::optional<std::string_view>("t"));
    rows->Close();
    (*pool)->Close();
  });
}

// Seconds since the epoch of an RFC 3339 text ("…Z" or "…±hh:mm").
double EpochOf(const std::string& text) {
  std::tm tm{};
  int consumed = 0;
  if (std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                  &tm.tm_sec, &consumed) != 6) {
    ADD_FAILURE() << text;
    return 0;
  }
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  double seconds = static_cast<double>(timegm(&tm));
  std::string rest = text.substr(consumed);
  if (rest.starts_with('.')) {
    std::size_t end = rest.find_first_not_of("0123456789", 1);
    seconds += std::stod("0" + rest.substr(0, end));
    rest = rest.substr(end);
  }
  if (rest != "Z") {
    const int sign = rest[0] == '-' ? -1 : 1;
    seconds -= sign * (std::stoi(rest.substr(1, 2)) * 3600 + std::stoi(rest.substr(4, 2)) * 60);
  }
  return seconds;
}

// Zones whose offset had seconds (local mean time) give the instant in UTC;
// every text means the instant the server means, whatever the session's zone.
TEST_F(RowJsonTest, TimestampsWithTimeZoneKeepTheInstant) {
  const char* zones[] = {"Europe/Amsterdam", "Africa/Monrovia", "America/New_York", "Asia/Kolkata", "UTC"};
  const std::string sql =
      "select t as text, extract(epoch from t)::text as epoch from (values "
      "(timestamptz '1880-06-01 12:00:00+00'), ('1900-01-01 00:00:00.25+00'), ('1930-07-01 23:59:59+00'), "
      "('1937-07-01 00:00:00+00'), ('1960-03-01 10:20:30+00'), ('1972-05-01 00:00:00+00'), "
      "('2024-03-31 01:30:00+00'), ('2024-10-27 00:59:59.999999+00')) v(t)";
  for (const char* zone : zones) {
    for (const char* session : {"UTC", zone}) {
      SCOPED_TRACE(std::string(zone) + ", session " + session);
      UseZone(zone);
      const auto [writer, record, copy] = EachWay(sql, {std::string("set timezone = '") + session + "'"});
      EXPECT_EQ(writer, record);
      EXPECT_EQ(copy, record);
      for (std::size_t at = 0; at < writer.size();) {
        const std::size_t end = writer.find('\n', at);
        const auto row = boost::json::parse(writer.substr(at, end - at)).as_object();
        at = end + 1;
        const std::string text(row.at("text").as_string());
        EXPECT_DOUBLE_EQ(EpochOf(text), std::stod(std::string(row.at("epoch").as_string()))) << text;
        // An offset is written only when it is whole minutes.
        EXPECT_TRUE(text.ends_with("Z") || text[text.size() - 6] == '+' || text[text.size() - 6] == '-') << text;
      }
    }
  }
}

}  // namespace
}  // namespace dbpg::postgres::use_case
