#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "core/url_password.hpp"
#include "postgres/driver/link/conninfo.hpp"
#include "postgres/service/connect_fields_check.hpp"
#include "postgres/service/dsn.hpp"
#include "postgres/service/fields.hpp"
#include "postgres/service/type_tables.hpp"
#include "wire/server_errors/service_error.hpp"

namespace dbpg::postgres::service {
namespace {

Fields Make(std::initializer_list<std::pair<std::string, std::string>> pairs) {
  Fields out;
  for (const auto& [name, value] : pairs) out.push_back(wire::types::FieldValue{name, value, std::nullopt});
  return out;
}

TEST(GetDSN, BuildsTheUrlFromTheFields) {
  struct Case {
    const char* what;
    Fields fields;
    const char* dsn;
  };
  const Case cases[] = {
      {"plain", Make({{"login", "u"}, {"password", "p"}, {"host", "db"}, {"port", "5432"}, {"database", "d"}}),
       "postgres://u:p@db:5432/d?client_encoding=UTF8"},
      {"blanks and colon escaped, host trimmed",
       Make({{"login", " ivan petrov "},
             {"password", "a:b"},
             {"host", "  db.local "},
             {"port", " 5432 "},
             {"database", "my db"}}),
       "postgres://ivan%20petrov:a%3Ab@db.local:5432/my%20db?client_encoding=UTF8"},
      {"IPv6 host in brackets", Make({{"host", "::1"}, {"port", "5432"}}),
       "postgres://:@[::1]:5432/?client_encoding=UTF8"},
      {"missing fields leave empty parts", Make({}), "postgres://:@:/?client_encoding=UTF8"},
      {"first of two hosts wins", Make({{"host", "first"}, {"host", "second"}, {"port", "1"}}),
       "postgres://:@first:1/?client_encoding=UTF8"},
      {"bytes of UTF-8 and reserved characters", Make({{"login", "й@/~-_."}, {"password", "p%+&"}}),
       "postgres://%D0%B9%40%2F~-_.:p%25%2B%26@:/?client_encoding=UTF8"},
      {"host and port are not escaped", Make({{"host", "h%41"}, {"port", "x y"}}),
       "postgres://:@h%41:x y/?client_encoding=UTF8"},
      {"names match exactly", Make({{"Login", "x"}, {"login", "y"}}), "postgres://y:@:/?client_encoding=UTF8"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDSN(c.fields).value(), c.dsn) << c.what;
}

TEST(GetDSN, NamesTheSslModeUnlessItIsTheDefault) {
  struct Case {
    const char* ssl;
    const char* query;
  };
  const Case cases[] = {
      {"", "client_encoding=UTF8"},
      {"disabled", "client_encoding=UTF8"},
      {" Disabled\t", "client_encoding=UTF8"},
      {"disable", "client_encoding=UTF8&sslmode=disable"},
      {"Require", "client_encoding=UTF8&sslmode=require"},
      {" VERIFY-FULL ", "client_encoding=UTF8&sslmode=verify-full"},
  };
  for (const auto& c : cases) {
    auto dsn = GetDSN(Make({{"host", "h"}, {"ssl", c.ssl}}));
    ASSERT_TRUE(dsn) << c.ssl;
    EXPECT_EQ(*dsn, std::string("postgres://:@h:/?") + c.query) << c.ssl;
    EXPECT_TRUE(driver::link::CheckConnString(*dsn)) << *dsn;
  }
}

TEST(GetDSN, AnUnknownSslModeIsAFieldError) {
  for (const char* ssl : {"verify_full", "true", "sslmode=require", "require\u00a0x"}) {
    auto dsn = GetDSN(Make({{"host", "h"}, {"ssl", ssl}, {"ssl", "require"}}));
    ASSERT_FALSE(dsn) << ssl;
    const auto* se = wire::server_errors::AsServiceError(dsn.error());
    ASSERT_NE(se, nullptr) << dsn.error().What();
    EXPECT_EQ(se->Type, "validation error");
    EXPECT_EQ(se->HttpCode, 400);
    ASSERT_TRUE(se->Errors);
    ASSERT_EQ(se->Errors->count("connect_fields.1.value"), 1u);
    EXPECT_EQ(se->Errors->at("connect_fields.1.value").Key, "oneof");
    EXPECT_EQ(se->Errors->at("connect_fields.1.value").Condition,
              "disabled disable allow prefer require verify-ca verify-full");
  }
}

// Each failing field is named in one validation error; a blank value is a
// missing one; socket hosts, also inside a host list, are refused unless allowed.
TEST(CheckConnectFields, RequiredFieldsAndNetworkHosts) {
  const Fields complete =
      Make({{"host", "db"}, {"port", "5432"}, {"database", "d"}, {"login", "u"}, {"password", "p"}});
  auto with = [&](const std::string& name, const std::optional<std::string>& value) {
    Fields out;
    for (const auto& f : complete) {
      if (f.Name != name) out.push_back(f);
    }
    if (value) out.push_back(wire::types::FieldValue{name, *value, std::nullopt});
    return out;
  };
  struct Case {
    const char* what;
    Fields fields;
    bool allow_sockets;
    std::map<std::string, std::string> errors;  // namespace: rule; empty: passes
  };
  const Case cases[] = {
      {"complete", complete, false, {}},
      {"no password", with("password", std::nullopt), false, {{"connect_fields.password", "required"}}},
      {"empty password", with("password", ""), false, {{"connect_fields.password", "required"}}},
      {"blank login", with("login", " \u00a0"), false, {{"connect_fields.login", "required"}}},
      {"no database", with("database", std::nullopt), false, {{"connect_fields.database", "required"}}},
      {"empty port", with("port", ""), false, {{"connect_fields.port", "required"}}},
      {"nothing",
       {},
       false,
       {{"connect_fields.host", "required"},
        {"connect_fields.port", "required"},
        {"connect_fields.database", "required"},
        {"connect_fields.login", "required"},
        {"connect_fields.password", "required"}}},
      {"socket directory", with("host", "/tmp"), false, {{"connect_fields.host", "network_host"}}},
      {"abstract socket", with("host", "@pg"), false, {{"connect_fields.host", "network_host"}}},
      {"socket in a list", with("host", "db1, /var/run/postgresql"), false, {{"connect_fields.host", "network_host"}}},
      {"empty entry of a list", with("host", "db1,,db2"), false, {{"connect_fields.host", "network_host"}}},
      {"trailing comma", with("host", "db1,"), false, {{"connect_fields.host", "network_host"}}},
      {"socket allowed", with("host", "/tmp"), true, {}},
      {"empty host even with sockets", with("host", ""), true, {{"connect_fields.host", "required"}}},
      {"network hosts", with("host", "db1,10.0.0.5,::1"), false, {}},
  };
  for (const auto& c : cases) {
    auto checked = CheckConnectFields(c.fields, c.allow_sockets);
    if (c.errors.empty()) {
      EXPECT_TRUE(checked) << c.what;
      continue;
    }
    ASSERT_FALSE(checked) << c.what;
    const auto* se = wire::server_errors::AsServiceError(checked.error());
    ASSERT_NE(se, nullptr) << c.what;
    EXPECT_EQ(se->Type, "validation error") << c.what;
    EXPECT_EQ(se->Message, "validation error") << c.what;
    EXPECT_EQ(se->HttpCode, 400) << c.what;
    ASSERT_TRUE(se->Errors) << c.what;
    std::map<std::string, std::string> got;
    for (const auto& [ns, field] : *se->Errors) got[ns] = field.Key;
    EXPECT_EQ(got, c.errors) << c.what;
  }
}

TEST(PrepareSql, TrimsAndDropsTrailingSemicolons) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"select 1;; ", "select 1"},
      {"select 1; ;", "select 1; "},
      {"\n\t select 1 \u00a0", "select 1"},
      {"", ""},
      {";;;", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PrepareSql(Make({{"sql", c.in}})), c.out) << c.in;
  EXPECT_EQ(PrepareSql(Make({{"other", "x"}})), "");
  EXPECT_EQ(PrepareSql(Make({{"sql", "a"}, {"sql", "b"}})), "a");
}

TEST(TrimSpace, HandlesUnicodeWhiteSpace) {
  EXPECT_EQ(TrimSpace("\u3000 x y\u2029\u0085"), "x y");
  EXPECT_EQ(TrimSpace("\u00e9"), "\u00e9");  // a two-byte letter is kept
  EXPECT_EQ(TrimSpace(" \t\r\n"), "");
}

TEST(TypeTables, ClassifyExactNames) {
  EXPECT_EQ(DetectBaseType("int4"), wire::types::ColumnTypeString);
  EXPECT_EQ(DetectBaseType("INT4"), wire::types::ColumnTypeNumber);
  EXPECT_EQ(DetectBaseType("790"), wire::types::ColumnTypeNumber);
  EXPECT_EQ(DetectBaseType("1266"), wire::types::ColumnTypeDate);
  EXPECT_EQ(DetectBaseType("TIMESTAMPTZ"), wire::types::ColumnTypeDate);
  EXPECT_EQ(DetectBaseType("BOOL"), wire::types::ColumnTypeBoolean);
  EXPECT_EQ(DetectBaseType("UUID"), wire::types::ColumnTypeString);
  EXPECT_FALSE(ExcludeType("JSON"));
  EXPECT_TRUE(ExcludeType("JSONB"));
  EXPECT_TRUE(ExcludeType("BYTEA"));
  EXPECT_FALSE(ExcludeType("bytea"));
}

TEST(ConnString, MasksThePasswordInParseErrors) {
  EXPECT_EQ(core::MaskURLPasswords("postgres://u:s3cr%3At@h:1/d?x=y"), "postgres://u:xxxxx@h:1/d?x=y");
  EXPECT_EQ(core::MaskURLPasswords("postgres://u:@h:1/d"), "postgres://u:@h:1/d");

  auto port = postgres::driver::link::CheckConnString("postgres://u:s3cret@h:abc/d?client_encoding=UTF8");
  ASSERT_FALSE(port);
  EXPECT_EQ(port.error().What(),
            "cannot parse `postgres://u:xxxxx@h:abc/d?client_encoding=UTF8`: invalid port \"abc\"");

  // A NUL in the password makes libpq quote the escaped password in its reason.
  auto nul = postgres::driver::link::CheckConnString("postgres://u:s3cret%00@h:1/d");
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().What().find("s3cret"), std::string::npos) << nul.error().What();

  EXPECT_TRUE(postgres::driver::link::CheckConnString("postgres://u:p@[::1]:5432/d?client_encoding=UTF8"));
  EXPECT_TRUE(postgres::driver::link::CheckConnString("postgres://u:p@h:/d?client_encoding=UTF8"));
}

}  // namespace
}  // namespace dbpg::postgres::service
