// Reading and writing of wire records with the module's JSON rules.
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "wire/authentication/authentication.hpp"
#include "wire/plugin_client/aggregate.hpp"
#include "wire/plugin_client/connect_request.hpp"
#include "wire/plugin_client/dataset.hpp"
#include "wire/plugin_client/get_columns.hpp"
#include "wire/plugin_client/get_rows.hpp"
#include "wire/plugin_client/load_data.hpp"
#include "wire/types/json_codec.hpp"

namespace dbpg::wire::plugin_client {
namespace {

using types::Decode;
using types::Encode;

// Gives the encoded text back for comparison. A failure is recorded with EXPECT because ASSERT
// needs a function returning void; the empty string returned in that case then also fails the
// caller's comparison with real JSON.
template <class T>
std::string MustEncode(const T& v) {
  auto r = Encode(v);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().What());
  return r.value_or("");
}

TEST(Codec, BindErrorsForWrongKindsAndNonIntegers) {
  struct Case {
    const char* body;
    const char* error_part;  // "" when the body must be accepted
  };
  // The way a number is written matters as well as its value: 1e2 is rejected although it equals
  // 100. 9223372036854775808 is one past the int64 maximum, while its negative is exactly the
  // minimum and passes. 1e400 sits in a string member, yet the number itself is what gets
  // reported. Empty and blank bodies give EOF, whereas a body of null is accepted.
  const Case cases[] = {
      {R"({"limit":10})", ""},
      {R"({"limit":"10"})", "expected integer, got string"},
      {R"({"limit":10.5})", "limit: number 10.5 is not an integer"},
      {R"({"limit":1e2})", "is not an integer"},
      {R"({"limit":9223372036854775808})", "out of range"},
      {R"({"limit":-9223372036854775808})", ""},
      {R"({"sort_order":300})", "sort_order: number 300 out of range"},
      {R"({"connect_fields":5})", "connect_fields: expected array, got number"},
      {R"({"connect_fields":[{"name":1}]})", "connect_fields[0].name: expected string, got number"},
      {R"({"connect_fields":{}})", "expected array, got object"},
      {R"({"order_by":1e400})", "number out of range"},
      {"[]", "expected object, got array"},
      {"", "EOF"},
      {"  \n", "EOF"},
      {"{", "invalid JSON"},
      {"{\"limit\":1,}", "invalid JSON"},
      {"null", ""},
      {R"({"limit":null,"unknown":{"deep":[1,2]}})", ""},
  };
  for (const auto& c : cases) {
    auto r = Decode<GetRowsRequest>(c.body);
    if (*c.error_part == '\0') {
      EXPECT_TRUE(r.has_value()) << c.body << ": " << (r ? "" : r.error().What());
    } else {
      // ASSERT leaves the test here, since the next check reads error(), which is there only when
      // decoding failed. The expected text is searched as a substring, so a case need not spell
      // out the whole message.
      ASSERT_FALSE(r.has_value()) << c.body;
      EXPECT_NE(r.error().What().find(c.error_part), std::string::npos) << c.body << ": " << r.error().What();
    }
  }
}

TEST(Codec, KeysMatchExactlyFirstThenIgnoringCase) {
  // The exact spelling wins wherever it stands: with LIMIT as 1 and limit as 2 the result is 2 in
  // both orders. Offset and ORDER_BY have no exact rival, so their folded matches are used.
  auto r = Decode<GetRowsRequest>(R"({"LIMIT":1,"limit":2,"Offset":3,"ORDER_BY":"x"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Limit, 2);
  EXPECT_EQ(r->Offset, 3);
  EXPECT_EQ(r->OrderBy, "x");
  // The later of two case-folded matches wins, like any repeated member.
  r = Decode<GetRowsRequest>(R"({"limit":2,"LIMIT":1})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Limit, 2);
}

TEST(Codec, ReadsColumnInfoKeysInAnyCase) {
  // The second column leaves out path and type, which is no error. Lower-case keys are accepted
  // here even though the writer produces capitalised ones.
  auto r = Decode<LoadDataRequest>(
      R"({"columns":[{"name":"a","path":"p","type":"int4","baseType":1},{"NAME":"b","BaseType":3}],"limit":5})");
  ASSERT_TRUE(r) << r.error().What();
  ASSERT_TRUE(r->Columns);
  ASSERT_EQ(r->Columns->size(), 2u);
  EXPECT_EQ((*r->Columns)[0], (types::ColumnInfo{"a", "p", "int4", types::ColumnTypeNumber}));
  EXPECT_EQ((*r->Columns)[1].Name, "b");
  EXPECT_EQ((*r->Columns)[1].BaseType, types::ColumnTypeBoolean);
  EXPECT_EQ(r->Limit, 5);
}

TEST(Codec, DatasetListRequestUsesCamelCaseKeys) {
  // Ignoring case does not bridge an underscore: connect_fields does not match connectFields, so
  // it is passed over like an unknown key and the decode still succeeds.
  auto r = Decode<DatasetListRequest>(R"({"connect_fields":[{"name":"host"}],"queryFields":[{"name":"sql"}]})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ConnectFields);
  ASSERT_TRUE(r->QueryFields);
  EXPECT_EQ((*r->QueryFields)[0].Name, "sql");
  EXPECT_EQ(MustEncode(DatasetListRequest{}), R"({"connectFields":null,"queryFields":null})");
}

TEST(Codec, NullLeavesZeroValueAndListsKeepAbsentApartFromEmpty) {
  // Null leaves the list unset while [] sets it to an empty list, and encoding gives the same two
  // forms back, so a missing list can be told from one without entries.
  auto r = Decode<GetColumnsRequest>(R"({"connect_fields":null,"query_fields":[]})");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->ConnectFields);
  ASSERT_TRUE(r->QueryFields);
  EXPECT_EQ(MustEncode(*r), R"({"connect_fields":null,"query_fields":[]})");
  // A plain string has no unset state, so null leaves it empty and it is written back as an empty
  // string, not as null.
  auto v = Decode<types::FieldValue>(R"({"name":null,"value":"x","multi_value":["a"]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(MustEncode(*v), R"({"name":"","value":"x","multi_value":["a"]})");
}

TEST(Codec, WritesColumnsInDeclaredOrderWithCapitalisedKeys) {
  GetColumnsResponse resp;
  resp.Columns = std::vector<types::ColumnInfo>{{"id", "id", "INT4", types::ColumnTypeNumber}};
  // Column keys follow declaration order, unlike row keys, which are sorted. The enum is written
  // as its number, and the unset progress_type still appears, as null.
  EXPECT_EQ(MustEncode(resp),
            R"({"columns":[{"Name":"id","Path":"id","Type":"INT4","BaseType":1}],"progress_type":null})");
}

TEST(Codec, FilterValuesKeepExactIntegersAndRowNumbersBecomeDoubles) {
  auto r = Decode<GetAggregateRequest>(
      R"({"rule_group":[{"limit":3,"foreign_key":null,"filter":[{"name":"a","value":9007199254740993,
          "child":[{"value":{"x":[1,"s",2.5,18446744073709551615]}},{"value":10.0}]}]}]})");
  ASSERT_TRUE(r) << r.error().What();
  const auto& rule = (*r->RuleGroup)[0];
  EXPECT_EQ(rule.Limit, 3);
  EXPECT_FALSE(rule.ForeignKey);
  const auto& filter = (*rule.Filter)[0];
  // Integers beyond 2^53 would be rounded by a double.
  EXPECT_TRUE(filter.Value.is_int64());
  // 9007199254740993 is 2^53 + 1; passing through a double would turn it into 9007199254740992.
  EXPECT_EQ(filter.Value.as_int64(), 9007199254740993);
  const auto& nested = (*filter.Child)[0].Value.at("x");
  EXPECT_EQ(nested.at(0).as_int64(), 1);
  EXPECT_EQ(nested.at(2).as_double(), 2.5);
  // 2^64 - 1 does not fit int64, so this element is held as uint64. The 10.0 checked next stays a
  // double although its value is whole.
  EXPECT_EQ(nested.at(3).as_uint64(), 18446744073709551615u);
  EXPECT_TRUE((*filter.Child)[1].Value.is_double());

  // Response rows follow the opposite rule: the integer 7 arrives as Float(7), and the conversion
  // also reaches k inside the nested object.
  auto rows = Decode<GetAggregateResponse>(R"({"rows":[{"n":7,"s":"t","o":{"k":1}}]})");
  ASSERT_TRUE(rows);
  const Row& row = (*rows->Rows)[0];
  EXPECT_EQ(*row.Find("n"), RowValue::Float(7));
  EXPECT_EQ(*row.Find("s"), RowValue::Text("t"));
  EXPECT_TRUE(row.Find("o")->If<boost::json::value>()->at("k").is_double());
}

