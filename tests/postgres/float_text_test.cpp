// Numbers written from their own text must be exactly what reading them as
// a float and writing that float gives.
#include <cstdlib>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "postgres/driver/convert/float_text.hpp"
#include "wire/types/json_writer.hpp"

namespace dbpg::postgres::driver::convert {
namespace {

// The float writer's text of `text`, read the slow way.
std::string ThroughFloat(std::string_view text) {
  std::string out;
  wire::types::JsonWriter(out).Double(ParseFloatText(text).value);
  return out;
}

// Texts that are no plain decimal at all.
const char* const kNotDecimals[] = {"NaN", "Infinity", "-Infinity", "", "-", ".5", "5.", "+1", "1.2.3", " 1"};

// What `append` appends for `text`; nullopt when it refuses, having appended nothing.
template <class Append>
std::optional<std::string> Appended(Append append, std::string_view text) {
  std::string out = "x";
  if (!append(out, text)) {
    EXPECT_EQ(out, "x") << "appended although refused: " << text;
    return std::nullopt;
  }
  return out.substr(1);
}

std::optional<std::string> Short(std::string_view text) {
  return Appended([](std::string& out, std::string_view t) { return AppendShortDecimal(out, t); }, text);
}

std::optional<std::string> Exact(std::string_view text) {
  return Appended([](std::string& out, std::string_view t) { return AppendExactDecimal(out, t); }, text);
}

TEST(AppendShortDecimal, WritesWhatTheFloatWriterWrites) {
  const char* taken[] = {
      "0",
      "-0",
      "0.00",
      "1.25",
      "-1.50",
      "2500000.00",
      "100000000000000",
      "0.5",
      "0.000001",
      "0.00000123",
      "123456789012345",
      "12345678901234.5",
      "999999999999999",
      "42",
      "1000",
      "-0.000",
      "3.14159265358979",
      "0.100",
      "10.010",
  };
  for (const char* text : taken) {
    auto fast = Short(text);
    ASSERT_TRUE(fast) << text;
    EXPECT_EQ(*fast, ThroughFloat(text)) << text;
  }
  // Exponent form, beyond 15 digits or 2^53 (the float's exact integer is written), other spellings and non-numbers go
  // the slow way.
  const char* refused[] = {"1e+21",
                           "1.5e-07",
                           "0.0000001",
                           "1000000000000000",
                           "83751508371709400",
                           "1234567890123456",
                           "0.1234567890123456",
                           "01",
                           "1,5",
                           "0x10"};
  for (const char* text : kNotDecimals) EXPECT_EQ(Short(text), std::nullopt) << text;
  for (const char* text : refused) EXPECT_EQ(Short(text), std::nullopt) << text;
}

TEST(AppendShortDecimal, RandomDecimalsMatchTheFloatWriter) {
  std::mt19937_64 rng(20261215);
  int taken = 0;
  for (int i = 0; i < 200000; ++i) {
    // Up to 17 digits with the point anywhere, a third of them with leading fraction zeros.
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    const int point = static_cast<int>(rng() % (digits + 1));
    std::string text = (rng() % 2 != 0 ? "-" : "");
    std::string integer = mantissa.substr(0, point);
    std::string fraction = mantissa.substr(point);
    if (rng() % 3 == 0) fraction = std::string(rng() % 8, '0') + fraction, integer.clear();
    integer.erase(0, std::min(integer.find_first_not_of('0'), integer.size()));
    text += integer.empty() ? "0" : integer;
    if (!fraction.empty()) text += "." + fraction;
    if (auto fast = Short(text)) {
      EXPECT_EQ(*fast, ThroughFloat(text)) << text;
      ++taken;
    }
  }
  EXPECT_GT(taken, 50000);  // the table of cases is not mostly refused
}

TEST(AppendExactDecimal, KeepsEveryDigitWithinTheFloatRange) {
  const std::pair<std::string, std::string> taken[] = {
      {"0", "0"},
      {"0.000", "0"},
      {"-1.2500", "-1.25"},
      {"007.10", "7.1"},
      {"9007199254740993", "9007199254740993"},
      {"1000000000000000000000.123456789", "1000000000000000000000.123456789"},
      {"0.0000001", "0.0000001"},
      {"-0.000000000000000000000000000000000000001", "-0.000000000000000000000000000000000000001"},
      {"1" + std::string(308, '0'), "1" + std::string(308, '0')},
      {"179769313486231570" + std::string(291, '0'), "179769313486231570" + std::string(291, '0')},
      {"0." + std::string(400, '0') + "1", "0." + std::string(400, '0') + "1"},  // rounds to 0 as a double
  };
  for (const auto& [text, expected] : taken) {
    auto exact = Exact(text);
    ASSERT_TRUE(exact) << text;
    EXPECT_EQ(*exact, expected);
    EXPECT_EQ(std::strtod(exact->c_str(), nullptr), ParseFloatText(text).value) << text;
  }
  // Beyond the float range, non-numbers and other spellings are left to the float conversion.
  const std::string refused[] = {"1" + std::string(309, '0'), "179769313486231581" + std::string(291, '0'), "1e5"};
  for (const char* text : kNotDecimals) EXPECT_EQ(Exact(text), std::nullopt) << text;
  for (const auto& text : refused) EXPECT_EQ(Exact(text), std::nullopt) << text;
}

TEST(AppendExactDecimal, ReadAsADoubleGivesTheConvertedFloat) {
  std::mt19937_64 rng(20261216);
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 40);
    std::string mantissa;
    for (int d = 0; d < digits; ++d) mantissa += static_cast<char>('0' + rng() % 10);
    const int point = static_cast<int>(rng() % (digits + 1));
    std::string text = (rng() % 2 != 0 ? "-" : "") + (point == 0 ? "0" : mantissa.substr(0, point));
    if (point < digits) text += "." + mantissa.substr(point);
    auto exact = Exact(text);
    ASSERT_TRUE(exact) << text;
    EXPECT_EQ(std::strtod(exact->c_str(), nullptr), ParseFloatText(text).value) << text;
  }
}

TEST(AppendCanonicalInteger, TakesOnlyTheWritersOwnForm) {
  struct Case {
    const char* text;
    bool taken;
  };
  const Case cases[] = {{"0", true},   {"7", true},    {"-42", true},  {"123456789012345678", true},
                        {"-0", false}, {"007", false}, {"+1", false},  {"1234567890123456789", false},
                        {"", false},   {"-", false},   {"1.0", false}, {"12a", false}};
  for (const auto& c : cases) {
    std::string out;
    EXPECT_EQ(AppendCanonicalInteger(out, c.text), c.taken) << c.text;
    EXPECT_EQ(out, c.taken ? c.text : "") << c.text;
  }
}

}  // namespace
}  // namespace dbpg::postgres::driver::convert
