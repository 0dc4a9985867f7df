#include "postgres/server_error.hpp"

#include <charconv>
#include <memory>

namespace dbpg::postgres {

namespace {

std::string Field(const PGresult* result, int code) {
  const char* v = PQresultErrorField(result, code);
  return v == nullptr ? std::string() : std::string(v);
}

std::int64_t Number(const std::string& text) {
  std::int64_t v = 0;
  std::from_chars(text.data(), text.data() + text.size(), v);
  return v;
}

std::string TrimNewlines(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// The chain element: the server's report with its public fields.
class ServerErrorPayload final : public server_errors::PublicFieldsError {
 public:
  explicit ServerErrorPayload(ServerError e) : value(std::move(e)) {}
  [[nodiscard]] std::string Text() const override { return value.Text(); }
  void WriteFields(types::JsonWriter& w) const override { value.WriteFields(w); }

  const ServerError value;
};

}  // namespace

void ServerError::WriteFields(types::JsonWriter& w) const {
  const std::pair<const char*, const std::string*> texts[] = {
      {"Severity", &Severity}, {"Code", &Code}, {"Message", &Message}, {"Detail", &Detail}, {"Hint", &Hint},
  };
  const std::pair<const char*, const std::string*> places[] = {
      {"Where", &Where},           {"SchemaName", &SchemaName},     {"TableName", &TableName},
      {"ColumnName", &ColumnName}, {"DataTypeName", &DataTypeName}, {"ConstraintName", &ConstraintName},
  };
  w.BeginObject();
  for (const auto& [key, value] : texts) {
    w.Key(key);
    w.String(*value);
  }
  w.Key("Position");
  w.Int(Position);
  for (const auto& [key, value] : places) {
    w.Key(key);
    w.String(*value);
  }
  w.EndObject();
}

core::Error MakeServerError(ServerError e) {
  return server_errors::MakePublicFieldsError(std::make_shared<const ServerErrorPayload>(std::move(e)));
}

const ServerError* AsServerError(const core::Error& err) {
  const auto* p = server_errors::AsPublicFieldsError<ServerErrorPayload>(err);
  return p == nullptr ? nullptr : &p->value;
}

core::Error ErrorFromResult(const PGresult* result) {
  if (result == nullptr) return core::Error::New("no result from the server");
  std::string code = Field(result, PG_DIAG_SQLSTATE);
  if (code.empty()) {
    // Errors that libpq raises itself (connection lost and the like) carry no SQLSTATE.
    std::string message = TrimNewlines(PQresultErrorMessage(result));
    return core::Error::New(message.empty() ? "statement failed" : message);
  }
  ServerError e;
  e.Severity = Field(result, PG_DIAG_SEVERITY);
  e.Code = std::move(code);
  e.Message = Field(result, PG_DIAG_MESSAGE_PRIMARY);
  e.Detail = Field(result, PG_DIAG_MESSAGE_DETAIL);
  e.Hint = Field(result, PG_DIAG_MESSAGE_HINT);
  e.Position = Number(Field(result, PG_DIAG_STATEMENT_POSITION));
  e.Where = Field(result, PG_DIAG_CONTEXT);
  e.SchemaName = Field(result, PG_DIAG_SCHEMA_NAME);
  e.TableName = Field(result, PG_DIAG_TABLE_NAME);
  e.ColumnName = Field(result, PG_DIAG_COLUMN_NAME);
  e.DataTypeName = Field(result, PG_DIAG_DATATYPE_NAME);
  e.ConstraintName = Field(result, PG_DIAG_CONSTRAINT_NAME);
  return MakeServerError(std::move(e));
}

std::string ConnectionMessage(const PGconn* conn) {
  if (conn == nullptr) return "out of memory";
  return TrimNewlines(PQerrorMessage(conn));
}

}  // namespace dbpg::postgres