// Numbers with a fraction or an exponent read as the nearest double (a
// 17-digit mantissa with a large exponent once read a unit off), so what is
// written reads back the same.
TEST(Codec, FilterNumbersReadAsTheNearestDoubleAndRoundTrip) {
  // A one and 89 zeros, far more digits than a double can hold. The zero exponent leaves the value
  // at 1e89 but makes the text read as a double instead of an integer.
  const std::string ninety_digits = "1" + std::string(89, '0') + "E0000";
  for (const std::string& text : {std::string("1.0000000000000001e+82"), ninety_digits, std::string("2.5e-308"),
                                  std::string("0.1"), std::string("-1.7976931348623157e308")}) {
    SCOPED_TRACE(text);
    auto r = Decode<GetAggregateRequest>(R"({"rule_group":[{"filter":[{"name":"a","value":)" + text + "}]}]}");
    ASSERT_TRUE(r) << r.error().What();
    const auto& value = (*(*r->RuleGroup)[0].Filter)[0].Value;
    ASSERT_TRUE(value.is_double());
    // strtod serves as the independent reference. The comparison is exact on purpose, as a
    // tolerance would hide an error of one unit in the last place.
    EXPECT_EQ(value.as_double(), std::strtod(text.c_str(), nullptr));
    auto again = Decode<GetAggregateRequest>(MustEncode(*r));
    ASSERT_TRUE(again) << again.error().What();
    EXPECT_EQ((*(*again->RuleGroup)[0].Filter)[0].Value.as_double(), value.as_double());
  }
}

