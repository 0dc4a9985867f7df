/*
 * Builds the record with which the module describes itself to its client. Small helpers make
 * bilingual labels, products, validation rules and form fields, and BuildInfo assembles them with
 * fixed settings and the given version. Nothing is stored between calls, so a caller may alter the
 * record it receives.
 */
#include "postgres/use_case/info.hpp"

#include <utility>
#include <vector>

#include "config/constants.hpp"

namespace dbpg::postgres::use_case {

namespace {

using wire::types::FieldInfo;
using wire::types::LabelLanguage;

// Russian first, then English.
std::vector<LabelLanguage> Labels(std::string ru, std::string en) {
  return {{"ru", std::move(ru)}, {"en", std::move(en)}};
}

// A product's title is a proper name, so the same text serves as the label in both languages.
wire::types::DatasourceType Product(std::string name, std::string logo, const std::string& title) {
  return {std::move(name), std::move(logo), "", Labels(title, title)};
}

// Keeps the order of the rules and pairs each rule name with an empty second member.
std::vector<wire::types::FieldValidation> Validations(std::initializer_list<const char*> rules) {
  std::vector<wire::types::FieldValidation> out;
  for (const char* r : rules) out.push_back({r, ""});
  return out;
}

// Sets only name, type and labels. Callers add help, placeholder, validation, preset value or the
// secure flag where needed; whatever they leave alone keeps its default.
FieldInfo Field(std::string name, std::string type, std::string ru, std::string en) {
  FieldInfo f;
  f.Name = std::move(name);
  f.Type = std::move(type);
  f.Labels = Labels(std::move(ru), std::move(en));
  return f;
}

// The fields are returned in the order host, port, ssl, database, login, password.
std::vector<FieldInfo> ConnectFields() {
  const auto no_space_help =
      Labels("Допустимы любые символы, кроме пробела.", "Any symbols are allowed, except space.");

  // Host and port share the whitespace rule and the help text that explains it, so a change to one
  // needs the other changed too.
  FieldInfo host = Field("host", "string", "Адрес сервера", "Server address");
  host.Validation = Validations({"required", "forbidden_whitespace"});
  host.Help = no_space_help;

  FieldInfo port = Field("port", "string", "Порт сервера", "Port");
  port.Validation = Validations({"required", "forbidden_whitespace"});
  port.Help = no_space_help;

  // The only connection field with a preset value, and the only one without a "required" rule.
  FieldInfo ssl = Field("ssl", "string", "Режим SSL", "SSL mode");
  ssl.Value = "disabled";

  // Database and user names may contain spaces in PostgreSQL, so these fields are required but do
  // not forbid whitespace.
  FieldInfo database = Field("database", "string", "База данных", "Database");
  database.Validation = Validations({"required"});

  FieldInfo login = Field("login", "string", "Имя пользователя", "Username");
  login.Validation = Validations({"required"});

  FieldInfo password = Field("password", "password", "Пароль", "Password");
  password.Validation = Validations({"required"});
  // Set for the password alone among the connection fields.
  password.KeepSecure = true;

  return {host, port, ssl, database, login, password};
}

FieldInfo QueryField() {
  FieldInfo sql = Field("sql", "textarea", "Строка запроса", "Query string");
  sql.Placeholder = Labels("Введите SQL-запрос", "Enter SQL-query");
  sql.Validation = Validations({"required"});
  return sql;
}

}  // namespace

wire::plugin_client::InfoResponse BuildInfo(const std::string& version) {
  wire::plugin_client::InfoResponse info;
  info.PluginName = std::string(config::kServiceName);
  info.DatasourceTypes = std::vector<wire::types::DatasourceType>{
      Product("database-postgres", "/static/connectors/postgres.svg", "PostgreSQL"),
      Product("database-adpg", "/static/connectors/adpg.svg", "Arenadata Postgres"),
      Product("database-adb", "/static/connectors/adb.svg", "Arenadata DB"),
      Product("database-proxima", "/static/connectors/proxima.svg", "Proxima DB"),
      Product("database-greenplum", "/static/connectors/greenplum.svg", "Greenplum"),
  };
  info.Version = version;
  info.Type = std::vector<wire::types::PluginType>{wire::types::PluginTypeSource, wire::types::PluginTypeDataReader};
  info.SourceType = "";
  info.CacheType = wire::types::SourceTypePostgres;
  info.Status = false;
  info.ConnectFields = ConnectFields();
  // There are no additional connection fields, which is expressed by an absent list.
  info.AdditionalConnectFields = std::nullopt;
  info.QueryView = wire::types::PluginQueryViewFields;
  // The query form consists of the single SQL text field.
  info.QueryFields = std::vector<FieldInfo>{QueryField()};
  return info;
}

}  // namespace dbpg::postgres::use_case
