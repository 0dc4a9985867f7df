/*
 * Checks the SQL text that expression nodes produce, without a server, and the plain text that
 * DefaultText makes of the same kinds of value. Most tests walk a table of input and wanted
 * output, and RenderedSql turns a failed Render into a text so that both outcomes compare as
 * strings. JSON inputs pass through testing::Json, which makes every number a double, so the
 * number cases pin how doubles are printed. The two formatters differ on purpose-built cases: 1e21
 * is written out in full as a literal but keeps its exponent as default text.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "query_builder/builder/expr.hpp"
#include "query_builder/builder/identifier.hpp"
#include "query_builder/builder/value_text.hpp"
#include "values.hpp"

namespace dbpg::query_builder::builder {
namespace {

using testing::Json;

// The "ERROR: " prefix makes an unexpected failure show its reason in the mismatch, and lets a
// test compare the exact error text.
std::string RenderedSql(const Expr& e) {
  auto r = e.Render();
  return r ? *r : "ERROR: " + r.error().What();
}

struct RenderCase {
  std::string in;
  std::string want;
};

// Empty parts are dropped: "a..b" leaves a and b, and ".amount" leaves one name. Four parts are
// not split at all, so "a.b.c.d" becomes a single quoted name with its dots inside. A double quote
// within a part is doubled.
TEST(Render, DottedNamesSplitIntoTwoOrThreePartsOnly) {
  const RenderCase cases[] = {
      {"amount", R"("amount")"},
      {"orders.amount", R"("orders"."amount")"},
      {"public.orders.amount", R"("public"."orders"."amount")"},
      {"a.b.c.d", R"("a.b.c.d")"},
      {"a..b", R"("a"."b")"},
      {".amount", R"("amount")"},
      {"orders.", R"("orders")"},
      {R"(we"ird)", R"("we""ird")"},
      {R"(x"; DROP TABLE t; --)", R"("x""; DROP TABLE t; --")"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderedSql(DottedName(c.in)), c.want) << c.in;
}

TEST(Render, NamesWithoutAnyPartOrWithNulFail) {
  // The explicit length 3 keeps the NUL and the b; built from the bare pointer, the string would
  // stop at "a" and be a valid name.
  for (const std::string& bad : std::vector<std::string>{"", ".", "..", std::string("a\0b", 3)}) {
    EXPECT_FALSE(DottedName(bad).Render()) << bad;
  }
}

TEST(Render, Literals) {
  // Numbers never use an exponent here, so 1e-7 becomes 0.0000001. A text with a backslash takes
  // the E'...' form with the backslash doubled, which reads the same whatever
  // standard_conforming_strings says. JSON "\\'; --" is the text \'; -- and renders as E'\\'';
  // --'.
  const RenderCase cases[] = {
      {"null", "NULL"},
      {"true", "TRUE"},
      {"false", "FALSE"},
      {"10", "10"},
      {"1.5", "1.5"},
      {"-2.25", "-2.25"},
      {"0.000001", "0.000001"},
      {"1e-7", "0.0000001"},
      {"1e21", "1000000000000000000000"},
      {"123456789.125", "123456789.125"},
      {"0.1", "0.1"},
      {R"("paid")", "'paid'"},
      {R"("")", "''"},
      {R"("O'Brien")", "'O''Brien'"},
      {R"("x'; DROP TABLE t; --")", "'x''; DROP TABLE t; --'"},
      {R"("a\\b")", R"(E'a\\b')"},
      {R"("\\'; --")", R"(E'\\''; --')"},
      {R"([1, "a", null, [2]])", "(1, 'a', NULL, (2))"},
      {"[]", "()"},
  };
  for (const auto& c : cases) EXPECT_EQ(RenderedSql(Literal(Json(c.in))), c.want) << c.in;
  EXPECT_EQ(RenderedSql(Literal(common::TextList{"a", "b'c"})), "('a', 'b''c')");
  EXPECT_EQ(RenderedSql(Literal(common::Date{"2024-01-31"})), "'2024-01-31'");
}

TEST(Render, ValuesWithoutLiteralFormFail) {
  EXPECT_EQ(RenderedSql(Literal(Json(R"({"a": 1})"))), "ERROR: a JSON object has no SQL literal form");
  // One member without a literal form fails the whole list, even after a valid first member.
  EXPECT_FALSE(Literal(Json(R"([1, {"a": 1}])")).Render());
  EXPECT_FALSE(Literal(boost::json::value(std::numeric_limits<double>::infinity())).Render());
  EXPECT_FALSE(Literal(boost::json::value(std::string("a\0b", 3))).Render());
}

// Compare brings its own parentheses, so a group of one adds none, while a group of two wraps the
// joined text once more. Empty groups vanish inside a parent: Or of an empty And, a and an empty
// Or is just a.
TEST(Render, GroupsDropEmptyMembersAndParenthesiseSeveral) {
  Expr a = Compare(DottedName("a"), "=", Literal(Json("1")));
  Expr b = Compare(DottedName("b"), "=", Literal(Json("2")));
  EXPECT_EQ(RenderedSql(And({a})), R"(("a" = 1))");
  EXPECT_EQ(RenderedSql(And({a, b})), R"((("a" = 1) AND ("b" = 2)))");
  EXPECT_EQ(RenderedSql(Or({And({}), a, Or({})})), R"(("a" = 1))");
  EXPECT_TRUE(And({And({}), Or({})}).Empty());
  EXPECT_FALSE(And({}).Render()) << "an empty group alone has no SQL form";
  EXPECT_EQ(RenderedSql(Or({And({a, b}), a})), R"(((("a" = 1) AND ("b" = 2)) OR ("a" = 1)))");
}

// PostgreSQL rejects IN (), so an empty list becomes a constant. Nothing is in an empty list,
// hence FALSE, and the negated form, chosen by the last argument, is TRUE.
TEST(Render, EmptyInListsKeepTheirSqlMeaning) {
  EXPECT_EQ(RenderedSql(InList(DottedName("c"), {}, false)), "FALSE");
  EXPECT_EQ(RenderedSql(InList(DottedName("c"), {}, true)), "TRUE");
  EXPECT_EQ(RenderedSql(InList(DottedName("c"), {Literal(Json("1")), Literal(Json(R"("x")"))}, true)),
            R"(("c" NOT IN (1, 'x')))");
}

// The name is written without quotes, so nothing would contain a stray character. Letters, digits
// and underscores pass in the good cases, while a leading digit, a space, a quote, a parenthesis
// or a non-ASCII letter fails.
TEST(Render, FunctionNamesMustBePlainSqlNames) {
  for (std::string good : {"SUM", "sum", "_f1", "count_distinct"}) {
    EXPECT_EQ(RenderedSql(Func(good, DottedName("c"))), good + R"(("c"))");
  }
  for (std::string bad : {"", "1SUM", "SU M", "SUM(", "S'UM", "S\"UM", "pg_sleep(1);--", "SUMé"}) {
    EXPECT_FALSE(Func(bad, DottedName("c")).Render()) << bad;
  }
}

// The exponent form starts at a million and below 0.0001: 123456 and 0.0001 stay plain, 1234567
// becomes 1.234567e+06 and 0.00001 becomes 1e-05. Object keys come out sorted, so b before a in
// the input still gives map[a:x b:2].
TEST(DefaultText, FormatsLikeTheDefaultVerb) {
  const RenderCase cases[] = {
      {"1000000", "1e+06"},
      {"0.00001", "1e-05"},
      {"0.0001", "0.0001"},
      {"12.5", "12.5"},
      {"50", "50"},
      {"123456", "123456"},
      {"1234567", "1.234567e+06"},
      {"1e21", "1e+21"},
      {"-0.5", "-0.5"},
      {"1e100", "1e+100"},
      {"true", "true"},
      {"null", "<nil>"},
      {R"("a_b%")", "a_b%"},
      {R"([1, "a", null, [true]])", "[1 a <nil> [true]]"},
      {R"({"b": 2, "a": "x"})", "map[a:x b:2]"},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultText(Json(c.in)), c.want) << c.in;
  EXPECT_EQ(DefaultText(common::TextList{"a", "b"}), "[a b]");
  // NaN and infinities have a text here, although Literal refuses infinity.
  EXPECT_EQ(DefaultText(boost::json::value(std::nan(""))), "NaN");
  EXPECT_EQ(DefaultText(boost::json::value(-std::numeric_limits<double>::infinity())), "-Inf");
}

}  // namespace
}  // namespace dbpg::query_builder::builder