TEST(Codec, RowsAreWrittenWithSortedKeysAndAllValueKinds) {
  // Names are set out of order to show that the writer sorts them by byte: é starts with 0xc3 and
  // so lands after z (0x7a). Keys inside the nested JSON value are sorted too, and its 2.0 is
  // written as 2.
  Row row;
  row.Set("z", RowValue::Text("<b>"));
  row.Set("a", RowValue::Int(-9007199254740993));
  row.Set("m", RowValue::Float(0.5));
  row.Set("b", RowValue::Bool(true));
  row.Set("n", RowValue::Null());
  row.Set("bytes", RowValue::Binary("foo"));
  row.Set("j", RowValue::Json(boost::json::value{{"y", 1}, {"x", 2.0}}));
  row.Set("\xc3\xa9", RowValue::Int(1));
  row.Set("m", RowValue::Float(1e21));  // a later value for a name replaces the earlier one
  GetRowsResponse resp{DataType{{row}}, 1};
  EXPECT_EQ(MustEncode(resp),
            R"({"rows":[{"a":-9007199254740993,"b":true,"bytes":"Zm9v","j":{"x":2,"y":1},"m":1e+21,"n":null,)"
            R"("z":"\u003cb\u003e","é":1}],"total":1})");
}

TEST(Codec, NonFiniteRowMembersBecomeNullButNestedOnesFail) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  GetRowsResponse resp{DataType{{Row{{"b", RowValue::Int(1)}, {"a", RowValue::Float(nan)}},
                                 Row{{"c", RowValue::Float(-inf)}, {"d", RowValue::Json(boost::json::value(inf))}}}},
                       2};
  // A non-finite number becomes null when it is the whole member, whether held as Float or as a
  // Json value.
  EXPECT_EQ(MustEncode(resp), R"({"rows":[{"a":null,"b":1},{"c":null,"d":null}],"total":2})");

  // One level deeper, inside an array, the same NaN makes the whole encode fail instead of being
  // replaced.
  GetRowsResponse nested{DataType{{Row{{"a", RowValue::Json(boost::json::array{1.0, nan})}}}}, 1};
  auto r = Encode(nested);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().What(), "json: unsupported value: NaN");
}

