/*
 * Pins the text form of log values, key/value pairs and times by comparing complete strings.
 */
#include "observability/line_format.hpp"

#include <gtest/gtest.h>

#include "log_test_support.hpp"

namespace dbpg::observability {
namespace {

struct QuoteCase {
  std::string value;
  std::string written;
};

TEST(LineFormat, ValuesAreBareOnlyWithSafeCharacters) {
  // The value with a NUL passes its length, 5, because a string built from the plain literal would
  // end at the NUL. Quoting and escaping are separate matters: a blank or a colon only brings the
  // quotes, while control characters are also rewritten.
  const QuoteCase cases[] = {
      {"ok", "k=ok"},
      {"a-b.c/d@e^f_g+h09AZ", "k=a-b.c/d@e^f_g+h09AZ"},
      {"", "k="},
      {"two words", R"(k="two words")"},
      {"a:b", R"(k="a:b")"},
      {"line\nnext", R"(k="line\nnext")"},
      {"say \"hi\"", R"(k="say \"hi\"")"},
      {R"(C:\dir)", R"(k="C:\\dir")"},
      {"tab\there\r", R"(k="tab\there\r")"},
      {std::string("nul\0x", 5), R"(k="nul\x00x")"},
      {"esc\x1b[0m\x7f", R"(k="esc\x1b[0m\x7f")"},
      {"a=b", R"(k="a=b")"},
      {"caf\xc3\xa9", "k=\"caf\xc3\xa9\""},     // printable non-ASCII stays as it is
      {"bad\xff\xc3", R"(k="bad\xff\xc3")"},    // stray bytes shown one by one
      {"\xed\xa0\x80", R"(k="\xed\xa0\x80")"},  // encoded surrogate is invalid
      {"ls\xe2\x80\xa8", R"(k="ls\u2028")"},    // line separator
      {"nb\xc2\xa0sp\xc2\x85", R"(k="nb\u00a0sp\u0085")"},
      {"pua\xf3\xb0\x80\x80", R"(k="pua\U000f0000")"},
  };
  for (const auto& c : cases) {
    std::string line;
    AppendKeyValue(line, "k", c.value);
    EXPECT_EQ(line, c.written) << "value: " << c.value;
  }
}

TEST(LineFormat, PairsAreSeparatedBySingleBlanks) {
  std::string line;
  AppendKeyValue(line, "a", "1");
  AppendKeyValue(line, "b", "");
  AppendKeyValue(line, "c", "x y");
  EXPECT_EQ(line, R"(a=1 b= c="x y")");
}

TEST(LineFormat, TimeIsLocalWithoutFractionOrZone) {
  {
    logtest::ScopedTz tz("UTC0");
    EXPECT_EQ(LocalTimeText(logtest::FixedTime()), "2025-01-31 12:00:00");
  }
  // The first zone's scope has ended, so this object saves, and later restores, the TZ from before
  // the test.
  logtest::ScopedTz tz("EET-2");
  EXPECT_EQ(LocalTimeText(logtest::FixedTime()), "2025-01-31 14:00:00");
  // This is 21:59:59.999 UTC, two hours earlier than local time; rounding the fraction up instead
  // of cutting it off would show the new year.
  EXPECT_EQ(LocalTimeText(TimePoint(std::chrono::milliseconds(1735682399999))), "2024-12-31 23:59:59");
}

}  // namespace
}  // namespace dbpg::observability
