/*
 * Checks, without a server, how PostgreSQL's text output becomes row values, floats and RFC 3339
 * times, and how type OIDs become names. The inputs are literal texts in the server's formats,
 * compared exactly with the expected results. Where a conversion reports trouble on stderr instead
 * of returning an error, Diagnostics captures the lines so that their number and wording can be
 * checked. Tests that depend on the process time zone build on ZoneTest and change it through
 * UseZone; its TearDown puts the old zone back.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "postgres/driver/convert/time_text.hpp"
#include "postgres/driver/convert/type_names.hpp"
#include "postgres/driver/values/values.hpp"
#include "postgres/use_case/convert.hpp"
#include "zone_fixture.hpp"

namespace dbpg::postgres::driver {
namespace {

using wire::plugin_client::RowValue;

using testing::ZoneTest;

// Diagnostic lines written while `fn` runs.
template <class F>
std::vector<std::string> Diagnostics(F fn) {
  ::testing::internal::CaptureStderr();
  // googletest allows one stderr capture at a time, so fn must not call Diagnostics or capture on
  // its own.
  fn();
  std::string out = ::testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  static const std::regex kPrefix(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  for (std::size_t start = 0; start < out.size();) {
    auto end = out.find('\n', start);
    // Without a final newline end is npos, and substr cuts the oversized count down to the rest of
    // the text.
    std::string line = out.substr(start, end - start);
    EXPECT_TRUE(std::regex_search(line, kPrefix)) << line;
    // The date, the time and the space after each take 10 + 1 + 8 + 1 = 20 characters.
    lines.push_back(line.substr(20));
    start = end == std::string::npos ? out.size() : end + 1;
  }
  return lines;
}

// The float, and the exact decimal the stream writes: the same value.
TEST(ParseMoney, ReadsLocaleFormats) {
  struct Case {
    const char* text;
    double value;
    const char* decimal;
  };
  // In these texts the last separator marks the fraction, whichever character it is: the comma in
  // 1,235 gives 1.235, while the one in $1,234.56 only groups digits. The decimal form drops
  // trailing zeros of the fraction, so $.50 becomes 0.5 and -1.000,00 becomes -1000.
  const Case cases[] = {
      {"$1,234.56", 1234.56, "1234.56"},
      {"-$1,234.56", -1234.56, "-1234.56"},
      {"1 234,56 \u20ac", 1234.56, "1234.56"},
      {"1,235 \u20bd", 1.235, "1.235"},
      {"$0.07", 0.07, "0.07"},
      {"$.50", 0.5, "0.5"},
      {"$92,233,720,368,547,758.07", 92233720368547758.07, "92233720368547758.07"},
      {"-$92,233,720,368,547,758.08", -92233720368547758.08, "-92233720368547758.08"},
      {"-1.000,00 \u20ac", -1000, "-1000"},
  };
  for (const auto& c : cases) {
    auto v = use_case::parseMoneyString(c.text);
    ASSERT_TRUE(v) << c.text;
    // Near 9.2e16 neighbouring doubles are 16 apart, so the float cannot hold the cents; the
    // decimal text checked below keeps them.
    EXPECT_EQ(*v, c.value) << c.text;
    std::string decimal;
    EXPECT_TRUE(use_case::AppendMoneyDecimal(decimal, c.text)) << c.text;
    EXPECT_EQ(decimal, c.decimal);
    EXPECT_EQ(std::strtod(decimal.c_str(), nullptr), *v) << c.text;
  }
  // A text without any separator is refused rather than read as 100.
  auto bad = use_case::parseMoneyString("$100");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().What().rfind("failed to parse money value with err: ", 0), 0u);
  std::string none;
  EXPECT_FALSE(use_case::AppendMoneyDecimal(none, "$100"));
  // A refused text must leave nothing half written in the caller's string.
  EXPECT_EQ(none, "");
}

TEST(Convert, NumericMoneyAndJson) {
  auto numeric = [](const char* s) { return use_case::convert(RowValue::Text(s), "NUMERIC"); };
  EXPECT_EQ(numeric("123.45"), RowValue::Float(123.45));
  EXPECT_TRUE(std::isnan(*numeric("NaN").If<double>()));
  EXPECT_EQ(numeric("-Infinity"), RowValue::Float(-HUGE_VAL));

  std::vector<std::string> lines;
  // 1e400 exceeds the largest double, about 1.8e308, so the result is infinity plus one diagnostic
  // line.
  lines = Diagnostics([&] { EXPECT_EQ(numeric("1e400"), RowValue::Float(HUGE_VAL)); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("out of range"), std::string::npos);

  EXPECT_EQ(use_case::convert(RowValue::Text("$1,234.56"), "790"), RowValue::Float(1234.56));
  // A money text that cannot be parsed becomes 0, and the diagnostic line is what tells it apart
  // from a real zero.
  lines = Diagnostics([&] { EXPECT_EQ(use_case::convert(RowValue::Text("12"), "790"), RowValue::Float(0)); });
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("failed to parse money value with err: ", 0), 0u);

  EXPECT_EQ(use_case::convert(RowValue::Binary("{\"a\":1}"), "JSON"), RowValue::Text("{\"a\":1}"));
  EXPECT_EQ(use_case::convert(RowValue::Binary("\x01"), "JSONB"),
            RowValue::Binary("\x01"));  // left for the caller to drop
  EXPECT_EQ(use_case::convert(RowValue::Null(), "NUMERIC"), RowValue::Null());
  EXPECT_EQ(use_case::convert(RowValue::Text("1.5"), "numeric"), RowValue::Text("1.5"));  // names match exactly
}

TEST(Convert, TimeWithTimeZone) {
  auto timetz = [](const char* s) { return use_case::convert(RowValue::Text(s), "1266"); };
  std::vector<std::string> lines;
  lines = Diagnostics([&] {
    EXPECT_EQ(timetz("12:34:56.789+03"), RowValue::Text("12:34:56 +03:00"));
    EXPECT_EQ(timetz("23:59:59-08"), RowValue::Text("23:59:59 -08:00"));
    EXPECT_EQ(timetz("00:00:00-00"), RowValue::Text("00:00:00 +00:00"));
  });
  EXPECT_TRUE(lines.empty());

  lines = Diagnostics([&] { EXPECT_EQ(timetz("12:34:56 +03"), RowValue::Text("12:34:56 +03:00")); });
  EXPECT_EQ(lines.size(), 1u);  // the first reading failed

  // Neither reading accepts minutes in the offset: each writes a line and the value comes back
  // unchanged. The first stops after +05 and reports the leftover :30.
  lines = Diagnostics([&] { EXPECT_EQ(timetz("12:34:56+05:30"), RowValue::Text("12:34:56+05:30")); });
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("extra text \":30\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("12:34:56+05:30"), std::string::npos) << lines[1];
}

TEST_F(ZoneTest, TimesBecomeRfc3339) {
  UseZone("XST-05:30");  // five and a half hours east of UTC
  struct Case {
    std::optional<std::string> (*fn)(std::string_view);
    const char* in;
    const char* out;
  };
  // Only the TimestampTz rows depend on the zone; dates and plain timestamps keep their clock
  // reading and get Z. 23:59:59+02:30:17 is 21:29:42 in UTC, and five and a half hours more give
  // 02:59:42 on the next day. Trailing zeros of a fraction are cut.
  const Case cases[] = {
      {convert::DateToRfc3339, "2024-01-31", "2024-01-31T00:00:00Z"},
      {convert::DateToRfc3339, "infinity", "infinity"},
      {convert::DateToRfc3339, "-infinity", "-infinity"},
      {convert::DateToRfc3339, "0044-03-15 BC", "-0043-03-15T00:00:00Z"},
      {convert::DateToRfc3339, "1900-02-28", "1900-02-28T00:00:00Z"},
      {convert::TimestampToRfc3339, "2024-01-31 12:00:00", "2024-01-31T12:00:00Z"},
      {convert::TimestampToRfc3339, "2024-02-29 23:59:59.120000", "2024-02-29T23:59:59.12Z"},
      {convert::TimestampToRfc3339, "2024-02-29 23:59:59.000001", "2024-02-29T23:59:59.000001Z"},
      {convert::TimestampToRfc3339, "12345-06-07 01:02:03", "12345-06-07T01:02:03Z"},
      {convert::TimestampTzToRfc3339, "2024-01-31 17:30:00.250+05:30", "2024-01-31T17:30:00.25+05:30"},
      {convert::TimestampTzToRfc3339, "0999-12-31 23:59:59.999999+05:30", "0999-12-31T23:59:59.999999+05:30"},
      {convert::TimestampTzToRfc3339, "2024-01-31 12:00:00+00", "2024-01-31T17:30:00+05:30"},
      {convert::TimestampTzToRfc3339, "2024-01-31 12:00:00.5-03:30", "2024-01-31T21:00:00.5+05:30"},
      {convert::TimestampTzToRfc3339, "1969-12-31 23:59:59+02:30:17", "1970-01-01T02:59:42+05:30"},
      {convert::TimestampTzToRfc3339, "-infinity", "-infinity"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.fn(c.in), std::optional<std::string>(c.out)) << c.in;

  // A zero offset is written as Z, not +00:00.
  UseZone("UTC0");
  EXPECT_EQ(convert::TimestampTzToRfc3339("2024-01-31 12:00:00+01"), "2024-01-31T11:00:00Z");
  EXPECT_EQ(convert::DateToRfc3339("31.01.2024"), std::nullopt);  // not ISO output
}

// The server writes a timestamp with time zone in the session's zone, which
// is this process's: such a text and the same instant written in UTC give
// the same RFC 3339 text, across summer-time changes and half-hour zones.
TEST_F(ZoneTest, TextsInTheOwnZoneGiveWhatTheirInstantGives) {
  // Berlin shifts by an hour for summer time, XST is fixed, St John's combines a half-hour offset
  // with summer time, and Lord Howe shifts by only half an hour.
  for (const char* zone : {"Europe/Berlin", "XST-05:30", "America/St_Johns", "Australia/Lord_Howe"}) {
    UseZone(zone);
    int checked = 0;
    // Runs from the start of 1960 to the start of 2036. The 3607 seconds on top of three days move
    // the time of day at each step, so the samples do not all fall on the same hour.
    for (std::time_t t = -315619200; t < 2082758400; t += 86400 * 3 + 3607) {
      std::tm local{}, utc{};
      localtime_r(&t, &local);
      gmtime_r(&t, &utc);
      // Offsets with seconds cannot be written in the text built below; the next test covers them.
      if (local.tm_gmtoff % 60 != 0) continue;
      const long micros = (t / 7) % 4 == 0 ? 0 : (t % 1000000);
      char fraction[16] = "";
      if (micros != 0) std::snprintf(fraction, sizeof fraction, ".%06ld", micros);
      const long minutes = std::labs(local.tm_gmtoff) / 60;
      char offset[16];
      // The server leaves out zero minutes, so it writes +01 but +05:30. With the shorter format
      // snprintf ignores the surplus argument.
      std::snprintf(offset, sizeof offset, minutes % 60 != 0 ? "%c%02ld:%02ld" : "%c%02ld",
                    local.tm_gmtoff < 0 ? '-' : '+', minutes / 60, minutes % 60);
      char own[64], in_utc[64];
      std::snprintf(own, sizeof own, "%04d-%02d-%02d %02d:%02d:%02d%s%s", local.tm_year + 1900, local.tm_mon + 1,
                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, fraction, offset);
      std::snprintf(in_utc, sizeof in_utc, "%04d-%02d-%02d %02d:%02d:%02d%s+00", utc.tm_year + 1900, utc.tm_mon + 1,
                    utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, fraction);
      ASSERT_EQ(convert::TimestampTzToRfc3339(own), convert::TimestampTzToRfc3339(in_utc))
          << zone << " " << own << " " << in_utc;
      ++checked;
    }
    // The range gives each zone over 9000 steps; this bound fails the test if the skip above
    // removed too many of them.
    EXPECT_GT(checked, 5000) << zone;
  }
}

// RFC 3339 offsets have no seconds: an instant in a zone whose offset has
// them is written in UTC rather than moved by cutting the offset.
TEST_F(ZoneTest, OffsetsWithSecondsGiveTheInstantInUtc) {
  struct Case {
    const char* zone;
    const char* in;
    const char* out;
  };
  // Monrovia's 10:20:30-00:44:30 is 11:05:00 in UTC and stays there, since the zone's own offset
  // has seconds. New York has seconds in 1880 but whole hours in 1890, so the local offset
  // returns. The machine's time zone data must carry these early offsets.
  const Case cases[] = {
      {"Europe/Amsterdam", "1900-01-01 00:00:00+00", "1900-01-01T00:00:00Z"},       // +00:19:32
      {"Europe/Amsterdam", "1936-06-01 12:00:00.5+00", "1936-06-01T12:00:00.5Z"},   // +01:19:32
      {"Europe/Amsterdam", "2024-07-01 00:00:00+00", "2024-07-01T02:00:00+02:00"},  // whole minutes
      {"Africa/Monrovia", "1960-03-01 10:20:30-00:44:30", "1960-03-01T11:05:00Z"},  // -00:44:30
      {"Africa/Monrovia", "1972-06-01 00:00:00+00", "1972-06-01T00:00:00Z"},
      {"America/New_York", "1880-01-01 00:00:00+00", "1880-01-01T00:00:00Z"},       // -04:56:02
      {"America/New_York", "1890-01-01 00:00:00+00", "1889-12-31T19:00:00-05:00"},  // after standard time
  };
  for (const auto& c : cases) {
    UseZone(c.zone);
    EXPECT_EQ(convert::TimestampTzToRfc3339(c.in), std::optional<std::string>(c.out)) << c.zone << " " << c.in;
  }
}

TEST(DecodeValue, TypedValuesFromText) {
  EXPECT_EQ(values::DecodeValue(convert::oid::kBool, "t"), RowValue::Bool(true));
  EXPECT_EQ(values::DecodeValue(convert::oid::kBool, "f"), RowValue::Bool(false));
  // The magnitude of this value does not fit in a signed 64-bit integer, so parsing the digits
  // first and negating afterwards would overflow.
  EXPECT_EQ(values::DecodeValue(convert::oid::kInt8, "-9223372036854775808"), RowValue::Int(INT64_MIN));
  EXPECT_EQ(values::DecodeValue(convert::oid::kXid, "4294967295"), RowValue::Int(4294967295));
  EXPECT_EQ(values::DecodeValue(convert::oid::kFloat8, "0.30000000000000004"), RowValue::Float(0.30000000000000004));
  EXPECT_EQ(values::DecodeValue(convert::oid::kFloat4, "0.1"), RowValue::Float(static_cast<double>(0.1f)));
  EXPECT_EQ(values::DecodeValue(convert::oid::kFloat8, "-Infinity"), RowValue::Float(-HUGE_VAL));
  EXPECT_EQ(values::DecodeValue(convert::oid::kFloat8, "4.9406564584124654e-324"),
            RowValue::Float(4.9406564584124654e-324));
  EXPECT_EQ(values::DecodeValue(convert::oid::kBytea, "\\x00ff41"), RowValue::Binary(std::string("\0\xff"
                                                                                                 "A",
                                                                                                 3)));
  // The escape form writes a byte as three octal digits, 377 being 0xff, or as the character
  // itself; it must decode to the same three bytes as the hex form above.
  EXPECT_EQ(values::DecodeValue(convert::oid::kBytea, "\\000\\377A"), RowValue::Binary(std::string("\0\xff"
                                                                                                   "A",
                                                                                                   3)));
  EXPECT_EQ(values::DecodeValue(convert::oid::kJsonb, "{\"a\": 1}"), RowValue::Binary("{\"a\": 1}"));
  EXPECT_EQ(values::DecodeValue(convert::oid::kNumeric, "123.450"), RowValue::Text("123.450"));
  EXPECT_EQ(values::DecodeValue(convert::oid::kMoney, "$1.00"), RowValue::Text("$1.00"));
}

TEST(TypeName, KnownNamesArraysAndOids) {
  // An array takes its element's name with an underscore in front, and an OID without a known
  // name, 0 included, is returned as its decimal digits.
  EXPECT_EQ(convert::TypeName(23), "INT4");
  EXPECT_EQ(convert::TypeName(1007), "_INT4");
  EXPECT_EQ(convert::TypeName(2950), "UUID");
  EXPECT_EQ(convert::TypeName(790), "790");
  EXPECT_EQ(convert::TypeName(1266), "1266");
  EXPECT_EQ(convert::TypeName(4451), "INT4MULTIRANGE");
  EXPECT_EQ(convert::TypeName(6150), "6150");  // arrays of multiranges are not known by name
  EXPECT_EQ(convert::TypeName(0), "0");
}

}  // namespace
}  // namespace dbpg::postgres::driver