TEST(Codec, DataChunkWithoutRowsHasNullData) {
  // A default chunk has no row list and writes null; the last chunk below holds an empty list and
  // writes []. The two must stay distinct on the wire.
  EXPECT_EQ(MustEncode(DataChunk{}), R"({"data":null,"progress":0,"total":0,"complete":false,"error":""})");
  DataChunk last{DataType{std::vector<Row>{}}, 0, 0, true, ""};
  EXPECT_EQ(MustEncode(last), R"({"data":[],"progress":0,"total":0,"complete":true,"error":""})");
}

TEST(Codec, RecordsRoundTrip) {
  GetAggregateRequest req;
  req.ConnectFields = std::vector<types::FieldValue>{{"host", "h", std::vector<std::string>{"x"}}};
  types::Rule rule;
  rule.TableName = std::vector<std::string>{"t"};
  rule.JoinType = "left";
  rule.Offset = 4;
  // The filter carries one default-constructed child, so the round trip also covers a nested
  // filter whose members are all at their defaults.
  types::RuleFilter f{"c", "=", boost::json::value("v"), "and", "g1", std::vector<types::RuleFilter>{{}}};
  rule.Filter = std::vector<types::RuleFilter>{f};
  rule.Sort = std::vector<types::RuleSort>{{"c", 2}};
  req.RuleGroup = std::vector<types::Rule>{rule};
  const std::string text = MustEncode(req);
  auto back = Decode<GetAggregateRequest>(text);
  ASSERT_TRUE(back) << back.error().What();
  EXPECT_EQ(*back, req);
  // Encoding the decoded record again must give the same text, which checks the written form in
  // addition to operator==.
  EXPECT_EQ(MustEncode(*back), text);
}

TEST(Authentication, ToBase64EncodesJsonInKeyOrder) {
  types::AuthenticationInfo info{42, "bob<", true};
  // {"id":42,"username":"bob\u003c","shared":true}
  EXPECT_EQ(info.ToBase64(), types::Base64Encode(R"({"id":42,"username":"bob\u003c","shared":true})"));
  // Without a stored value the lookup returns nullptr and the base64 form is empty; despite the
  // Must in the names, neither throws.
  core::Context ctx;
  EXPECT_EQ(authentication::MustGetAuthenticatedInfo(ctx), nullptr);
  EXPECT_EQ(authentication::MustGetAuthenticatedInfoAsBase64(ctx), "");
  auto with = ctx.WithValue(types::kAuthenticationInfoKey, info);
  EXPECT_EQ(authentication::MustGetAuthenticatedInfoAsBase64(with), info.ToBase64());
  // A value of another type under the same key is treated as a programming error and throws,
  // unlike a missing one.
  auto wrong = ctx.WithValue(types::kAuthenticationInfoKey, std::string("x"));
  EXPECT_THROW(authentication::MustGetAuthenticatedInfo(wrong), std::logic_error);
}

}  // namespace
}  // namespace dbpg::wire::plugin_client
