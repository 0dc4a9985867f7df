/*
 * Checks the exact text that JsonWriter appends to a caller's string, and the Base64Encode helper
 * beside it. Each writer is bound to a local string that can be read straight after a call, with
 * no closing step. Failure is not thrown: a number JSON cannot express sets a state on the writer,
 * read through Failed() and Error().
 */
#include "wire/types/json_writer.hpp"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace dbpg::wire::types {
namespace {

std::string Str(std::string_view s) {
  std::string out;
  JsonWriter(out).String(s);
  return out;
}

TEST(JsonWriter, EscapesStrings) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\n\r\t\b\f", R"("\n\r\t\b\f")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x7f", "\"\x7f\""},
      {"Пароль", "\"Пароль\""},
      {"\xe2\x80\xa8 \xe2\x80\xa9", R"("\u2028 \u2029")"},
      {"a\xff"
       "b",
       R"("a\ufffdb")"},
      {"\xc3", R"("\ufffd")"},                      // truncated sequence
      {"\xc0\xaf", R"("\ufffd\ufffd")"},            // overlong form
      {"\xed\xa0\x80", R"("\ufffd\ufffd\ufffd")"},  // surrogate
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Str(c.in), c.want) << c.in;
}

// Long plain runs are skipped a word at a time: a byte that needs escaping
// is found at every place of a long text, beside every other byte value.
TEST(JsonWriter, EscapesAnyByteAnywhereInLongText) {
  const std::string plain = "abcdefghijklmnopqrstuvwxyz0123";
  // The counter is an int because an unsigned char could never reach 256 and the loop would not
  // end.
  for (int b = 0; b < 256; ++b) {
    const std::string byte(1, static_cast<char>(b));
    std::string alone = Str(byte);
    // Drops the quotes to leave the byte's own escaped form. It holds at every position because
    // the ASCII neighbours cannot complete a multi-byte sequence.
    alone = alone.substr(1, alone.size() - 2);
    for (std::size_t at = 0; at <= plain.size(); ++at) {
      const std::string in = plain.substr(0, at) + byte + plain.substr(at);
      ASSERT_EQ(Str(in), "\"" + plain.substr(0, at) + alone + plain.substr(at) + "\"") << "byte " << b << " at " << at;
    }
  }
}

TEST(JsonWriter, FormatsNumbers) {
  struct Case {
    double in;
    std::string want;
  };
  // Plain notation runs from 1e-6 up to below 1e21; outside that an exponent is used, with at
  // least two digits, as in 1e-07. Negative zero keeps its sign.
  const Case cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {123456789.125, "123456789.125"},
      {1e-6, "0.000001"},
      {1e-7, "1e-07"},
      {1e20, "100000000000000000000"},
      {1e21, "1e+21"},
      {-1.5e300, "-1.5e+300"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"},
  };
  for (const auto& c : cases) {
    std::string out;
    JsonWriter w(out);
    w.Double(c.in);
    EXPECT_FALSE(w.Failed());
    EXPECT_EQ(out, c.want);
  }
  std::string out;
  JsonWriter w(out);
  w.Int(std::numeric_limits<std::int64_t>::min());
  w.Uint(std::numeric_limits<std::uint64_t>::max());
  // The two numbers run together because the writer adds no separator between separate calls.
  EXPECT_EQ(out, "-922337203685477580818446744073709551615");
}

TEST(JsonWriter, NonFiniteFails) {
  for (double d : {std::nan(""), std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity()}) {
    std::string out;
    JsonWriter w(out);
    w.Double(d);
    EXPECT_TRUE(w.Failed());
    EXPECT_EQ(w.Error(), "json: unsupported value: " + std::string(NonFiniteText(d)));
  }
}

TEST(JsonWriter, GenericValueSortsKeysAndFormatsNumbersItself) {
  // Byte order puts Z (0x5a) before a (0x61) and é last.
  boost::json::value v = {{"b", 2.5}, {"a", {1, 1e21, nullptr, true}}, {"\xc3\xa9", "<"}, {"Z", 0.000001}};
  std::string out;
  JsonWriter(out).Value(v);
  EXPECT_EQ(out, R"({"Z":0.000001,"a":[1,1e+21,null,true],"b":2.5,"é":"\u003c"})");
}

TEST(JsonWriter, Base64) {
  EXPECT_EQ(Base64Encode(""), "");
  EXPECT_EQ(Base64Encode("f"), "Zg==");
  EXPECT_EQ(Base64Encode("fo"), "Zm8=");
  EXPECT_EQ(Base64Encode("foo"), "Zm9v");
  // These bytes need the character /, which pins the standard alphabet and not the URL-safe one;
  // four bytes leave one over, hence two padding signs.
  EXPECT_EQ(Base64Encode("\xff\xfe\xfd\xfc"), "//79/A==");
}

}  // namespace
}  // namespace dbpg::wire::types
