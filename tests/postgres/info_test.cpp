/*
 * Spells out the whole JSON description of the plugin by hand and compares it with the encoding of
 * what BuildInfo returns for version "2.3.4". Small builders make the pieces: label pairs go into
 * product and field objects, which ExpectedJson joins into one text. The comparison is between
 * strings, so key order, list order, spacing and null versus an empty string all count.
 */
#include "postgres/use_case/info.hpp"

#include <gtest/gtest.h>

#include "wire/types/json_codec.hpp"

namespace dbpg::postgres::use_case {
namespace {

// Already a JSON array, so it is pasted in without quotes around it. The two literals join with
// nothing between them, and the Cyrillic stands unescaped, which holds the encoder to writing it
// that way too.
constexpr const char* kNoSpaceHelp = R"([{"region":"ru","value":"Допустимы любые символы, кроме пробела."},)"
                                     R"({"region":"en","value":"Any symbols are allowed, except space."}])";

// The arguments are pasted without JSON escaping: a quote or backslash in one would break the
// expected text.
std::string Labels(const std::string& ru, const std::string& en) {
  return R"([{"region":"ru","value":")" + ru + R"("},{"region":"en","value":")" + en + R"("}])";
}

// One text fills both regions, so "Greenplum" appears under "ru" and again under "en".
std::string Product(const std::string& name, const std::string& logo, const std::string& text) {
  return R"({"name":")" + name + R"(","logo_link":")" + logo + R"(","title":"","translation":)" + Labels(text, text) +
         "}";
}

std::string ExpectedJson() {
  const std::string required = R"([{"type":"required","value":""}])";
  const std::string required_no_space =
      R"([{"type":"required","value":""},{"type":"forbidden_whitespace","value":""}])";
  // The labels, placeholder, help and validation arguments are ready JSON, so "null" there yields
  // a bare null. The type, name and value arguments are put between quotes: "disabled" yields
  // "value":"disabled", and an empty value yields "" and not null.
  auto field = [](const std::string& labels, const std::string& placeholder, const std::string& help,
                  const std::string& type, const std::string& name, const std::string& value,
                  const std::string& validation, bool secure) {
    return R"({"labels":)" + labels + R"(,"placeholder":)" + placeholder + R"(,"help":)" + help +
           R"(,"string_format_parameters":null,"type":")" + type + R"(","name":")" + name + R"(","value":")" + value +
           R"(","multi_value":null,"file_type":null,"validation":)" + validation + R"(,"keep_secure":)" +
           (secure ? "true" : "false") + "}";
  };
  return R"({"plugin_name":"database-postgres","datasource_types":[)" +
         Product("database-postgres", "/static/connectors/postgres.svg", "PostgreSQL") + "," +
         Product("database-adpg", "/static/connectors/adpg.svg", "Arenadata Postgres") + "," +
         Product("database-adb", "/static/connectors/adb.svg", "Arenadata DB") + "," +
         Product("database-proxima", "/static/connectors/proxima.svg", "Proxima DB") + "," +
         Product("database-greenplum", "/static/connectors/greenplum.svg", "Greenplum") +
         R"(],"version":"2.3.4","type":["source","reader"],"source_type":"","cache_type":"postgres","status":false,)"
         R"("connect_fields":[)" +
         field(Labels("Адрес сервера", "Server address"), "null", kNoSpaceHelp, "string", "host", "", required_no_space,
               false) +
         "," +
         field(Labels("Порт сервера", "Port"), "null", kNoSpaceHelp, "string", "port", "", required_no_space, false) +
         "," + field(Labels("Режим SSL", "SSL mode"), "null", "null", "string", "ssl", "disabled", "null", false) +
         "," + field(Labels("База данных", "Database"), "null", "null", "string", "database", "", required, false) +
         "," + field(Labels("Имя пользователя", "Username"), "null", "null", "string", "login", "", required, false) +
         "," + field(Labels("Пароль", "Password"), "null", "null", "password", "password", "", required, true) +
         R"(],"additional_connect_fields":null,"query_view":0,"query_fields":[)" +
         field(Labels("Строка запроса", "Query string"), Labels("Введите SQL-запрос", "Enter SQL-query"), "null",
               "textarea", "sql", "", required, false) +
         "]}";
}

TEST(Info, JsonIsExact) {
  // The result is asserted first, because a failed encoding has no text to dereference.
  auto json = wire::types::Encode(BuildInfo("2.3.4"));
  ASSERT_TRUE(json);
  EXPECT_EQ(*json, ExpectedJson());
}

}  // namespace
}  // namespace dbpg::postgres::use_case
