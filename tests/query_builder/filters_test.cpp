/*
 * Checks how filters become SQL conditions, again as exact text and without a database. Values are
 * mostly written as JSON and parsed by Json, while the typed Date and TextList values are built
 * directly because some of them are treated differently from the same text in JSON. Cond renders
 * one filter through makeFilterExpr, and Deep renders a list of siblings and groups through
 * makeFiltersDeep. In between, the value checks and filterNull are tested directly: whether a
 * value is a date, a datetime or valid at all decides which form a condition takes.
 */
#include <gtest/gtest.h>

#include "query_builder/builder/filters.hpp"
#include "query_builder/builder/in_expr.hpp"
#include "query_builder/builder/value_checks.hpp"
#include "values.hpp"

namespace dbpg::query_builder::builder {
namespace {

using common::Date;
using common::FilterValue;
using common::RuleFilter;
using common::TextList;
using testing::Json;

// Stands for an empty expression, meaning the filter is dropped. That differs from the condition
// FALSE, which keeps no rows.
constexpr const char* kNone = "<none>";

std::string FilterSql(const Expr& e) {
  // Emptiness is tested before rendering, so a dropped filter shows up as the marker and not as an
  // empty string or an error.
  if (!e) return kNone;
  auto r = e.Render();
  return r ? *r : "ERROR: " + r.error().What();
}

RuleFilter F(std::string name, std::string action, FilterValue value, std::string logical = "") {
  return RuleFilter{
      .Name = std::move(name), .Action = std::move(action), .Value = std::move(value), .Logical = std::move(logical)};
}

// Without options the expected casts use TEXT and DATE.
std::string Cond(const RuleFilter& f, const BuildOptions& o = {}) { return FilterSql(makeFilterExpr(f, o)); }

struct FilterCase {
  std::string action;
  std::string value;  // JSON
  std::string want;
};

// NEQ adds OR IS NULL because in SQL a comparison with NULL is not true, so rows without a value
// would otherwise be lost. With null as the value it is just IS NOT NULL. EQ and NEQ accept lists
// and become IN and NOT IN. The range actions need exactly two elements; one, three or a scalar
// drops the filter. Action names are case sensitive, so "eq" is unknown.
TEST(MakeFilterExpr, Actions) {
  // Numbers are written in two ways. A comparison uses plain decimals, such as 0.000001, but a
  // pattern uses a short text form in which 1000000 becomes 1e+06 and 0.00001 becomes 1e-05; null
  // becomes <nil> there. Pattern values are not escaped, so "50%" with START_LIKE gives '50%%'.
  // DATE_RANGE on a JSON array adds no cast, because only a typed list counts as dates.
  const FilterCase cases[] = {
      {"EQ", "null", R"(("c" IS NULL))"},
      {"EQ", R"("paid")", R"(("c" = 'paid'))"},
      {"EQ", "10", R"(("c" = 10))"},
      {"EQ", "true", R"(("c" IS TRUE))"},
      {"EQ", "false", R"(("c" IS FALSE))"},
      {"EQ", "[1, 2]", R"(("c" IN (1, 2)))"},
      {"EQ", "[]", "FALSE"},
      {"NEQ", "null", R"(("c" IS NOT NULL))"},
      {"NEQ", R"("x")", R"((("c" != 'x') OR ("c" IS NULL)))"},
      {"NEQ", "true", R"((("c" IS NOT TRUE) OR ("c" IS NULL)))"},
      {"NEQ", "false", R"((("c" IS NOT FALSE) OR ("c" IS NULL)))"},
      {"NEQ", R"(["a", "b"])", R"((("c" NOT IN ('a', 'b')) OR ("c" IS NULL)))"},
      {"GT", "1.5", R"(("c" > 1.5))"},
      {"GT", "null", R"(("c" > NULL))"},
      {"GTE", R"("b")", R"(("c" >= 'b'))"},
      {"LT", "0.000001", R"(("c" < 0.000001))"},
      {"LTE", "-3", R"(("c" <= -3))"},
      {"LIKE", "50", R"((CAST("c" AS TEXT) LIKE '%50%'))"},
      {"LIKE", R"("a_b")", R"((CAST("c" AS TEXT) LIKE '%a_b%'))"},
      {"LIKE", "1000000", R"((CAST("c" AS TEXT) LIKE '%1e+06%'))"},
      {"LIKE", "null", R"((CAST("c" AS TEXT) LIKE '%<nil>%'))"},
      {"NLIKE", "true", R"((CAST("c" AS TEXT) NOT LIKE '%true%'))"},
      {"LIKE_I", R"("O'Brien")", R"((CAST("c" AS TEXT) ILIKE '%O''Brien%'))"},
      {"NLIKE_I", R"("x")", R"((CAST("c" AS TEXT) NOT ILIKE '%x%'))"},
      {"START_LIKE", R"("50%")", R"((CAST("c" AS TEXT) LIKE '50%%'))"},
      {"NSTART_LIKE", "12.5", R"((CAST("c" AS TEXT) NOT LIKE '12.5%'))"},
      {"START_LIKE_I", R"("ab")", R"((CAST("c" AS TEXT) ILIKE 'ab%'))"},
      {"NSTART_LIKE_I", R"("ab")", R"((CAST("c" AS TEXT) NOT ILIKE 'ab%'))"},
      {"END_LIKE", "0.00001", R"((CAST("c" AS TEXT) LIKE '%1e-05'))"},
      {"NEND_LIKE", R"("z")", R"((CAST("c" AS TEXT) NOT LIKE '%z'))"},
      {"END_LIKE_I", R"("z")", R"((CAST("c" AS TEXT) ILIKE '%z'))"},
      {"NEND_LIKE_I", R"("z")", R"((CAST("c" AS TEXT) NOT ILIKE '%z'))"},
      {"RANGE", "[1, 5]", R"((("c" >= 1) AND ("c" <= 5)))"},
      {"DATE_RANGE", R"(["2024-01-01", "2024-02-01"])", R"((("c" >= '2024-01-01') AND ("c" <= '2024-02-01')))"},
      {"NRANGE", "[1, 5]", R"((("c" < 1) OR ("c" > 5)))"},
      {"NDATE_RANGE", R"(["a", null])", R"((("c" < 'a') OR ("c" > NULL)))"},
      {"RANGE", "[1, 2, 3]", kNone},
      {"RANGE", R"("2024-01-01")", kNone},
      {"NRANGE", "null", kNone},
      {"DATE_RANGE", "[1]", kNone},
      {"eq", "1", kNone},
      {"BETWEEN", "1", kNone},
  };
  for (const auto& c : cases) EXPECT_EQ(Cond(F("c", c.action, Json(c.value))), c.want) << c.action << " " << c.value;
}

TEST(MakeFilterExpr, ColumnIsTheNameAsADottedNameNeverTheRuleTable) {
  EXPECT_EQ(Cond(F("status", "EQ", Json("1"))), R"(("status" = 1))");
  EXPECT_EQ(Cond(F("orders.status", "EQ", Json("1"))), R"(("orders"."status" = 1))");
  EXPECT_EQ(Cond(F("public.orders.status", "EQ", Json("1"))), R"(("public"."orders"."status" = 1))");
  // The table of the rule is not consulted, but a TableName on the filter itself is put in front
  // of the column.
  auto qualified = F("status", "EQ", Json("1"));
  qualified.TableName = "public.orders";
  EXPECT_EQ(Cond(qualified), R"(("public"."orders"."status" = 1))");
}

// The cast appears only for a real calendar day. 2024-02-29 is one, while 2024-02-30 and
// 2023-02-29 are compared as plain text with the column left alone.
TEST(MakeFilterExpr, DateValuesCastTheColumn) {
  EXPECT_EQ(Cond(F("paid_on", "EQ", Json(R"("2024-01-31")"))), R"((CAST("paid_on" AS DATE) = '2024-01-31'))");
  EXPECT_EQ(Cond(F("paid_on", "EQ", Json(R"("2024-02-30")"))), R"(("paid_on" = '2024-02-30'))");
  EXPECT_EQ(Cond(F("d", "GT", Json(R"("2024-02-29")"))), R"((CAST("d" AS DATE) > '2024-02-29'))");
  EXPECT_EQ(Cond(F("d", "GT", Json(R"("2023-02-29")"))), R"(("d" > '2023-02-29'))");
  // The cast is repeated in the NULL test, so both halves of the condition speak of the same
  // expression.
  EXPECT_EQ(Cond(F("d", "NEQ", Date{"2024-01-31"})),
            R"(((CAST("d" AS DATE) != '2024-01-31') OR (CAST("d" AS DATE) IS NULL)))");
  EXPECT_EQ(Cond(F("d", "RANGE", TextList{"2024-01-01", "2024-02-01"})),
            R"(((CAST("d" AS DATE) >= '2024-01-01') AND (CAST("d" AS DATE) <= '2024-02-01')))");
  // One element that is not a date turns the cast off for the whole range, so the two bounds are
  // always compared in the same way.
  EXPECT_EQ(Cond(F("d", "RANGE", TextList{"2024-01-01", "soon"})), R"((("d" >= '2024-01-01') AND ("d" <= 'soon')))");
  // A pattern on a date value matches the date's text.
  EXPECT_EQ(Cond(F("d", "START_LIKE", Json(R"("2024-01-31")"))),
            R"((CAST(CAST("d" AS DATE) AS TEXT) LIKE '2024-01-31%'))");
  // The two options nest: the column is first cast to the date type and the result to the text
  // type, which is what LIKE needs.
  BuildOptions custom{.TextType = "VARCHAR", .DateType = "TIMESTAMP"};
  EXPECT_EQ(Cond(F("d", "LIKE", Json(R"("2024-01-31")")), custom),
            R"((CAST(CAST("d" AS TIMESTAMP) AS VARCHAR) LIKE '%2024-01-31%'))");
}

TEST(ValueChecks, DatesAndDatetimes) {
  for (std::string d : {"2024-01-31", "2024-02-29", "2000-02-29", "0001-12-31"}) {
    EXPECT_TRUE(IsValueDate(Json('"' + d + '"'))) << d;
  }
  // The shape is strict: four, two and two digits with dashes, and no trailing space. 1900 is
  // divisible by 100 but not by 400, so it has no 29 February, while 2000 does.
  for (std::string d : {"2023-02-29", "1900-02-29", "2024-13-01", "2024-00-10", "2024-1-31", "2024/01/31",
                        "2024-01-31 ", "24-01-31", "2024-01-3a", ""}) {
    EXPECT_FALSE(IsValueDate(Json('"' + d + '"'))) << d;
  }
  EXPECT_FALSE(IsValueDate(Json(R"(["2024-01-31"])"))) << "a JSON array is not a typed list of texts";
  EXPECT_FALSE(IsValueDate(TextList{}));
  EXPECT_TRUE(IsValueDate(TextList{"2024-01-31", "2024-02-01"}));

  // Two shapes are accepted: minutes without a zone, or seconds with exactly three decimals and a
  // Z.
  for (std::string t : {"2024-01-31T10:20:30.123Z", "2024-01-31T23:59"})
    EXPECT_TRUE(IsValueDatetime(Json('"' + t + '"')));
  // Mixed shapes fail, such as seconds with a Z but no decimals, or three decimals without the Z.
  // Hour 24, a space in place of the T and an impossible day fail as well.
  for (std::string t : {"2024-01-31T10:20:30Z", "2024-01-31T10:20:30.12Z", "2024-01-31T24:00", "2024-01-31 10:20",
                        "2024-02-30T10:20", "2024-01-31T10:20:30.123"}) {
    EXPECT_FALSE(IsValueDatetime(Json('"' + t + '"'))) << t;
  }
  // Both shapes may occur in one list. As with dates, the list must be typed and not empty.
  EXPECT_TRUE(isValueDateTimeArray(TextList{"2024-01-31T10:20", "2024-01-31T10:20:30.000Z"}));
  EXPECT_FALSE(isValueDateTimeArray(TextList{}));
  EXPECT_FALSE(isValueDateTimeArray(Json(R"(["2024-01-31T10:20"])")));
}

// Empty text, zero and false are values like others; only missing content is invalid. The check
// goes into nested lists, so [1, [null]] fails because of its inner null. An empty Date is
// invalid, yet a typed list holding an empty text is valid.
TEST(ValueChecks, Validity) {
  for (std::string v : {R"("")", "0", "false", R"({"a": 1})", "[1]", "[[1]]"}) EXPECT_TRUE(IsValidValue(Json(v))) << v;
  for (std::string v : {"null", "[]", "[null]", "[1, []]", "[1, [null]]"}) EXPECT_FALSE(IsValidValue(Json(v))) << v;
  EXPECT_FALSE(IsValidValue(Date{""}));
  EXPECT_TRUE(IsValidValue(Date{"2024-01-01"}));
  EXPECT_FALSE(IsValidValue(TextList{}));
  EXPECT_TRUE(IsValidValue(TextList{""}));
}

// Nulls are removed by moving the last element into the gap, so order is not kept: in [1, null, 2,
// 3] the 3 takes the place of the null and the result is 1, 3, 2.
TEST(FilterNull, SwapsTheLastElementIntoEachNull) {
  auto f = filterNull(*ListItems(Json("[1, null, 2, 3]")));
  EXPECT_TRUE(f.ok);
  EXPECT_TRUE(f.removedNull);
  EXPECT_EQ(f.items, (std::vector<FilterValue>{Json("1"), Json("3"), Json("2")}));
  // The element moved in from the end can itself be null and must be checked again. Here the first
  // gap receives the trailing null and then the 1, which leaves [1].
  auto trailing = filterNull(*ListItems(Json("[null, 1, null]")));
  EXPECT_EQ(trailing.items, (std::vector<FilterValue>{Json("1")}));
  // ok turns false when an element is invalid in itself, such as an empty list. IN and NIN then
  // drop the filter.
  EXPECT_FALSE(filterNull(*ListItems(Json("[1, [], null]"))).ok);
  EXPECT_FALSE(filterNull(*ListItems(Json("[1, 2]"))).removedNull);
}

// Nulls are taken out of the list because IN (1, NULL) does not match NULL rows, and NOT IN (1,
// NULL) is never true. For IN a null in the list adds OR IS NULL. For NIN it is the reverse:
// without a null in the list, rows without a value are kept by OR IS NULL, and with one they are
// excluded, which NOT IN (1) already does. A scalar is handled as a list of one, and an empty list
// matches nothing for IN and everything for NIN.
TEST(MakeFilterExpr, InAndNin) {
  const FilterCase cases[] = {
      {"IN", "[null]", R"(("c" IS NULL))"},
      {"IN", "[1, null]", R"((("c" IN (1)) OR ("c" IS NULL)))"},
      {"IN", "[1, null, 2, 3]", R"((("c" IN (1, 3, 2)) OR ("c" IS NULL)))"},
      {"IN", R"(["a", "b"])", R"(("c" IN ('a', 'b')))"},
      {"IN", "null", R"(("c" IS NULL))"},
      {"IN", "7", R"(("c" IN (7)))"},
      {"IN", R"("")", R"(("c" IN ('')))"},
      {"IN", "[1, []]", kNone},
      {"IN", "[]", "FALSE"},
      {"NIN", "[null]", R"(("c" IS NOT NULL))"},
      {"NIN", "[1, null]", R"(("c" NOT IN (1)))"},
      {"NIN", "[1, 2]", R"((("c" NOT IN (1, 2)) OR ("c" IS NULL)))"},
      {"NIN", "null", R"(("c" IS NOT NULL))"},
      {"NIN", R"("x")", R"((("c" NOT IN ('x')) OR ("c" IS NULL)))"},
      {"NIN", "[1, []]", kNone},
      {"NIN", "[]", R"((TRUE OR ("c" IS NULL)))"},
  };
  for (const auto& c : cases) EXPECT_EQ(Cond(F("c", c.action, Json(c.value))), c.want) << c.action << " " << c.value;
  // An empty Date is not a valid value, so the filter is dropped, whereas an empty JSON text above
  // is compared as it is.
  EXPECT_EQ(Cond(F("c", "IN", Date{""})), kNone);
  EXPECT_EQ(Cond(F("c", "NIN", Date{""})), kNone);
  EXPECT_EQ(Cond(F("c", "IN", TextList{"a"})), R"(("c" IN ('a')))");
}

// Comparisons and lists need a literal, so an object there is an error and not a dropped filter;
// one object inside a list is enough. A pattern only needs text, and the object is written out
// with its keys in order, a before b, although the input has b first.
TEST(MakeFilterExpr, ObjectValuesFailWhereALiteralIsNeeded) {
  for (std::string action : {"EQ", "NEQ", "GT", "IN", "NIN"}) {
    EXPECT_EQ(Cond(F("c", action, Json(R"({"a": 1})"))), "ERROR: a JSON object has no SQL literal form") << action;
  }
  EXPECT_EQ(Cond(F("c", "IN", Json(R"([1, {"a": 1}])"))), "ERROR: a JSON object has no SQL literal form");
  EXPECT_EQ(Cond(F("c", "LIKE", Json(R"({"b": [1, "x"], "a": null})"))),
            R"((CAST("c" AS TEXT) LIKE '%map[a:<nil> b:[1 x]]%'))");
}

TEST(MakeFilterExpr, InParsesDatetimesOnlyWithAnExpression) {
  // The question mark marks where the quoted value goes. A single datetime then gives an equality,
  // and a typed list gives IN with each element wrapped in the expression.
  BuildOptions o{.ParseDateExpr = "to_timestamp(?, 'YYYY-MM-DD\"T\"HH24:MI')"};
  EXPECT_EQ(Cond(F("t", "IN", Json(R"("2024-01-31T10:20")")), o),
            R"(("t" = to_timestamp('2024-01-31T10:20', 'YYYY-MM-DD"T"HH24:MI')))");
  EXPECT_EQ(Cond(F("t", "IN", TextList{"2024-01-31T10:20", "2024-02-01T00:00:00.000Z"}), o),
            R"(("t" IN (to_timestamp('2024-01-31T10:20', 'YYYY-MM-DD"T"HH24:MI'), )"
            R"(to_timestamp('2024-02-01T00:00:00.000Z', 'YYYY-MM-DD"T"HH24:MI'))))");
  // Three cases keep the plain literal: a JSON array, which is not a typed list, an IN without the
  // option, and EQ, which does not use the option.
  EXPECT_EQ(Cond(F("t", "IN", Json(R"(["2024-01-31T10:20"])")), o), R"(("t" IN ('2024-01-31T10:20')))");
  EXPECT_EQ(Cond(F("t", "IN", Json(R"("2024-01-31T10:20")"))), R"(("t" IN ('2024-01-31T10:20')))");
  EXPECT_EQ(Cond(F("t", "EQ", Json(R"("2024-01-31T10:20")")), o), R"(("t" = '2024-01-31T10:20'))");
}

// Sibling conditions A, B, C are ("a" = 1), ("b" = 2), ("c" = 3).
constexpr const char* A = R"(("a" = 1))";
constexpr const char* B = R"(("b" = 2))";
constexpr const char* C = R"(("c" = 3))";

std::string Deep(const std::vector<RuleFilter>& filters) { return FilterSql(makeFiltersDeep(filters, {})); }

RuleFilter Fa(std::string logical) { return F("a", "EQ", Json("1"), std::move(logical)); }
RuleFilter Fb(std::string logical) { return F("b", "EQ", Json("2"), std::move(logical)); }
RuleFilter Fc(std::string logical) { return F("c", "EQ", Json("3"), std::move(logical)); }

RuleFilter Group(std::vector<RuleFilter> children, std::string logical) {
  // The group is given a complete condition of its own on purpose: if it were used, "ignored" = 99
  // would turn up in the expected strings.
  RuleFilter g = F("ignored", "EQ", Json("99"), std::move(logical));
  g.Child = std::move(children);
  return g;
}

// A filter's Logical joins it to the sibling after it, in either letter case. AND binds tighter
// than OR, so "a or b and c" groups as a OR (b AND c), and the parentheses are written out.
TEST(MakeFiltersDeep, LogicalOfThePreviousSiblingJoinsTheNext) {
  const std::string a = A, b = B, c = C;
  EXPECT_EQ(Deep({Fa("and"), Fb("")}), "(" + a + " AND " + b + ")");
  EXPECT_EQ(Deep({Fa("or"), Fb("")}), "(" + a + " OR " + b + ")");
  EXPECT_EQ(Deep({Fa("and"), Fb("or"), Fc("")}), "((" + a + " AND " + b + ") OR " + c + ")");
  EXPECT_EQ(Deep({Fa("or"), Fb("and"), Fc("")}), "(" + a + " OR (" + b + " AND " + c + "))");
  EXPECT_EQ(Deep({Group({Fa("or"), Fb("")}, "and"), Fc("")}), "((" + a + " OR " + b + ") AND " + c + ")");
  EXPECT_EQ(Deep({Fa("OR"), Fb("")}), "(" + a + " OR " + b + ")");
  EXPECT_EQ(Deep({Fa("Or"), Fb("xor")}), "(" + a + " OR " + b + ")");
  EXPECT_EQ(Deep({Fa("")}), a);
  EXPECT_EQ(Deep({Fa("or")}), a) << "the last Logical has no effect";
}

// Connectives are read before empty conditions are dropped. In A or, X and, B, the unknown X
// disappears but its own "and" is what links A to B, so the "or" of A is lost with it.
TEST(MakeFiltersDeep, SkippedFiltersKeepTheirNeighboursConnective) {
  const std::string a = A, b = B;
  EXPECT_EQ(Deep({Fa("or"), F("x", "UNKNOWN", Json("1"), "and"), Fb("")}), "(" + a + " AND " + b + ")");
  EXPECT_EQ(Deep({Fa("and"), F("x", "", Json("1"), "or"), Fb("")}), "(" + a + " OR " + b + ")");
  // If nothing usable remains, the result is an empty expression, so the caller can leave out the
  // WHERE clause.
  EXPECT_TRUE(makeFiltersDeep({F("x", "RANGE", Json("1"))}, {}).Empty());
  EXPECT_TRUE(makeFiltersDeep({}, {}).Empty());
}

// A group with one child adds no parentheses, and a nested group combines like a plain condition.
TEST(MakeFiltersDeep, GroupsUseOnlyTheirChildren) {
  const std::string a = A, b = B;
  EXPECT_EQ(Deep({Group({Fa("")}, "")}), a);
  EXPECT_EQ(Deep({Group({Fa("and"), Group({Fb("")}, "")}, "")}), "(" + a + " AND " + b + ")");
  // An empty group still takes part in the connectives and then vanishes.
  EXPECT_EQ(Deep({Fa("or"), Group({F("x", "NOPE", Json("1"))}, "and"), Fb("")}), "(" + a + " OR " + b + ")");
}

}  // namespace
}  // namespace dbpg::query_builder::builder
